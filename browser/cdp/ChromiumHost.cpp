// The Chromium binding as the programs use it: the control, its event pump,
// the loading state that tells a resting run, and the live view and input of
// the window.
#include "browser/cdp/ChromiumHost.h"

#include <set>

#include "browser/cdp/Base64.h"
#include "browser/cdp/CdpBrowser.h"
#include "browser/cdp/DocumentFailures.h"
#include "browser/cdp/Endpoint.h"
#include "browser/cdp/JsonText.h"

namespace browser::cdp {
namespace {

// Adapts a CdpBrowser to the BrowserHost interface and starts such hosts, singly or as a set.
// Commands and event pumping are forwarded to the browser; page events come back through
// onPageEvent to Observe, which keeps the state IsLoading reads, reports failed documents and
// hands decoded frames to the sink. Input is posted without waiting for a reply. The start
// functions launch a browser or connect to one, depending on whether the request names an
// endpoint, and wrap each resulting browser in a host of its own.
class ChromiumHost final : public BrowserHost {
 public:
  explicit ChromiumHost(std::unique_ptr<CdpBrowser> browser) : browser_(std::move(browser)) {
    browser_->onPageEvent = [this](const Event& e) { Observe(e); };
  }
  // The callback captures this, and browser_ is declared first and so destroyed last. Without the
  // reset, an event raised during its teardown would reach members that are already gone.
  ~ChromiumHost() override { browser_->onPageEvent = nullptr; }

  browser::WebBrowser& Browser() override { return *browser_; }
  // Three signs of work count: frames that are loading, navigations announced but not begun, and a
  // navigation the browser object was asked for. The last two cover the gap before the first frame
  // reports that it has started.
  bool IsLoading() const override {
    return !loading_.empty() || scheduled_ > 0 || browser_->navigationAsked();
  }
  unsigned long long RoundTrips() const override { return browser_->connection().roundTrips(); }
  std::optional<std::string> TakeAnswerTooLarge() override {
    if (auto error = browser_->TakeAnswerTooLarge()) return error->message;
    return std::nullopt;
  }

  bool NavigateFrame(const BrowserObjectId& frameId, const std::string& url) override {
    return browser_->NavigateFrame(frameId, url);
  }
  void StopLoading() override {
    if (!browser_->failed()) browser_->page().Post("Page.stopLoading");
  }
  bool RenewPage(bool freshContext) override {
    // Whatever the old page was loading ends with it.
    loading_.clear();
    // Cleared before the renewal, so that whatever is observed of the new page during the call is
    // kept. The state stays cleared if the renewal fails.
    scheduled_ = 0;
    documents_ = DocumentFailures();
    if (!browser_->RenewPage(freshContext)) return false;
    // A screencast belongs to the page it was started on, so a sink that is still set needs it
    // started again on the new one.
    if (frameSink_) StartScreencast();
    return true;
  }

  void SetCallDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) override {
    browser_->SetCallDeadline(deadline);
  }

  int ReadFd() const override { return browser_->EventFd(); }
  void ReadAvailable() override { browser_->ReadEvents(); }
  bool HasQueuedEvents() const override { return browser_->HasQueuedEvents(); }
  bool DispatchOneEvent() override { return browser_->DispatchOneEvent(); }
  const void* EventSource() const override { return browser_->EventSource(); }
  const void* BrowserIdentity() const override { return browser_->BrowserIdentity(); }

  void SetFrameSink(std::function<void(const std::string&)> sink) override {
    // Only a change between no sink and some sink starts or stops the screencast; replacing one
    // sink by another sends nothing to the page.
    const bool wasOn = static_cast<bool>(frameSink_);
    frameSink_ = std::move(sink);
    if (frameSink_ && !wasOn) {
      StartScreencast();
    } else if (!frameSink_ && wasOn) {
      browser_->page().Post("Page.stopScreencast");
    }
  }

  void RefreshFrame() override {
    if (!frameSink_ || browser_->failed()) return;
    // The screencast sends a frame only once the page is drawn again, which
    // a new size alone does not bring about; a picture taken now does.
    const CallResult shot =
        browser_->page().Call("Page.captureScreenshot", Json{{"format", "jpeg"}, {"quality", 80}});
    // A failed screenshot, like one that does not decode, leaves the sink uncalled.
    if (!shot) return;
    if (auto frame = DecodeBase64(Text(shot.result(), "data"))) frameSink_(*frame);
  }

  void MouseEvent(const std::string& type, int x, int y, const std::string& button, int clickCount,
                  int deltaX, int deltaY, int modifiers) override {
    Json p{
        {"type", type},          {"x", x}, {"y", y}, {"button", button}, {"clickCount", clickCount},
        {"modifiers", modifiers}};
    // Scroll distances are sent for wheel events only; for other types the two arguments are
    // ignored.
    if (type == "mouseWheel") {
      p["deltaX"] = deltaX;
      p["deltaY"] = deltaY;
    }
    browser_->page().Post("Input.dispatchMouseEvent", std::move(p));
  }

  void KeyEvent(const std::string& type, const std::string& key, const std::string& code,
                const std::string& text, int windowsKeyCode, int modifiers) override {
    Json p{{"type", type}, {"modifiers", modifiers}};
    // Empty strings and a zero key code mean "not given" and are left out of the command instead
    // of being sent as values.
    if (!key.empty()) p["key"] = key;
    if (!code.empty()) p["code"] = code;
    if (!text.empty()) p["text"] = text;
    if (windowsKeyCode) p["windowsVirtualKeyCode"] = windowsKeyCode;
    browser_->page().Post("Input.dispatchKeyEvent", std::move(p));
  }

 private:
  void StartScreencast() {
    browser_->page().Post("Page.startScreencast",
                          Json{{"format", "jpeg"}, {"quality", 80}, {"everyNthFrame", 1}});
  }
  void Observe(const Event& e) {
    // Every event passes through the failure tracker first, whatever its method; a failure is
    // reported only if a handler is set.
    if (auto failure = documents_.Observe(e.method, e.params); failure && OnDocumentFailed) {
      OnDocumentFailed(*failure);
    }
    const std::string frameId = e.params.value("frameId", std::string());
    if (e.method == "Page.frameStartedLoading") {
      // A set, so a frame that reports starting twice is still finished by one stop.
      loading_.insert(frameId);
    } else if (e.method == "Page.frameStoppedLoading" || e.method == "Page.frameDetached") {
      // A frame removed in mid-load must be dropped too, or its id would keep IsLoading true.
      loading_.erase(frameId);
    } else if (e.method == "Page.frameRequestedNavigation" ||
               e.method == "Page.frameScheduledNavigation") {
      // One navigation may announce itself through both events and count twice: 0 becomes 2, one
      // clearing makes it 1, and the start of loading sets it back to 0.
      scheduled_++;
    } else if (e.method == "Page.frameClearedScheduledNavigation") {
      // The guard keeps the count from going negative when a clearing arrives after a start has
      // already reset it.
      if (scheduled_ > 0) scheduled_--;
    } else if (e.method == "Page.screencastFrame") {
      // Acknowledged even without a sink or with a frame that does not decode, because Chromium
      // holds back further frames while earlier ones are unacknowledged.
      browser_->page().Post("Page.screencastFrameAck",
                            Json{{"sessionId", e.params.value("sessionId", 0)}});
      // A frame that does not decode is dropped: the view keeps the last one.
      if (frameSink_) {
        if (auto frame = DecodeBase64(Text(e.params, "data"))) frameSink_(*frame);
      }
    }
    // Once any frame starts loading, loading_ carries the state, and announcements left over would
    // otherwise keep the host from ever coming to rest.
    if (e.method == "Page.frameStartedLoading") scheduled_ = 0;
  }

  std::unique_ptr<CdpBrowser> browser_;
  std::set<std::string> loading_;
  int scheduled_ = 0;
  DocumentFailures documents_;
  std::function<void(const std::string&)> frameSink_;
};

CdpBrowser::Options OptionsFor(const BrowserRequest& request) {
  CdpBrowser::Options options;
  options.launch.browserPath = request.browserPath;
  options.width = request.width;
  options.height = request.height;
  options.maxMessageBytes = request.maxMessageBytes;
  return options;
}

}  // namespace

std::unique_ptr<BrowserHost> StartChromium(const BrowserRequest& request, std::string& error) {
  CdpBrowser::Options options = OptionsFor(request);
  // An empty endpoint means launching a browser of our own. `error` is written only on failure.
  CdpBrowser::Started started = request.endpoint.empty()
                                    ? CdpBrowser::Launch(std::move(options))
                                    : CdpBrowser::Connect(request.endpoint, std::move(options));
  if (!started.browser) {
    error = started.error;
    return nullptr;
  }
  return std::make_unique<ChromiumHost>(std::move(started.browser));
}

std::vector<std::unique_ptr<BrowserHost>> StartChromiumContexts(const BrowserRequest& request,
                                                                int count, std::string& error) {
  std::vector<std::unique_ptr<BrowserHost>> hosts;
  // Zero and negative counts are refused before anything is started: 0 gives "at least one browser
  // page is needed, not 0".
  if (count < 1) {
    error = "at least one browser page is needed, not " + std::to_string(count);
    return hosts;
  }
  // A single page takes the ordinary start, with or without an endpoint, and so does not ask for
  // the own threads that the sets below request.
  if (count == 1) {
    auto host = StartChromium(request, error);
    if (host) hosts.push_back(std::move(host));
    return hosts;
  }
  CdpBrowser::StartedSet started;
  if (request.endpoint.empty()) {
    started = CdpBrowser::LaunchContexts(OptionsFor(request), count, /*ownThreads=*/true);
  } else {
    // One connection for all of them: several clients of one browser that
    // each auto-attach with a pause hold up each other's pop-ups, and a
    // page whose pop-up is held that way can stop loading for good.
    RemoteConnection remote = ConnectEndpoint(request.endpoint);
    // Connecting can fail before any page exists, so its error is passed on here; errors from
    // making the contexts are handled after both branches.
    if (!remote.transport) {
      error = remote.error;
      return hosts;
    }
    started = CdpBrowser::AttachContexts(std::move(remote.transport), std::move(remote.address),
                                         OptionsFor(request), count, /*ownThreads=*/true);
  }
  if (started.browsers.empty()) {
    error = started.error;
    return hosts;
  }
  // Each host takes over one browser object, so the returned vector has as many entries as were
  // started, in the same order.
  for (auto& browser : started.browsers) {
    hosts.push_back(std::make_unique<ChromiumHost>(std::move(browser)));
  }
  return hosts;
}

}  // namespace browser::cdp
