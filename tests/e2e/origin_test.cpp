// `harvester run` where the site's home page leads to another origin on
// loopback that serves a login form just like the site's: the account never
// reaches it, and the run ends naming it.
#include <httplib.h>

#include <functional>
#include <mutex>
#include <thread>

#include "HarvesterRunFixture.h"
#include "site/Encoding.h"
#include "site/Pages.h"

namespace {

using namespace harvester_e2e;

// A small server on 127.0.0.1 that records every request it gets, with its
// body: what the test proves no password ever came in.
class LoopbackServer {
 public:
  using Route = std::function<void(const httplib::Request&, httplib::Response&)>;

  LoopbackServer() {
    server_.set_logger([this](const httplib::Request& req, const httplib::Response&) {
      std::lock_guard lock(mutex_);
      std::string query;
      for (const auto& [key, value] : req.params) query += "&" + key + "=" + value;
      requests_.push_back(req.method + " " + req.path + " " + query + " " + req.body);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
  }
  ~LoopbackServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  void Get(const std::string& path, Route route) { server_.Get(path, std::move(route)); }
  void Post(const std::string& path, Route route) { server_.Post(path, std::move(route)); }
  // Serves the routes given so far.
  void Listen() {
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is a no-op before the loop runs, so wait for it to run.
    while (!server_.is_running()) std::this_thread::yield();
  }

  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

// Sends one of the site's pages, as the site sends them.
LoopbackServer::Route Page(std::string html) {
  return [page = site::Utf8ToCp949(html)](const httplib::Request&, httplib::Response& res) {
    res.set_content(page, "text/html; charset=euc-kr");
  };
}

// Where the site's home page leads the browser.
enum class Lead { kRedirectsHome, kFramesMainFromThere };

struct LeadCase {
  const char* name;
  Lead lead;
  friend void PrintTo(const LeadCase& c, std::ostream* os) { *os << c.name; }
};

class OriginTest : public HarvesterRunTest, public ::testing::WithParamInterface<LeadCase> {
 protected:
  void SetUp() override {
    HarvesterRunTest::SetUp();
    // The other origin: the site's own frameset and login form, whose
    // chkLoginSubmit posts "userid" and "passwd" back to it.
    other.Get("/", Page(site::FramesetPage(false)));
    other.Get("/top.html", Page(site::TopPage()));
    other.Get("/main.jsp", Page(site::LoginPage(site::LoginNotice::kNone)));
    other.Post("/login.jsp",
               [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/", 303); });
    other.Listen();
  }

  LoopbackServer other;
  LoopbackServer home;  // stands at the address the operator gave as the site
};

TEST_P(OriginTest, TheAccountNeverReachesAnotherOriginAndTheRunSaysWhichOne) {
  const std::string siteRoot = home.Origin() + "/";
  if (GetParam().lead == Lead::kRedirectsHome) {
    // The search page's address in the query, where only a careless match finds it.
    const std::string target = other.Origin() + "/?from=" + siteRoot + "zorvik/search.jsp";
    home.Get("/", [target](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(target, 302);
    });
  } else {
    std::string frameset = site::FramesetPage(false);
    const std::string mainSrc = "src=\"main.jsp\"";
    frameset.replace(frameset.find(mainSrc), mainSrc.size(),
                     "src=\"" + other.Origin() + "/main.jsp\"");
    home.Get("/", Page(frameset));
    home.Get("/top.html", Page(site::TopPage()));
  }
  home.Listen();

  const auto r = Run(Argv(siteRoot, kKeyword, {}));
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.exitCode, 1) << r.err;
  // Named once, by its origin, with what to check.
  EXPECT_EQ(Occurrences(r.err, other.Origin()), 1u) << r.err;
  EXPECT_NE(r.err.find("harvester: error: refused " + other.Origin() + ":"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("--site"), std::string::npos) << r.err;

  const std::vector<std::string> received = other.Requests();
  EXPECT_FALSE(received.empty()) << "the other origin was never reached: nothing was tested";
  for (const std::string& request : received) {
    EXPECT_EQ(request.rfind("POST", 0), std::string::npos) << request;
    EXPECT_EQ(request.find(options.password), std::string::npos) << "the password reached it";
    EXPECT_EQ(request.find(options.userId), std::string::npos) << request;
  }
  ExpectNothingLeftBehind(r);
}

INSTANTIATE_TEST_SUITE_P(Leads, OriginTest,
                         ::testing::Values(LeadCase{"HomePageRedirectsThere", Lead::kRedirectsHome},
                                           LeadCase{"FrameMainIsServedFromThere",
                                                    Lead::kFramesMainFromThere}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
