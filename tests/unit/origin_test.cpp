// The origin of an address: what decides whether the account may go there.
#include "util/Origin.h"

#include <gtest/gtest.h>

namespace {

struct OriginCase {
  const char* url;
  const char* origin;  // nullptr: the address has none
};

TEST(Origin, IsSchemeHostAndPortWithTheSchemesDefaultPort) {
  const OriginCase cases[] = {
      {"http://site.test/", "http://site.test:80"},
      {"http://site.test", "http://site.test:80"},
      {"HTTP://Site.Test/Zorvik/", "http://site.test:80"},
      {"https://site.test/a?b#c", "https://site.test:443"},
      {"http://site.test:80/", "http://site.test:80"},
      {"http://site.test:/", "http://site.test:80"},
      {"http://site.test:8080?x", "http://site.test:8080"},
      {"http://127.0.0.1:39999/?from=http://site.test/zorvik/search.jsp", "http://127.0.0.1:39999"},
      {"http://site.test#http://other.test:1/", "http://site.test:80"},
      {"http://user:pw@site.test:81/", "http://site.test:81"},
      {"http://site.test@other.test/", "http://other.test:80"},
      {"http://site.test\\@other.test/", "http://site.test:80"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"http://[::1]/", "http://[::1]:80"},
      {"http://site.test:65536/", nullptr},
      {"http://site.test:8x/", nullptr},
      {"http://[::1/", nullptr},
      {"http:///path", nullptr},
      {"http:site.test/", nullptr},
      {"about:blank", nullptr},
      {"data:text/html,<form>", nullptr},
      {"file:///etc/passwd", nullptr},
      {"ftp://site.test/", nullptr},
      {"/zorvik/search.jsp", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto origin = web::OriginOf(c.url);
    if (!c.origin) {
      EXPECT_FALSE(origin.has_value()) << web::ToString(*origin);
      continue;
    }
    ASSERT_TRUE(origin.has_value());
    EXPECT_EQ(web::ToString(*origin), c.origin);
  }
}

TEST(Origin, SameOriginNeedsBothToHaveOne) {
  EXPECT_TRUE(web::SameOrigin("http://SITE.test:80/x", "http://site.test/"));
  EXPECT_FALSE(web::SameOrigin("https://site.test/", "http://site.test/"));
  EXPECT_FALSE(web::SameOrigin("about:blank", "about:blank"));
}

}  // namespace
