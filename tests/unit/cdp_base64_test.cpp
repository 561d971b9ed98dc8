// The one base64 decoder of screenshots and live-view frames: the standard
// alphabet with or without padding, and nothing at all for any other text,
// so that a damaged picture is never decoded into garbage.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "browser/cdp/Base64.h"

namespace browser::cdp {
namespace {

struct Base64Case {
  const char* text;
  std::optional<std::string> bytes;
};

class CdpBase64 : public ::testing::TestWithParam<Base64Case> {};

TEST_P(CdpBase64, Decodes) {
  EXPECT_EQ(DecodeBase64(GetParam().text), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Rfc4648AndBroken, CdpBase64,
    ::testing::Values(Base64Case{"", ""}, Base64Case{"Zg==", "f"}, Base64Case{"Zm8=", "fo"},
                      Base64Case{"Zm9v", "foo"}, Base64Case{"Zm9vYg==", "foob"},
                      Base64Case{"Zm9vYmE=", "fooba"}, Base64Case{"Zm9vYmFy", "foobar"},
                      Base64Case{"Zm9vYmE", "fooba"}, Base64Case{"/+8=", "\xff\xef"},
                      Base64Case{"Zm9v!", std::nullopt}, Base64Case{"Z", std::nullopt},
                      Base64Case{"Zm 9v", std::nullopt}));

// What a forgiving decoder would pass over and a picture must not contain.
INSTANTIATE_TEST_SUITE_P(NeverSkipped, CdpBase64,
                         ::testing::Values(Base64Case{"Zm9v\n", std::nullopt},
                                           Base64Case{"Zm9v\r\nYmFy", std::nullopt},
                                           Base64Case{"Zg==Zg==", std::nullopt},
                                           Base64Case{"-_8=", std::nullopt},
                                           Base64Case{"Zm9\xC3\xA9", std::nullopt}));

}  // namespace
}  // namespace browser::cdp
