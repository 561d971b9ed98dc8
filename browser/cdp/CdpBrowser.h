// The browser control over DevTools: one headless Chromium child, one page.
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
  };
  struct Started {
    std::unique_ptr<CdpBrowser> browser;
    std::string error;  // for the operator, when browser is null
  };
  static Started Launch(Options options);

  // Closes the browser (Browser.close, then a kill after 2 s) and removes its
  // profile.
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
  [[nodiscard]] pid_t browserPid() const { return process_->pid(); }
  [[nodiscard]] const std::string& profileDir() const { return process_->profileDir(); }
  // Where an exception that escaped an event handler is reported; standard
  // error when unset.
  void SetErrorSink(std::function<void(const std::string&)> sink) { errorSink_ = std::move(sink); }
  // Every event of the page's session, after the binding has handled it: for
  // a window's live view and for telling when the page has stopped loading.
  std::function<void(const Event&)> onPageEvent;

 private:
  explicit CdpBrowser(std::unique_ptr<BrowserProcess> process, Options options);
  std::string Start();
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

  std::unique_ptr<BrowserProcess> process_;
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
  std::function<void(const std::string&)> errorSink_;
};

}  // namespace browser::cdp
