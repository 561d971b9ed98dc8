// `harvester run` against a browser it did not start: a Chromium of the
// test's own with a DevTools port on loopback stands for a browser on another
// machine (a grid node, a hosted browser).
#include <future>

#include "HarvesterRunFixture.h"
#include "RemoteBrowser.h"

namespace {

using namespace harvester_e2e;
using browser::cdp::BrowserProcess;
using browser::cdp::Connection;
using browser::cdp::Json;

const std::string kKkotnam = "\xEA\xBD\x83\xEB\x82\xA8";               // 꽃남
const std::string kHaeundae = "\xED\x95\xB4\xEC\x9A\xB4\xEB\x8C\x80";  // 해운대
const std::string kSecret = "tok-5e1f-UNIQUE-a3c9";

class RemoteBrowserRun : public HarvesterRunTest {
 protected:
  // A run in `dir` that works in the browser at `endpoint`.
  fakes::ProcessResult RunAt(const std::filesystem::path& dir, const std::string& keyword,
                             const std::string& endpoint) const {
    return RunIn(dir, Argv(site->rootUrl(), keyword, {"--browser-endpoint", endpoint}));
  }
};

TEST_F(RemoteBrowserRun, TwoRunsAtOnceEachHarvestTheirKeywordAndLeaveNothingBehind) {
  RemoteBrowser remote;
  ASSERT_TRUE(remote.error().empty()) << remote.error();
  const std::string endpoint = "http://127.0.0.1:" + remote.port();
  fakes::ScopedWorkDir first;
  fakes::ScopedWorkDir second;

  auto kkotnam =
      std::async(std::launch::async, [&] { return RunAt(first.path(), kKkotnam, endpoint); });
  auto haeundae =
      std::async(std::launch::async, [&] { return RunAt(second.path(), kHaeundae, endpoint); });
  const fakes::ProcessResult runs[] = {kkotnam.get(), haeundae.get()};
  const std::pair<const fakes::ScopedWorkDir*, const std::string*> cases[] = {
      {&first, &kKkotnam}, {&second, &kHaeundae}};
  for (int i = 0; i < 2; ++i) {
    const auto& r = runs[i];
    ASSERT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // It worked in the remote browser, not in one of its own.
    EXPECT_NE(r.err.find("127.0.0.1:" + remote.port()), std::string::npos) << r.err;
    const std::string expected = ExpectedResult(*cases[i].second);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(fakes::ReadFile(cases[i].first->path() / "Result.txt"), expected) << r.err;
    ExpectNothingLeftBehind(r);
  }

  // Both refused the notice their first result page opens, before it asked
  // for anything, although the other run was told of it as well.
  for (const std::string& line : site->AccessLog())
    EXPECT_EQ(line.find("/popup/"), std::string::npos) << line;

  // Each run disposed of its context, and with it its pages and pop-ups.
  const auto contexts = remote.connection().Call("Target.getBrowserContexts");
  ASSERT_TRUE(contexts) << contexts.error().Describe();
  EXPECT_EQ(contexts.result().value("browserContextIds", Json::array()), Json::array());
  const auto targets = remote.connection().Call("Target.getTargets");
  ASSERT_TRUE(targets) << targets.error().Describe();
  std::vector<std::string> pages;
  for (const auto& info : targets.result()["targetInfos"])
    if (info.value("type", "") == "page") pages.push_back(info.value("url", ""));
  EXPECT_EQ(pages, std::vector<std::string>{"about:blank"});  // the browser's own first page
}

TEST_F(RemoteBrowserRun, ALostBrowserEndsTheRunWithOneMessageNamingIt) {
  RemoteBrowser remote;
  ASSERT_TRUE(remote.error().empty()) << remote.error();
  const std::string endpoint = "http://127.0.0.1:" + remote.port();
  auto running = std::async(std::launch::async, [&] {
    return Run(
        Argv(site->rootUrl(), kKkotnam, {"--delay-ms", "300", "--browser-endpoint", endpoint}));
  });
  // Polled, with a bound: the run says nothing while it works.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline &&
         running.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout &&
         fakes::ReadFile(work.path() / "Result.txt").find("\r\n") == std::string::npos) {
  }
  remote.Kill();
  const auto r = running.get();
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(Occurrences(r.err, "the remote browser was lost"), 1u) << r.err;
  EXPECT_NE(r.err.find("the connection to ws://127.0.0.1:" + remote.port()), std::string::npos)
      << r.err;
  const std::string rows = fakes::ReadFile(work.path() / "Result.txt");
  EXPECT_FALSE(rows.empty());
  EXPECT_LT(rows.size(), ExpectedResult(kKkotnam).size()) << "the browser was lost too late";
  ExpectNothingLeftBehind(r);
}

TEST_F(RemoteBrowserRun, AWrongEndpointFailsAtOnceNamingItWithoutItsSecrets) {
  const std::string port = std::to_string(UnusedPort());
  struct Case {
    std::string endpoint;
    std::string named;  // what the message must show of it
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + port + "/?token=" + kSecret, "http://127.0.0.1:" + port},
      {"ws://operator:" + kSecret + "@127.0.0.1:" + port + "/devtools/browser/x?key=" + kSecret,
       "ws://127.0.0.1:" + port + "/devtools/browser/x?<redacted>"},
      {"ftp://127.0.0.1:21/devtools?token=" + kSecret, "ftp://127.0.0.1:21/devtools?<redacted>"},
      // A password with an unencoded "/": the address shown starts after it.
      {"ws://operator:ab/" + kSecret + "@127.0.0.1:" + port + "/devtools/browser/x",
       "ws://127.0.0.1:" + port + "/devtools/browser/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    fakes::ScopedWorkDir dir;
    const auto r = RunAt(dir.path(), kKkotnam, c.endpoint);
    ASSERT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(kSecret), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find(kSecret), std::string::npos) << r.out;
  }
}

}  // namespace
