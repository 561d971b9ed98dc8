// Two pages of one browser of ours, each in a context of its own over the
// browser's one pipe, on the demo site: a login in one is not a login in the
// other, closing one leaves the other working, and the last one takes the
// browser and its profile with it.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "browser/cdp/ChromiumHost.h"
#include "demo_site_page.h"
#include "site/DemoSite.h"

namespace browser::cdp::testing {
namespace {

bool ProcessExists(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

TEST(CdpContexts, PagesKeepTheirOwnLoginAndOutliveEachOther) {
  const auto [user, password] = site::DemoSite::GenerateAccount();
  site::DemoSiteOptions options;
  options.userId = user;
  options.password = password;
  site::DemoSite demo(options);
  ASSERT_TRUE(demo.Start()) << demo.error();

  std::string error;
  auto hosts = StartChromiumContexts(BrowserRequest{}, 2, error);
  ASSERT_EQ(hosts.size(), 2u) << error;
  EXPECT_NE(hosts[0]->EventSource(), hosts[1]->EventSource())
      << "each page has events of its own to wait on, on a thread of its own";
  EXPECT_EQ(hosts[0]->BrowserIdentity(), hosts[1]->BrowserIdentity()) << "one pipe for both";
  DemoSitePage a(*hosts[0]);
  DemoSitePage b(*hosts[1]);
  const pid_t pid = a.browser().browserPid();
  const std::string profile = a.browser().profileDir();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(b.browser().browserPid(), pid) << "one browser for both";
  EXPECT_NE(a.browser().browserContextId(), b.browser().browserContextId());

  ASSERT_TRUE(a.Load(demo.rootUrl()));
  ASSERT_TRUE(b.Load(demo.rootUrl()));
  ASSERT_TRUE(a.ShowsLoginForm());
  ASSERT_TRUE(a.LogIn(user, password));
  ASSERT_TRUE(b.Load(demo.rootUrl()));
  EXPECT_TRUE(b.ShowsLoginForm()) << "A's session cookie reached B";
  EXPECT_FALSE(b.ShowsSearchForm());

  hosts[0].reset();
  EXPECT_TRUE(ProcessExists(pid)) << "the browser went with the first page";
  ASSERT_TRUE(b.LogIn(user, password));
  EXPECT_TRUE(b.Search(""));
  EXPECT_FALSE(b.browser().failed());

  hosts.clear();
  EXPECT_FALSE(ProcessExists(pid)) << "the browser outlived its last page";
  EXPECT_FALSE(std::filesystem::exists(profile)) << profile;
}

}  // namespace
}  // namespace browser::cdp::testing
