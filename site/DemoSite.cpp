#include "site/DemoSite.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "site/AccessLog.h"
#include "site/Encoding.h"
#include "site/Gif.h"
#include "site/Pages.h"
#include "site/Sessions.h"

namespace site {
namespace {

constexpr char kHost[] = "127.0.0.1";
constexpr char kSessionCookie[] = "SID";
// Chromium keeps idle connections open; a short keep-alive lets Stop() return
// soon after the last request instead of waiting out the library's 5 s.
constexpr time_t kKeepAliveSeconds = 1;
constexpr std::size_t kServerThreads = 96;

void SendHtml(httplib::Response& res, const std::string& utf8Html, int status = 200) {
  res.status = status;
  res.set_header("Cache-Control", "no-cache");
  res.set_content(Utf8ToCp949(utf8Html), "text/html; charset=euc-kr");
}

// An error page with its status. A 503 or 429 tells when to come back when
// the site was asked to: clients that honour Retry-After wait that long.
void SendError(httplib::Response& res, int status, int retryAfterSeconds) {
  if (retryAfterSeconds >= 0 && (status == 503 || status == 429)) {
    res.set_header("Retry-After", std::to_string(retryAfterSeconds));
  }
  SendHtml(res, ErrorPage(status), status);
}

void SendGif(httplib::Response& res, const std::string& gif) {
  res.set_header("Cache-Control", "max-age=3600");
  res.set_content(gif, "image/gif");
}

// The page of "bad:huge-cell", its cell made as it is sent: a cell of
// hundreds of megabytes costs no more memory than one of a few.
void SendHugeCellPage(httplib::Response& res, std::size_t cellBytes) {
  const HugeCellPage page = HugeCellParts(cellBytes);
  std::string before = Utf8ToCp949(page.before), after = Utf8ToCp949(page.after);
  const std::size_t length = before.size() + cellBytes + after.size();
  res.set_header("Cache-Control", "no-cache");
  res.set_content_provider(
      length, "text/html; charset=euc-kr",
      [before = std::move(before), after = std::move(after), cellBytes](
          std::size_t offset, std::size_t wanted, httplib::DataSink& sink) {
        static const std::string kCell(64 * 1024, 'x');
        if (offset < before.size()) {
          return sink.write(before.data() + offset, std::min(wanted, before.size() - offset));
        }
        offset -= before.size();
        if (offset < cellBytes) {
          return sink.write(kCell.data(), std::min({wanted, cellBytes - offset, kCell.size()}));
        }
        offset -= cellBytes;
        return sink.write(after.data() + offset, std::min(wanted, after.size() - offset));
      });
}

// The library's default also sets SO_REUSEPORT, which would let a second
// process bind the same port and take a share of the connections.
void ReuseAddressOnly(socket_t sock) {
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace

struct DemoSite::Impl {
  DemoSiteOptions options;
  Catalogue catalogue;  // built once: every request only reads it
  SessionStore sessions;
  site::AccessLog log;  // the member function AccessLog() hides the class here
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  std::atomic<bool> listenEnded{false};
  int port = 0;
  std::string error;
  std::atomic<int> resultPages{0};  // result pages served so far (faults count them)
  std::atomic<int> uploads{0};      // of the catalogue's, listed
  std::atomic<int> takedowns{0};    // of each listing's first items, withdrawn
  std::mutex slowMutex;
  std::condition_variable slowWake;
  bool stopping = false;  // under slowMutex: cuts every slow wait short

  // Waits `slowMs`, or less when the site stops meanwhile.
  void WaitSlow() {
    std::unique_lock lock(slowMutex);
    slowWake.wait_for(lock, std::chrono::milliseconds(options.slowMs), [this] { return stopping; });
  }

  static std::string SessionId(const httplib::Request& req) {
    return CookieValue(req.get_header_value("Cookie"), kSessionCookie);
  }
  bool LoggedIn(const httplib::Request& req) const { return sessions.Contains(SessionId(req)); }
  void Route(httplib::Server& svr);
  void Login(const httplib::Request& req, httplib::Response& res);
  void Search(const httplib::Request& req, httplib::Response& res);
  // The first half of `html`'s rows, then a blank every 200 ms for as long as
  // the browser reads them: a page that never finishes loading. The thread is
  // let go when the browser goes away (a write fails) or the site stops.
  void SendStalled(httplib::Response& res, const std::string& html);
};

void DemoSite::Impl::SendStalled(httplib::Response& res, const std::string& html) {
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider(
      "text/html; charset=euc-kr", [this, part = Utf8ToCp949(FirstHalfOfRows(html))](
                                       std::size_t offset, httplib::DataSink& sink) {
        if (offset == 0) return sink.write(part.data(), part.size());
        std::unique_lock lock(slowMutex);
        if (slowWake.wait_for(lock, std::chrono::milliseconds(200), [this] { return stopping; })) {
          return false;
        }
        lock.unlock();
        return sink.write(" ", 1);
      });
}

void DemoSite::Impl::Route(httplib::Server& svr) {
  svr.Get("/", [](const httplib::Request& req, httplib::Response& res) {
    SendHtml(res, FramesetPage(req.get_param_value("login") == "failed"));
  });
  svr.Get(R"(/top\.html)",
          [](const httplib::Request&, httplib::Response& res) { SendHtml(res, TopPage()); });
  svr.Get(R"(/main\.jsp)", [this](const httplib::Request& req, httplib::Response& res) {
    if (LoggedIn(req)) {
      SendHtml(res, SearchFormPage(options.userId, catalogue));
    } else {
      const bool failed = req.get_param_value("login") == "failed";
      SendHtml(res, LoginPage(failed ? LoginNotice::kFailed : LoginNotice::kNone));
    }
  });
  svr.Post(R"(/login\.jsp)",
           [this](const httplib::Request& req, httplib::Response& res) { Login(req, res); });
  svr.Get(R"(/logout\.jsp)", [this](const httplib::Request& req, httplib::Response& res) {
    sessions.Remove(SessionId(req));
    res.set_header("Set-Cookie", std::string(kSessionCookie) + "=; Max-Age=0; HttpOnly; Path=/");
    res.set_redirect("/", 303);
  });
  svr.Get(R"(/zorvik/search\.jsp)",
          [this](const httplib::Request& req, httplib::Response& res) { Search(req, res); });
  svr.Get(R"(/zorvik/view\.jsp)", [this](const httplib::Request& req, httplib::Response& res) {
    if (!LoggedIn(req)) return SendHtml(res, LoginPage(LoginNotice::kRequired));
    const std::string id = req.get_param_value("id");
    const Item* item = nullptr;
    for (const Item* candidate : catalogue.Listing("", uploads.load())) {
      if (std::to_string(candidate->number) == id) {
        item = candidate;
        break;
      }
    }
    SendHtml(res, ViewPage(item));
  });
  svr.Get(R"(/popup/notice\.jsp)",
          [](const httplib::Request&, httplib::Response& res) { SendHtml(res, NoticePage()); });
  svr.Get(R"(/popup/chain\.jsp)",
          [](const httplib::Request&, httplib::Response& res) { SendHtml(res, ChainPage()); });
  svr.Get(R"(/img/search_bt_03\.gif)",
          [](const httplib::Request&, httplib::Response& res) { SendGif(res, SearchButtonGif()); });
  svr.Get(R"(/img/logo\.gif)",
          [](const httplib::Request&, httplib::Response& res) { SendGif(res, LogoGif()); });

  svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) SendHtml(res, ErrorPage(res.status), res.status);
  });
  svr.set_exception_handler([](const httplib::Request&, httplib::Response& res,
                               std::exception_ptr) { SendHtml(res, ErrorPage(500), 500); });
  svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    // Served uncompressed. Chromium asks 127.0.0.1 for Brotli, which the
    // library then runs at its slowest level: 0.2 s for a 200-row page, where
    // the page itself takes a few milliseconds. The request object is the
    // library's own non-const local, handed here by const reference.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    if (options.slowMs > 0 && options.faults.slowFromPage == 0) WaitSlow();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  svr.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    log.Add(req.method, req.target.empty() ? req.path : req.target, res.status);
  });
}

void DemoSite::Impl::Search(const httplib::Request& req, httplib::Response& res) {
  const SiteFaults& faults = options.faults;
  // Every way to a result page leads here, so the session's count sees them
  // all; a session that has seen its pages is ended and answered as any
  // visitor without one.
  const std::string session = SessionId(req);
  if (sessions.TakeResultPage(session, faults.sessionPages) != PageGrant::kGranted) {
    return SendHtml(res, LoginPage(LoginNotice::kRequired));
  }
  const ResultQuery query =
      ParseResultQuery(req.get_param_value("qry"), req.get_param_value("start"),
                       req.get_param_value("page"), req.get_param_value("rc"));
  const int page = ++resultPages;
  const auto from = [page](int first) { return first > 0 && page >= first; };
  if (from(faults.slowFromPage)) WaitSlow();
  const bool failsOnce =
      std::find(faults.failOnce.begin(), faults.failOnce.end(), page) != faults.failOnce.end();
  const int failure = from(faults.errorFromPage) ? 500 : failsOnce ? faults.failOnceStatus : 0;
  if (failure != 0) {
    sessions.ReturnResultPage(session);
    return SendError(res, failure, faults.retryAfterSeconds);
  }
  const auto named = [&query](const std::vector<std::string>& keywords) {
    return std::find(keywords.begin(), keywords.end(), query.keyword) != keywords.end();
  };
  if (named(faults.errorKeywords)) {
    sessions.ReturnResultPage(session);
    return SendError(res, 500, faults.retryAfterSeconds);
  }
  if (query.start > 0 && named(faults.stallKeywords)) {
    return SendStalled(res, ResultPage(query, catalogue, false, faults.popups,
                                       !faults.formlessResults, uploads.load(), takedowns.load()));
  }
  if (faults.badPages && query.keyword == std::string(kBadKeywordPrefix) + "huge-cell") {
    return SendHugeCellPage(res, faults.hugeCellBytes);
  }
  if (faults.badPages) {
    if (std::optional<std::string> bad = BadResultPage(query.keyword)) return SendHtml(res, *bad);
  }
  std::string html = ResultPage(query, catalogue, from(faults.loopFromPage), faults.popups,
                                !faults.formlessResults, uploads.load(), takedowns.load());
  if (std::find(faults.hangOnce.begin(), faults.hangOnce.end(), page) != faults.hangOnce.end()) {
    // Before any row: the parser never gets past it.
    const std::size_t body = html.find('>', html.find("<body"));
    if (body != std::string::npos) html.insert(body + 1, "\n<script>for (;;) {}</script>");
  }
  if (!from(faults.dropFromPage)) return SendHtml(res, html);
  // The whole length is announced, part of the body sent, and the provider's
  // refusal of the rest makes the library close the connection.
  const std::string whole = Utf8ToCp949(html);
  std::string part = Utf8ToCp949(FirstHalfOfRows(html));
  res.set_header("Cache-Control", "no-cache");
  res.set_content_provider(
      whole.size(), "text/html; charset=euc-kr",
      [part = std::move(part)](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset >= part.size()) return false;
        return sink.write(part.data() + offset, part.size() - offset);
      });
}

void DemoSite::Impl::Login(const httplib::Request& req, httplib::Response& res) {
  const std::string user = DecodeFormText(req.get_param_value("userid"));
  const std::string password = DecodeFormText(req.get_param_value("passwd"));
  // Both comparisons always run, so the response time does not tell which
  // field was wrong; neither does the response.
  const bool userOk = ConstantTimeEquals(user, options.userId);
  const bool passwordOk = ConstantTimeEquals(password, options.password);
  if (userOk & passwordOk) {
    res.set_header("Set-Cookie",
                   std::string(kSessionCookie) + "=" + sessions.Create() + "; HttpOnly; Path=/");
    // At the top, so the whole frameset reloads at the site's root address.
    res.set_redirect("/", 303);
  } else {
    res.set_redirect("/?login=failed", 303);
  }
}

DemoSite::DemoSite(DemoSiteOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  if (impl_->options.items != Catalogue::kDefaultCount) {
    impl_->catalogue = Catalogue(impl_->options.items);
  }
  SetUploads(impl_->options.uploads);
  SetTakedowns(impl_->options.takedowns);
}

void DemoSite::SetUploads(int count) {
  impl_->uploads = std::clamp(count, 0, Catalogue::kUploads);
}

void DemoSite::SetTakedowns(int count) {
  impl_->takedowns = std::max(count, 0);
}

DemoSite::~DemoSite() {
  Stop();
}

bool DemoSite::Start() {
  Impl& d = *impl_;
  if (d.thread.joinable()) return true;
  if (d.options.userId.empty() || d.options.password.empty()) {
    d.error = "the site needs a user id and a password";
    return false;
  }
  if (d.options.port < 0 || d.options.port > 65535) {
    d.error = "the port must lie between 0 and 65535";
    return false;
  }
  const int failStatus = d.options.faults.failOnceStatus;
  if (std::find(kFailOnceStatuses.begin(), kFailOnceStatuses.end(), failStatus) ==
      kFailOnceStatuses.end()) {
    d.error =
        "the fail-once status must be 503, 429, 500 or 408, not " + std::to_string(failStatus);
    return false;
  }
  if (!d.log.Open(d.options.accessLogPath)) {
    d.error = "cannot open the access log " + d.options.accessLogPath;
    return false;
  }
  d.server = std::make_unique<httplib::Server>();
  d.server->set_socket_options(ReuseAddressOnly);
  d.server->set_keep_alive_timeout(kKeepAliveSeconds);
  // A browser holds a connection or more open ahead of its requests (its
  // preconnects), each taking a thread until it times out: several browsers
  // at once would starve the library's default of eight threads.
  d.server->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  d.Route(*d.server);
  if (d.options.port == 0) {
    d.port = d.server->bind_to_any_port(kHost);
  } else {
    d.port = d.server->bind_to_port(kHost, d.options.port) ? d.options.port : -1;
  }
  if (d.port <= 0) {
    d.error = "cannot listen on " + std::string(kHost) + ":" + std::to_string(d.options.port);
    d.server.reset();
    d.port = 0;
    return false;
  }
  d.listenEnded = false;
  {
    std::lock_guard lock(d.slowMutex);
    d.stopping = false;
  }
  d.thread = std::thread([&d] {
    d.server->listen_after_bind();
    d.listenEnded = true;
  });
  // The socket already accepts connections into its backlog; waiting until the
  // accept loop runs makes a Stop() right after Start() reach it.
  while (!d.server->is_running() && !d.listenEnded) std::this_thread::yield();
  if (!d.server->is_running()) {
    d.thread.join();
    d.server.reset();
    d.error = "the server stopped as soon as it started";
    return false;
  }
  return true;
}

void DemoSite::Stop() {
  Impl& d = *impl_;
  if (!d.thread.joinable()) return;
  {
    std::lock_guard lock(d.slowMutex);
    d.stopping = true;
  }
  d.slowWake.notify_all();
  d.server->stop();
  d.thread.join();
  d.server.reset();
}

int DemoSite::port() const {
  return impl_->port;
}

std::string DemoSite::rootUrl() const {
  return "http://" + std::string(kHost) + ":" + std::to_string(impl_->port) + "/";
}

const std::string& DemoSite::error() const {
  return impl_->error;
}

const Catalogue& DemoSite::catalogue() const {
  return impl_->catalogue;
}

int DemoSite::resultPagesRequested() const {
  return impl_->resultPages;
}

std::vector<std::string> DemoSite::AccessLog() const {
  return impl_->log.Lines();
}

std::pair<std::string, std::string> DemoSite::GenerateAccount() {
  return {"user" + RandomString(6, "abcdefghijklmnopqrstuvwxyz0123456789"),
          RandomString(16, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")};
}

}  // namespace site
