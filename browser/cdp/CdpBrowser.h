// The browser control over DevTools: one page, in a headless Chromium child
// of ours or in a browser that runs elsewhere and is shared with others.
// Several pages may share one browser and one connection, each in a browser
// context of its own (LaunchContexts): the one pipe to a browser of ours
// cannot be had twice.
//
// Calls go to the browser synchronously; the page's events are queued apart
// from those of the other pages (SessionRouter.h) and raised as the
// boundary's events only when the application's loop calls DispatchOneEvent
// (see RunLoop.h for a loop that does). A browser that dies, closes the pipe
// or stops answering is reported once through OnBrowserFailed, by every page
// it had; every call after that fails at once.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browser/WebBrowser.h"
#include "browser/cdp/BrowserLink.h"
#include "browser/cdp/Connection.h"
#include "browser/cdp/FrameEvents.h"
#include "browser/cdp/Launcher.h"
#include "browser/cdp/NewWindows.h"
#include "browser/cdp/PageChannel.h"
#include "browser/cdp/PopupGate.h"

namespace browser::cdp {

class CdpBrowser final : public WebBrowser {
 public:
  static constexpr int kDefaultWidth = 530;
  static constexpr int kDefaultHeight = 634;

  struct Options {
    LaunchOptions launch;
    int width = kDefaultWidth;
    int height = kDefaultHeight;
    // Where the page lives; none: the browser's default context. An isolated
    // context (Target.createBrowserContext) can be passed here.
    std::optional<std::string> browserContextId;
    // How long a call into the page may take before it fails; a browser that
    // then does not answer its own session either has failed.
    std::chrono::milliseconds callTimeout = Connection::kDefaultTimeout;
    // The largest message taken from the browser. A call whose answer is
    // larger fails alone (CdpErrorKind::TooLarge); the browser stays usable.
    std::size_t maxMessageBytes = kDefaultMessageLimit;
  };
  struct Started {
    std::unique_ptr<CdpBrowser> browser;
    std::string error;  // for the operator, when browser is null
  };
  static Started Launch(Options options);
  // Works in a browser reached through `endpoint` (ws://… or http://host:port;
  // see Endpoint.h), in a browser context of its own so that other clients
  // of that browser share no cookies or sessions with this one. The browser
  // is never closed: it is not ours.
  static Started Connect(const std::string& endpoint, Options options);
  // As Connect, over a transport already open to the browser; `address`
  // names it (redacted) in messages.
  static Started Attach(std::unique_ptr<Transport> transport, std::string address, Options options);

  struct StartedSet {
    std::vector<std::unique_ptr<CdpBrowser>> browsers;  // all of them, or none
    std::string error;                                  // for the operator, when browsers is empty
  };
  // `count` pages in one browser of ours, each in a browser context of its
  // own (its own cookies and logins), all over the browser's one pipe. The
  // browser lives until the last of them is destroyed.
  // `ownThreads`: each page is to be driven from a thread of its own, and the
  // connection is read on a thread of its own (SessionRouter.h); otherwise
  // all of them from one thread, whose loop reads the connection.
  static StartedSet LaunchContexts(Options options, int count, bool ownThreads = false);
  // The same in a browser reached over `transport` (see Attach).
  static StartedSet AttachContexts(std::unique_ptr<Transport> transport, std::string address,
                                   Options options, int count, bool ownThreads = false);

  // The page in a context of its own, or in a browser not ours: closes the
  // page and disposes of the context. The last page of a browser of ours
  // closes the browser (Browser.close, then a kill after 2 s) and removes its
  // profile.
  ~CdpBrowser() override;

  // Puts a fresh page in place of ours, in a fresh context where the
  // context was our own and `freshContext` asks for one: a page that never
  // finished loading may have a renderer that hangs for good, and asked
  // again there it would hang again. The events keep their handlers; handles
  // of the old page fail from now on. False when the browser has failed; a
  // page that could not be had fails the browser (OnBrowserFailed).
  bool RenewPage(bool freshContext = true);
  // Calls into the page end by `deadline` (see PageChannel::SetDeadline);
  // none: by the call time-out alone. A renewed page starts with none: it is
  // not the page that was due.
  void SetCallDeadline(std::optional<PageChannel::TimePoint> deadline) {
    if (page_) page_->SetDeadline(deadline);
  }

  bool Navigate(const std::string& url) override;
  // Loads `url` into the frame `frameId` of the page (the top one or a
  // child), as following a link there would; false when it could not be
  // asked for.
  bool NavigateFrame(const std::string& frameId, const std::string& url);
  // A navigation was asked for and the browser has not answered yet that it
  // has started it (or could not): until it has, no event says that a page
  // is loading, and on a busy machine that can take longer than a run's
  // wait for quiet.
  [[nodiscard]] bool navigationAsked() const { return *navigationsAsked_ > 0; }
  [[nodiscard]] std::optional<int> ReadyState() override;
  [[nodiscard]] Ref<Node> Document() override;
  [[nodiscard]] int Width() const override { return width_; }
  [[nodiscard]] int Height() const override { return height_; }
  void SetSize(int width, int height) override;
  [[nodiscard]] std::optional<RgbImage> CapturePixels() override;

  // The application's loop drives the events through these: the connection
  // is read by whichever page's loop finds it readable (or, when it is read
  // on its own thread, the page's mailbox is), and each page dispatches only
  // its own events.
  [[nodiscard]] Connection& connection() { return link_->connection(); }
  [[nodiscard]] const Connection& connection() const { return link_->connection(); }
  [[nodiscard]] int EventFd() const;
  void ReadEvents();
  // Pages that share a connection read by one of them share this; a page
  // with a mailbox of its own has its own.
  [[nodiscard]] const void* EventSource() const;
  // The same for every page of one browser.
  [[nodiscard]] const void* BrowserIdentity() const { return link_.get(); }
  [[nodiscard]] bool HasQueuedEvents() const { return member_ && member_->HasQueuedEvents(); }
  bool DispatchOneEvent() { return member_ && member_->DispatchOneEvent(); }
  // The page session, for callers that need a call the boundary lacks
  // (tests, benchmarks).
  [[nodiscard]] PageChannel& page() { return *page_; }
  [[nodiscard]] bool failed() const { return failed_; }
  // The last page call that failed because its answer was over the message
  // limit, once: nothing when none has since the last time asked.
  [[nodiscard]] std::optional<CdpError> TakeAnswerTooLarge() {
    return std::exchange(answerTooLarge_, std::nullopt);
  }
  // -1 and empty for a remote browser.
  [[nodiscard]] pid_t browserPid() const { return process() ? process()->pid() : -1; }
  [[nodiscard]] const std::string& profileDir() const;
  [[nodiscard]] bool remote() const { return !process(); }
  // The context the page lives in; empty: the default one.
  [[nodiscard]] std::string browserContextId() const {
    return options_.browserContextId.value_or(std::string());
  }
  // Where an exception that escaped an event handler is reported; standard
  // error when unset.
  void SetErrorSink(std::function<void(const std::string&)> sink) { errorSink_ = std::move(sink); }
  // Every event of the page's session, after the binding has handled it: for
  // a window's live view and for telling when the page has stopped loading.
  std::function<void(const Event&)> onPageEvent;

 private:
  CdpBrowser(std::shared_ptr<BrowserLink> link, Options options);
  static StartedSet OpenContexts(std::shared_ptr<BrowserLink> link, Options options, int count,
                                 bool ownThreads);
  [[nodiscard]] BrowserProcess* process() const { return link_->process(); }
  std::string Start();
  std::optional<CdpError> CreateOwnContext();
  // Closes our page and the context we created; the browser stays.
  void ReleasePage();
  void CloseTarget();
  [[nodiscard]] std::string BrowserOutput() const;
  std::optional<CdpError> StartPage();
  std::string StartFailure(CdpError error);
  CallResult ApplySize();

  void OnArrival(const Event& event);
  void OnEvent(const Event& event);
  // The page asked for a new window at `url`, which does not exist: the
  // new-window event decides whether it opens after all.
  void NewWindowAsked(const std::string& url);
  void OnBrowserEvent(const Event& event);
  void OnCallFailed(const CdpError& error);
  // Marks the browser failed and, once, tells the handler.
  void Fail(const std::string& message);
  std::string DescribeLoss(const CdpError& error);
  template <class F>
  void Raise(const char* what, F&& raise);

  std::shared_ptr<BrowserLink> link_;  // shared with the other pages of the browser
  std::unique_ptr<SessionRouter::Member> member_;
  bool isolate_ = false;     // a context of its own in a browser of ours too
  bool ownContext_ = false;  // we created options_.browserContextId
  std::shared_ptr<PageChannel> page_;
  std::unique_ptr<PopupGate> popups_;
  NewWindowRequests newWindows_;
  FrameEvents frames_;
  Options options_;
  std::string targetId_;
  int width_;
  int height_;
  bool failed_ = false;
  bool failureReported_ = false;
  bool checkingLiveness_ = false;
  // Page.navigate calls not answered yet; shared with their answers, which
  // may come after this page (or this browser) is gone.
  std::shared_ptr<int> navigationsAsked_ = std::make_shared<int>(0);
  std::optional<CdpError> answerTooLarge_;
  std::function<void(const std::string&)> errorSink_;
};

}  // namespace browser::cdp
