#include "browser/cdp/CdpBrowser.h"

#include <iostream>

#include "browser/cdp/Base64.h"
#include "browser/cdp/CdpDom.h"
#include "browser/cdp/Endpoint.h"
#include "browser/cdp/JsonText.h"
#include "browser/cdp/Pixels.h"

namespace browser::cdp {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kStartTimeout{30000};
constexpr milliseconds kLivenessTimeout{3000};
constexpr milliseconds kExitGrace{500};
constexpr milliseconds kCloseGrace{2000};

}  // namespace

CdpBrowser::Started CdpBrowser::Launch(Options options) {
  Started started;
  auto launched = BrowserProcess::Launch(options.launch);
  if (!launched.process) {
    started.error = std::move(launched.error);
    return started;
  }
  auto transport = launched.process->TakeTransport();
  std::unique_ptr<CdpBrowser> browser(
      new CdpBrowser(std::move(launched.process), std::move(transport), options));
  started.error = browser->Start();
  if (started.error.empty()) started.browser = std::move(browser);
  return started;
}

CdpBrowser::Started CdpBrowser::Connect(const std::string& endpoint, Options options) {
  Started started;
  RemoteConnection remote = ConnectEndpoint(endpoint);
  if (!remote.transport) {
    started.error = std::move(remote.error);
    return started;
  }
  return Attach(std::move(remote.transport), std::move(remote.address), std::move(options));
}

CdpBrowser::Started CdpBrowser::Attach(std::unique_ptr<Transport> transport, std::string address,
                                       Options options) {
  Started started;
  std::unique_ptr<CdpBrowser> browser(
      new CdpBrowser(nullptr, std::move(transport), std::move(options)));
  browser->remoteAddress_ = std::move(address);
  started.error = browser->Start();
  if (started.error.empty()) started.browser = std::move(browser);
  return started;
}

CdpBrowser::CdpBrowser(std::unique_ptr<BrowserProcess> process,
                       std::unique_ptr<Transport> transport, Options options)
    : process_(std::move(process)),
      transport_(std::move(transport)),
      options_(std::move(options)),
      width_(options_.width),
      height_(options_.height) {}

CdpBrowser::~CdpBrowser() {
  if (!process_) {
    ReleaseRemote();
    page_.reset();
    connection_.reset();
    return;
  }
  if (connection_ && !connection_->closed()) {
    // Asked politely first: the browser then removes its own state cleanly.
    connection_->Call("Browser.close", Json::object(), {}, kCloseGrace);
  }
  page_.reset();  // handles still held elsewhere now fail instead of calling
  process_->Stop(kCloseGrace);
  connection_.reset();
  process_.reset();
}

void CdpBrowser::ReleaseRemote() {
  if (!connection_ || connection_->closed()) return;
  // Our page and every pop-up of ours live in our context, and disposing of
  // it closes them all; the page goes first for a context we were given.
  if (!targetId_.empty()) {
    connection_->Call("Target.closeTarget", {{"targetId", targetId_}}, {}, kCloseGrace);
  }
  if (ownContext_) {
    connection_->Call("Target.disposeBrowserContext",
                      {{"browserContextId", *options_.browserContextId}}, {}, kCloseGrace);
  }
  connection_->Close();
}

const std::string& CdpBrowser::profileDir() const {
  static const std::string none;
  return process_ ? process_->profileDir() : none;
}

std::string CdpBrowser::BrowserOutput() const {
  return process_ ? process_->StderrTail() : std::string();
}

std::optional<CdpError> CdpBrowser::CreateOwnContext() {
  // Disposed of with the connection too: a run that dies without a word
  // leaves nothing behind in a browser that others go on using.
  const CallResult created = connection_->Call("Target.createBrowserContext",
                                               {{"disposeOnDetach", true}}, {}, kStartTimeout);
  if (!created) return created.error();
  const std::string id = Text(created.result(), "browserContextId");
  if (id.empty()) {
    return CdpError{CdpErrorKind::Protocol, "Target.createBrowserContext", "no context id", {}};
  }
  options_.browserContextId = id;
  ownContext_ = true;
  return std::nullopt;
}

std::string CdpBrowser::Start() {
  connection_ = std::make_unique<Connection>(std::move(transport_));
  connection_->SetMessageLimit(options_.maxMessageBytes);
  if (BrowserProcess* process = process_.get()) {
    connection_->SetStderrSource([process] { return process->StderrTail(); });
  }
  popups_ = std::make_unique<PopupGate>(*connection_);
  connection_->SetArrivalHook([this](const Event& e) { OnArrival(e); });
  const CallResult version =
      connection_->Call("Browser.getVersion", Json::object(), {}, kStartTimeout);
  if (!version) return StartFailure(version.error());
  if (!process_ && !options_.browserContextId) {
    if (auto error = CreateOwnContext()) return StartFailure(std::move(*error));
  }
  popups_->SetContext(options_.browserContextId.value_or(std::string()));
  if (auto error = StartPage()) return StartFailure(std::move(*error));
  frames_.onNavigateComplete = [this](const std::string& id, const std::string& url) {
    Raise("OnNavigateComplete2", [&] {
      if (OnNavigateComplete2) OnNavigateComplete2(id, url);
    });
  };
  frames_.onDocumentComplete = [this](const std::string& id, const std::string& url) {
    Raise("OnDocumentComplete", [&] {
      if (OnDocumentComplete) OnDocumentComplete(id, url);
    });
  };
  frames_.onProgress = [this](std::int32_t progress, std::int32_t progressMax) {
    Raise("OnProgressChange", [&] {
      if (OnProgressChange) OnProgressChange(progress, progressMax);
    });
  };
  // What the page did while it was being set up (its empty first document)
  // is no navigation of the automation's.
  connection_->DropQueuedEvents();
  connection_->SetEventHandler([this](const Event& e) { OnEvent(e); });
  return {};
}

std::string CdpBrowser::StartFailure(CdpError error) {
  if (!process_) {
    ReleaseRemote();
    return "the browser at " + remoteAddress_ +
           " could not open a page for us: " + error.Describe();
  }
  // The browser that did not start is not kept; how it ended and what it
  // said on the way out are the operator's best clues.
  connection_->Close();
  process_->Stop(kCloseGrace);
  std::string text = "the browser failed to start";
  // After a time-out it was us who ended it.
  if (error.kind != CdpErrorKind::Timeout) {
    if (auto ended = process_->ExitDescription()) text += " (it " + *ended + ")";
  }
  error.browserStderr.clear();  // read again below, now that it has all of it
  text += ": " + error.Describe();
  if (const std::string output = process_->StderrTail(); !output.empty()) {
    text += "\nthe browser's last output:\n" + output;
  }
  return text;
}

std::optional<CdpError> CdpBrowser::StartPage() {
  Json create = {{"url", "about:blank"}};
  if (options_.browserContextId) create["browserContextId"] = *options_.browserContextId;
  const CallResult target = connection_->Call("Target.createTarget", create, {}, kStartTimeout);
  if (!target) return target.error();
  targetId_ = Text(target.result(), "targetId");
  popups_->SetOpener(targetId_);
  const CallResult attached = connection_->Call(
      "Target.attachToTarget", {{"targetId", targetId_}, {"flatten", true}}, {}, kStartTimeout);
  if (!attached) return attached.error();
  page_ = std::make_shared<PageChannel>(*connection_, Text(attached.result(), "sessionId"));
  if (!process_) {
    // Another client of a shared browser that auto-attaches with a pause
    // holds every new page, ours included, until someone resumes it.
    page_->Post("Runtime.runIfWaitingForDebugger");
  }
  // A browser that has just started may be slow to answer its first page
  // commands, slower than any later call should be allowed.
  page_->SetCallTimeout(kStartTimeout);
  const std::pair<const char*, Json> setup[] = {
      {"Page.enable", Json::object()},
      {"Page.setLifecycleEventsEnabled", {{"enabled", true}}},
      {"Network.enable", Json::object()},
      {"Inspector.enable", Json::object()},
  };
  for (const auto& [method, params] : setup) {
    if (const CallResult r = page_->Call(method, params); !r) return r.error();
  }
  const CallResult tree = page_->Call("Page.getFrameTree");
  if (!tree) return tree.error();
  const Json& top = tree.result()["frameTree"]["frame"];
  frames_.SetTopFrame(Text(top, "id"), Text(top, "url"));
  if (const CallResult sized = ApplySize(); !sized) return sized.error();
  // From here on a page opened by ours arrives paused, before it has asked
  // for its address, so that it can still be refused.
  const CallResult autoAttach =
      connection_->Call("Target.setAutoAttach",
                        {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}},
                        {}, kStartTimeout);
  if (!autoAttach) return autoAttach.error();
  page_->SetCallTimeout(options_.callTimeout);
  page_->SetFailureObserver([this](const CdpError& e) { OnCallFailed(e); });
  return std::nullopt;
}

bool CdpBrowser::Navigate(const std::string& url) {
  if (failed_) return false;
  // Not waited for: the reply comes when the new document commits, and the
  // automation learns about that through the events.
  return page_->Post("Page.navigate", {{"url", url}, {"frameId", frames_.topFrameId()}});
}

std::optional<int> CdpBrowser::ReadyState() {
  if (failed_) return std::nullopt;
  const auto state = page_->Evaluate("document.readyState", true);
  if (!state) return std::nullopt;
  const std::string text = Text(*state, "value");
  if (text == "complete") return kReadyStateComplete;
  if (text == "interactive") return kReadyStateInteractive;
  if (text == "loading") return kReadyStateLoading;
  return std::nullopt;
}

Ref<Node> CdpBrowser::Document() {
  if (failed_) return nullptr;
  return MakeDocumentNode(AdoptObject(page_, page_->Evaluate("document", false)));
}

void CdpBrowser::SetSize(int width, int height) {
  width_ = std::max(width, 1);
  height_ = std::max(height, 1);
  if (!failed_) ApplySize();
}

CallResult CdpBrowser::ApplySize() {
  return page_->Call(
      "Emulation.setDeviceMetricsOverride",
      {{"width", width_}, {"height", height_}, {"deviceScaleFactor", 1}, {"mobile", false}});
}

std::optional<RgbImage> CdpBrowser::CapturePixels() {
  if (failed_) return std::nullopt;
  const CallResult shot =
      page_->Call("Page.captureScreenshot",
                  {{"format", "png"}, {"fromSurface", true}, {"optimizeForSpeed", true}});
  if (!shot) return std::nullopt;
  const auto png = DecodeBase64(Text(shot.result(), "data"));
  if (!png) return std::nullopt;
  auto image = DecodePng(*png);
  if (!image) return std::nullopt;
  return FitToSize(*image, width_, height_);
}

void CdpBrowser::OnArrival(const Event& event) {
  if (page_ && event.sessionId == page_->sessionId() &&
      event.method == "Page.javascriptDialogOpening") {
    // Nobody is there to answer a dialog, and while it is open the page
    // answers nothing else: accept it at once, as a user pressing OK.
    page_->Post("Page.handleJavaScriptDialog", {{"accept", true}});
    return;
  }
  popups_->OnArrival(event);
}

void CdpBrowser::OnEvent(const Event& event) {
  if (event.failure) {
    Fail(DescribeLoss(*event.failure));
    return;
  }
  if (event.sessionId.empty()) {
    OnBrowserEvent(event);
    return;
  }
  if (!page_ || event.sessionId != page_->sessionId() || failed_) return;
  if (event.method == "Inspector.targetCrashed") {
    Fail("the browser's page crashed (its renderer process died)");
    return;
  }
  frames_.Handle(event.method, event.params);
  if (onPageEvent) onPageEvent(event);
}

void CdpBrowser::OnBrowserEvent(const Event& event) {
  if (const std::string popup = popups_->AwaitingDecision(event); !popup.empty()) {
    bool cancel = false;
    Raise("OnNewWindow2", [&] {
      if (OnNewWindow2) OnNewWindow2(cancel);
    });
    popups_->Decide(popup, cancel);
  } else if (event.method == "Target.detachedFromTarget" && page_ &&
             Text(event.params, "sessionId") == page_->sessionId()) {
    Fail("the browser's page was closed");
  }
}

void CdpBrowser::OnCallFailed(const CdpError& error) {
  if (error.kind == CdpErrorKind::TooLarge) {
    answerTooLarge_ = error;
    return;
  }
  if (error.kind != CdpErrorKind::Timeout || checkingLiveness_ || connection_->closed()) return;
  // A slow page (a long script, a hung renderer) times one call out; a
  // browser that does not answer its own session any more is gone.
  checkingLiveness_ = true;
  const CallResult alive =
      connection_->Call("Browser.getVersion", Json::object(), {}, kLivenessTimeout);
  checkingLiveness_ = false;
  if (alive || alive.error().kind != CdpErrorKind::Timeout) return;
  failed_ = true;
  page_->MarkFailed();
  CdpError why = error;
  why.message = "the browser stopped answering (" + error.message + ")";
  connection_->Abandon(std::move(why));
}

std::string CdpBrowser::DescribeLoss(const CdpError& error) {
  std::string text;
  if (!process_ && error.kind == CdpErrorKind::Closed) {
    // The transport's own words name the address and what ended it.
    return "the remote browser was lost: " + error.message;
  }
  // The pipe's end and the process's exit race each other when the browser
  // dies: a moment's wait names the death instead of the closed pipe.
  if (process_ && error.kind == CdpErrorKind::Closed) process_->WaitForExit(kExitGrace);
  if (auto ended = process_ ? process_->ExitDescription() : std::nullopt) {
    text = "the browser ended unexpectedly (" + *ended + ")";
  } else if (error.kind == CdpErrorKind::Timeout) {
    text = "the browser stopped answering";
    if (!error.method.empty()) text += " (" + error.method + " got no reply)";
  } else {
    text = "the connection to the browser was lost: " + error.message;
  }
  const std::string output = BrowserOutput();
  if (!output.empty()) text += "\nthe browser's last output:\n" + output;
  return text;
}

void CdpBrowser::Fail(const std::string& message) {
  failed_ = true;
  if (page_) page_->MarkFailed();
  if (failureReported_) return;
  failureReported_ = true;
  Raise("OnBrowserFailed", [&] {
    if (OnBrowserFailed) OnBrowserFailed(message);
  });
}

template <class F>
void CdpBrowser::Raise(const char* what, F&& raise) {
  std::string problem;
  try {
    raise();
    return;
  } catch (const std::exception& e) {
    problem = std::string(what) + " handler failed: " + e.what();
  } catch (...) {
    problem = std::string(what) + " handler failed with an unknown exception";
  }
  if (errorSink_) {
    errorSink_(problem);
  } else {
    std::cerr << problem << '\n';
  }
}

}  // namespace browser::cdp
