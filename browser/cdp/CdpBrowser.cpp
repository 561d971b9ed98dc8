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
constexpr milliseconds kCloseGrace = BrowserLink::kCloseGrace;

}  // namespace

CdpBrowser::Started CdpBrowser::Launch(Options options) {
  Started started;
  auto launched = BrowserProcess::Launch(options.launch);
  if (!launched.process) {
    started.error = std::move(launched.error);
    return started;
  }
  auto transport = launched.process->TakeTransport();
  std::unique_ptr<CdpBrowser> browser(new CdpBrowser(
      std::make_shared<BrowserLink>(std::move(launched.process), std::move(transport)), options));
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
  std::unique_ptr<CdpBrowser> browser(new CdpBrowser(
      std::make_shared<BrowserLink>(nullptr, std::move(transport), std::move(address)),
      std::move(options)));
  started.error = browser->Start();
  if (started.error.empty()) started.browser = std::move(browser);
  return started;
}

CdpBrowser::StartedSet CdpBrowser::LaunchContexts(Options options, int count, bool ownThreads) {
  auto launched = BrowserProcess::Launch(options.launch);
  if (!launched.process) return {{}, std::move(launched.error)};
  auto transport = launched.process->TakeTransport();
  return OpenContexts(
      std::make_shared<BrowserLink>(std::move(launched.process), std::move(transport)),
      std::move(options), count, ownThreads);
}

CdpBrowser::StartedSet CdpBrowser::AttachContexts(std::unique_ptr<Transport> transport,
                                                  std::string address, Options options, int count,
                                                  bool ownThreads) {
  return OpenContexts(
      std::make_shared<BrowserLink>(nullptr, std::move(transport), std::move(address)),
      std::move(options), count, ownThreads);
}

CdpBrowser::StartedSet CdpBrowser::OpenContexts(std::shared_ptr<BrowserLink> link, Options options,
                                                int count, bool ownThreads) {
  StartedSet set;
  if (count < 1) {
    set.error = "at least one page is needed, not " + std::to_string(count);
    return set;
  }
  // Each page makes a context of its own; one given here would be shared.
  options.browserContextId.reset();
  // Each page is then driven from a thread of its own, and none waits for
  // the answers of another's.
  if (ownThreads) link->router().ReadOnOwnThread();
  for (int i = 0; i < count; ++i) {
    // Only the pages hold the link, so that the first one's failure still
    // ends the browser and describes how it ended.
    std::shared_ptr<BrowserLink> shared = i == 0 ? std::move(link) : set.browsers.front()->link_;
    std::unique_ptr<CdpBrowser> browser(new CdpBrowser(std::move(shared), options));
    browser->isolate_ = true;
    if (std::string error = browser->Start(); !error.empty()) {
      browser.reset();
      set.browsers.clear();  // the last one closes the browser
      set.error = std::move(error);
      return set;
    }
    set.browsers.push_back(std::move(browser));
  }
  return set;
}

CdpBrowser::CdpBrowser(std::shared_ptr<BrowserLink> link, Options options)
    : link_(std::move(link)),
      options_(std::move(options)),
      width_(options_.width),
      height_(options_.height) {}

CdpBrowser::~CdpBrowser() {
  if (!process() || ownContext_) ReleasePage();
  member_.reset();
  page_.reset();  // handles still held elsewhere now fail instead of calling
  popups_.reset();
  link_.reset();  // the last page of a browser of ours closes it
}

void CdpBrowser::CloseTarget() {
  // Whatever the closed page still says is nobody's.
  if (page_ && member_) member_->Unclaim(page_->sessionId());
  Connection& connection = link_->connection();
  if (connection.closed() || targetId_.empty()) return;
  connection.Call("Target.closeTarget", {{"targetId", targetId_}}, {}, kCloseGrace);
}

void CdpBrowser::ReleasePage() {
  if (page_ && member_) member_->Unclaim(page_->sessionId());
  Connection& connection = link_->connection();
  if (connection.closed()) return;
  // Our page and every pop-up of ours live in our context, and disposing of
  // it closes them all; the page goes first for a context we were given.
  CloseTarget();
  if (ownContext_) {
    connection.Call("Target.disposeBrowserContext",
                    {{"browserContextId", *options_.browserContextId}}, {}, kCloseGrace);
  }
}

const std::string& CdpBrowser::profileDir() const {
  static const std::string none;
  return process() ? process()->profileDir() : none;
}

std::string CdpBrowser::BrowserOutput() const {
  return process() ? process()->StderrTail() : std::string();
}

std::optional<CdpError> CdpBrowser::CreateOwnContext() {
  // Disposed of with the connection too: a run that dies without a word
  // leaves nothing behind in a browser that others go on using.
  const CallResult created = connection().Call("Target.createBrowserContext",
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
  Connection& connection = link_->connection();
  connection.SetMessageLimit(options_.maxMessageBytes);
  popups_ = std::make_unique<PopupGate>(connection);
  member_ = link_->router().Join({[this](const Event& e) { OnArrival(e); }});
  const CallResult version =
      connection.Call("Browser.getVersion", Json::object(), {}, kStartTimeout);
  if (!version) return StartFailure(version.error());
  if ((!process() || isolate_) && !options_.browserContextId) {
    if (auto error = CreateOwnContext()) return StartFailure(std::move(*error));
  }
  popups_->SetContext(options_.browserContextId.value_or(std::string()));
  member_->SetContext(options_.browserContextId.value_or(std::string()));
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
  member_->DropQueuedEvents();
  member_->SetEventHandler([this](const Event& e) { OnEvent(e); });
  return {};
}

int CdpBrowser::EventFd() const {
  const Connection& connection = link_->connection();
  if (!connection.readsOnOwnThread()) return connection.readFd();
  // Once closed, only while the news of it still waits there.
  if (!member_ || (connection.closed() && !member_->HasQueuedEvents())) return -1;
  return member_->ReadFd();
}

void CdpBrowser::ReadEvents() {
  Connection& connection = link_->connection();
  if (!connection.readsOnOwnThread()) {
    connection.ReadAvailable();
  } else if (member_) {
    member_->ReadAvailable();
  }
}

const void* CdpBrowser::EventSource() const {
  if (link_->connection().readsOnOwnThread()) return member_.get();
  return &link_->connection();
}

std::string CdpBrowser::StartFailure(CdpError error) {
  BrowserProcess* process = this->process();
  if (!process) {
    ReleasePage();
    return "the browser at " + link_->address() +
           " could not open a page for us: " + error.Describe();
  }
  if (link_.use_count() > 1) {
    // Other pages go on in the browser; only ours is given up.
    ReleasePage();
    return "the browser could not open another page in a context of its own: " + error.Describe();
  }
  // The browser that did not start is not kept; how it ended and what it
  // said on the way out are the operator's best clues.
  link_->connection().Close();
  process->Stop(kCloseGrace);
  std::string text = "the browser failed to start";
  // After a time-out it was us who ended it.
  if (error.kind != CdpErrorKind::Timeout) {
    if (auto ended = process->ExitDescription()) text += " (it " + *ended + ")";
  }
  error.browserStderr.clear();  // read again below, now that it has all of it
  text += ": " + error.Describe();
  if (const std::string output = process->StderrTail(); !output.empty()) {
    text += "\nthe browser's last output:\n" + output;
  }
  return text;
}

std::optional<CdpError> CdpBrowser::StartPage() {
  Json create = {{"url", "about:blank"}};
  if (options_.browserContextId) create["browserContextId"] = *options_.browserContextId;
  Connection& connection = link_->connection();
  const CallResult target = connection.Call("Target.createTarget", create, {}, kStartTimeout);
  if (!target) return target.error();
  targetId_ = Text(target.result(), "targetId");
  popups_->SetOpener(targetId_);
  const CallResult attached = connection.Call(
      "Target.attachToTarget", {{"targetId", targetId_}, {"flatten", true}}, {}, kStartTimeout);
  if (!attached) return attached.error();
  page_ = std::make_shared<PageChannel>(connection, Text(attached.result(), "sessionId"));
  // Before the first command to it: its answers and events are ours.
  member_->Claim(page_->sessionId());
  // Another client of a shared browser, another page of ours, or our own
  // page before this one, auto-attaches with a pause: that holds every new
  // page, ours included, until someone resumes it.
  page_->Post("Runtime.runIfWaitingForDebugger");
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
  const BrowserProcess* ours = process();
  if (auto error = newWindows_.Setup(*page_, ours && ours->blocksNewWindows())) return error;
  const CallResult tree = page_->Call("Page.getFrameTree");
  if (!tree) return tree.error();
  const Json& top = tree.result()["frameTree"]["frame"];
  frames_.SetTopFrame(Text(top, "id"), Text(top, "url"));
  if (const CallResult sized = ApplySize(); !sized) return sized.error();
  // From here on a page opened by ours arrives paused, before it has asked
  // for its address, so that it can still be refused.
  const CallResult autoAttach =
      connection.Call("Target.setAutoAttach",
                      {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}},
                      {}, kStartTimeout);
  if (!autoAttach) return autoAttach.error();
  page_->SetCallTimeout(options_.callTimeout);
  page_->SetFailureObserver([this](const CdpError& e) { OnCallFailed(e); });
  return std::nullopt;
}

bool CdpBrowser::RenewPage(bool freshContext) {
  if (failed_) return false;
  // Handles of the old page fail at once instead of waiting on it.
  page_->MarkFailed();
  const bool newContext = freshContext && ownContext_;
  // Disposing of a context of ours closes the old page, the pop-ups it may
  // have had and their renderers, whatever state they are in. Closing the
  // page alone ends the renderer that it was the only page of.
  if (newContext) {
    ReleasePage();
  } else {
    CloseTarget();
  }
  std::optional<CdpError> error;
  if (newContext) {
    options_.browserContextId.reset();
    ownContext_ = false;
    error = CreateOwnContext();
  }
  popups_ = std::make_unique<PopupGate>(link_->connection());
  popups_->SetContext(options_.browserContextId.value_or(std::string()));
  member_->SetContext(options_.browserContextId.value_or(std::string()));
  frames_.Clear();
  navigationsAsked_ = std::make_shared<int>(0);
  if (!error) error = StartPage();
  if (error) {
    Fail("the browser could not open a fresh page in place of one that did not finish loading: " +
         error->Describe());
    return false;
  }
  // The old page's last events and the new one's empty first document are
  // no navigation of the automation's.
  member_->DropQueuedEvents();
  return true;
}

bool CdpBrowser::Navigate(const std::string& url) {
  return NavigateFrame(frames_.topFrameId(), url);
}

bool CdpBrowser::NavigateFrame(const std::string& frameId, const std::string& url) {
  if (failed_ || !page_->usable()) return false;
  // Not waited for: the reply comes when the new document commits (or the
  // load could not start), and the automation learns about that through the
  // events. Until then the page counts as loading.
  std::shared_ptr<int> asked = navigationsAsked_;
  ++*asked;
  const bool sent =
      link_->connection().PostThen("Page.navigate", {{"url", url}, {"frameId", frameId}},
                                   page_->sessionId(), [asked] { --*asked; });
  if (!sent) --*asked;
  return sent;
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
  if (auto url = newWindows_.Requested(event)) {
    NewWindowAsked(*url);
    return;
  }
  frames_.Handle(event.method, event.params);
  if (onPageEvent) onPageEvent(event);
}

void CdpBrowser::NewWindowAsked(const std::string& url) {
  bool cancel = false;
  Raise("OnNewWindow2", [&] {
    if (OnNewWindow2) OnNewWindow2(cancel);
  });
  if (cancel || failed_) return;
  // Allowed: the address opens in a page of its own in our context, with no
  // opener to script it, and is then nobody's to drive.
  Json create = {{"url", url}};
  if (options_.browserContextId) create["browserContextId"] = *options_.browserContextId;
  link_->connection().Post("Target.createTarget", std::move(create));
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
  Connection& connection = link_->connection();
  if (error.kind != CdpErrorKind::Timeout || checkingLiveness_ || connection.closed()) return;
  // A slow page (a long script, a hung renderer) times one call out; a
  // browser that does not answer its own session any more is gone.
  checkingLiveness_ = true;
  const CallResult alive =
      connection.Call("Browser.getVersion", Json::object(), {}, kLivenessTimeout);
  checkingLiveness_ = false;
  if (alive || alive.error().kind != CdpErrorKind::Timeout) return;
  failed_ = true;
  page_->MarkFailed();
  CdpError why = error;
  why.message = "the browser stopped answering (" + error.message + ")";
  connection.Abandon(std::move(why));
}

std::string CdpBrowser::DescribeLoss(const CdpError& error) {
  std::string text;
  BrowserProcess* process = this->process();
  if (!process && error.kind == CdpErrorKind::Closed) {
    // The transport's own words name the address and what ended it.
    return "the remote browser was lost: " + error.message;
  }
  // The pipe's end and the process's exit race each other when the browser
  // dies: a moment's wait names the death instead of the closed pipe.
  if (process && error.kind == CdpErrorKind::Closed) process->WaitForExit(kExitGrace);
  if (auto ended = process ? process->ExitDescription() : std::nullopt) {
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
