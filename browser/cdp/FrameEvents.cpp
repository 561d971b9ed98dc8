#include "browser/cdp/FrameEvents.h"

#include "browser/cdp/JsonText.h"

namespace browser::cdp {

void FrameEvents::Clear() {
  topFrameId_.clear();
  urls_.clear();
  requests_.clear();
  finished_ = 0;
}

void FrameEvents::SetTopFrame(const std::string& frameId, const std::string& url) {
  topFrameId_ = frameId;
  urls_[frameId] = url;
}

std::string FrameEvents::UrlOf(const std::string& frameId) const {
  auto it = urls_.find(frameId);
  return it == urls_.end() ? std::string() : it->second;
}

void FrameEvents::Handle(const std::string& method, const Json& params) {
  if (method == "Page.frameNavigated") {
    if (params.contains("frame")) FrameNavigated(params["frame"]);
  } else if (method == "Page.navigatedWithinDocument") {
    // An anchor jump: same document, new address for the next completion.
    const std::string id = Text(params, "frameId");
    if (urls_.count(id) != 0) urls_[id] = Text(params, "url");
  } else if (method == "Page.lifecycleEvent") {
    LifecycleEvent(params);
  } else if (method == "Page.frameDetached") {
    FrameDetached(params);
  } else if (method == "Network.requestWillBeSent") {
    RequestStarted(params);
  } else if (method == "Network.loadingFinished" || method == "Network.loadingFailed") {
    RequestEnded(params);
  }
}

void FrameEvents::FrameNavigated(const Json& frame) {
  const std::string id = Text(frame, "id");
  if (id.empty()) return;
  // The browser's frame address leaves out the fragment; the boundary's
  // address is the whole one.
  const std::string url = Text(frame, "url") + Text(frame, "urlFragment");
  if (Text(frame, "parentId").empty()) topFrameId_ = id;
  urls_[id] = url;
  if (onNavigateComplete) onNavigateComplete(id, url);
}

void FrameEvents::LifecycleEvent(const Json& params) {
  if (Text(params, "name") != "load") return;
  const std::string id = Text(params, "frameId");
  auto it = urls_.find(id);
  // A frame that was detached (late news of a frame that is gone), or whose
  // navigation we never saw (its initial empty document), has nothing to
  // report.
  if (it == urls_.end()) return;
  if (onDocumentComplete) onDocumentComplete(id, it->second);
}

void FrameEvents::FrameDetached(const Json& params) {
  // "swap": the frame moves to another renderer process and lives on.
  if (Text(params, "reason") == "swap") return;
  const std::string id = Text(params, "frameId");
  urls_.erase(id);
}

void FrameEvents::RequestStarted(const Json& params) {
  const std::string requestId = Text(params, "requestId");
  if (requestId.empty()) return;
  // The document request of a top-level navigation carries the navigation's
  // loader id as its request id: a new navigation, new counts.
  const bool topNavigation = Text(params, "type") == "Document" &&
                             Text(params, "frameId") == topFrameId_ &&
                             requestId == Text(params, "loaderId");
  if (topNavigation && requests_.count(requestId) == 0) {
    requests_.clear();
    finished_ = 0;
  }
  // A redirect reuses the request id: still the same request.
  if (!requests_.emplace(requestId, false).second) return;
  ReportProgress();
}

void FrameEvents::RequestEnded(const Json& params) {
  auto it = requests_.find(Text(params, "requestId"));
  if (it == requests_.end() || it->second) return;
  it->second = true;
  ++finished_;
  ReportProgress();
}

void FrameEvents::ReportProgress() {
  if (onProgress) onProgress(finished_, static_cast<std::int32_t>(requests_.size()));
}

}  // namespace browser::cdp
