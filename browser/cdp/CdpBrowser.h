// The browser control over DevTools: one page, in a headless Chromium child
// of ours or in a browser that runs elsewhere and is shared with others.
//
// Calls go to the browser synchronously; its events are queued by the
// connection and raised as the boundary's events only when the application's
// loop calls DispatchOneEvent (see RunLoop.h for a loop that does). A browser
// that dies, closes the pipe or stops answering is reported once through
// OnBrowserFailed; every call after that fails at once.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "browser/WebBrowser.h"
#include "browser/cdp/Connection.h"
#include "browser/cdp/FrameEvents.h"
#include "browser/cdp/Launcher.h"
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

  // Ours: closes the browser (Browser.close, then a kill after 2 s) and
  // removes its profile. Remote: closes our page and disposes of our context.
  ~CdpBrowser() override;

  bool Navigate(const std::string& url) override;
  [[nodiscard]] std::optional<int> ReadyState() override;
  [[nodiscard]] Ref<Node> Document() override;
  [[nodiscard]] int Width() const override { return width_; }
  [[nodiscard]] int Height() const override { return height_; }
  void SetSize(int width, int height) override;
  [[nodiscard]] std::optional<RgbImage> CapturePixels() override;

  // The application's loop drives the events through these.
  [[nodiscard]] Connection& connection() { return *connection_; }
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
  [[nodiscard]] pid_t browserPid() const { return process_ ? process_->pid() : -1; }
  [[nodiscard]] const std::string& profileDir() const;
  [[nodiscard]] bool remote() const { return !process_; }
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
  CdpBrowser(std::unique_ptr<BrowserProcess> process, std::unique_ptr<Transport> transport,
             Options options);
  std::string Start();
  std::optional<CdpError> CreateOwnContext();
  // Closes what this client opened in a shared browser; the browser stays.
  void ReleaseRemote();
  [[nodiscard]] std::string BrowserOutput() const;
  std::optional<CdpError> StartPage();
  std::string StartFailure(CdpError error);
  CallResult ApplySize();

  void OnArrival(const Event& event);
  void OnEvent(const Event& event);
  void OnBrowserEvent(const Event& event);
  void OnCallFailed(const CdpError& error);
  // Marks the browser failed and, once, tells the handler.
  void Fail(const std::string& message);
  std::string DescribeLoss(const CdpError& error);
  template <class F>
  void Raise(const char* what, F&& raise);

  std::unique_ptr<BrowserProcess> process_;  // null for a remote browser
  std::unique_ptr<Transport> transport_;     // until the connection takes it
  std::string remoteAddress_;                // redacted, for messages
  bool ownContext_ = false;                  // we created options_.browserContextId
  std::unique_ptr<Connection> connection_;
  std::shared_ptr<PageChannel> page_;
  std::unique_ptr<PopupGate> popups_;
  FrameEvents frames_;
  Options options_;
  std::string targetId_;
  int width_;
  int height_;
  bool failed_ = false;
  bool failureReported_ = false;
  bool checkingLiveness_ = false;
  std::optional<CdpError> answerTooLarge_;
  std::function<void(const std::string&)> errorSink_;
};

}  // namespace browser::cdp
