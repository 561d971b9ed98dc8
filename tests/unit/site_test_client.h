// A demo site on a free loopback port shared by the tests of one suite, and a
// client that speaks to it the way a browser would (cookie by hand, EUC-KR
// form data).
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <optional>
#include <regex>
#include <string>

#include "site/DemoSite.h"
#include "site/Encoding.h"

namespace site_test {

struct Page {
  int status = 0;
  std::string raw;   // the bytes as served
  std::string text;  // the same as UTF-8; empty when they are not valid CP949
  std::string contentType;
  std::string location;
  std::string setCookie;
};

class SiteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    account_ = site::DemoSite::GenerateAccount();
    site::DemoSiteOptions options;
    options.userId = account_.first;
    options.password = account_.second;
    site_ = std::make_unique<site::DemoSite>(options);
    ASSERT_TRUE(site_->Start()) << site_->error();
  }
  static void TearDownTestSuite() { site_.reset(); }

  static site::DemoSite& Site() { return *site_; }
  static const std::string& User() { return account_.first; }
  static const std::string& Password() { return account_.second; }

  static Page Fetch(const std::string& target, const std::string& cookie = "") {
    httplib::Client client("127.0.0.1", site_->port());
    // Plain bytes: the tests look at exactly what was served.
    httplib::Headers headers = {{"Accept-Encoding", "identity"}};
    if (!cookie.empty()) headers.emplace("Cookie", cookie);
    return ToPage(client.Get(target.c_str(), headers));
  }

  // Posts the login form as a browser on our EUC-KR page would.
  static Page PostLogin(const std::string& user, const std::string& password) {
    httplib::Client client("127.0.0.1", site_->port());
    const std::string body = "userid=" + site::PercentEncode(site::Utf8ToCp949(user)) +
                             "&passwd=" + site::PercentEncode(site::Utf8ToCp949(password));
    return ToPage(client.Post("/login.jsp", {{"Accept-Encoding", "identity"}}, body,
                              "application/x-www-form-urlencoded"));
  }

  // Logs in with the site's account and returns the Cookie header to send.
  static std::string LoginCookie() {
    const Page page = PostLogin(User(), Password());
    std::smatch m;
    static const std::regex sid("^SID=([0-9a-f]{32});");
    if (!std::regex_search(page.setCookie, m, sid)) {
      ADD_FAILURE() << "login set no session cookie: " << page.setCookie;
      return "";
    }
    return "SID=" + m[1].str();
  }

 private:
  static Page ToPage(const httplib::Result& result) {
    Page page;
    if (!result) {
      ADD_FAILURE() << "request failed: " << httplib::to_string(result.error());
      return page;
    }
    page.status = result->status;
    page.raw = result->body;
    page.text = site::Cp949ToUtf8(page.raw).value_or("");
    page.contentType = result->get_header_value("Content-Type");
    page.location = result->get_header_value("Location");
    page.setCookie = result->get_header_value("Set-Cookie");
    return page;
  }

  static inline std::pair<std::string, std::string> account_;
  static inline std::unique_ptr<site::DemoSite> site_;
};

}  // namespace site_test
