// Turns the page session's frame and network events into the boundary's
// navigation events. Frames are known by their DevTools frame id, which is
// the identity the boundary hands out; events of a frame that was detached
// are dropped here, so nothing downstream sees a frame come back to life.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "browser/cdp/Connection.h"

namespace browser::cdp {

class FrameEvents {
 public:
  std::function<void(const std::string& frameId, const std::string& url)> onNavigateComplete;
  std::function<void(const std::string& frameId, const std::string& url)> onDocumentComplete;
  std::function<void(std::int32_t progress, std::int32_t progressMax)> onProgress;

  // Forgets every frame and request: the page is replaced by another.
  void Clear();
  // The top frame as it is before any event is seen.
  void SetTopFrame(const std::string& frameId, const std::string& url);
  [[nodiscard]] const std::string& topFrameId() const { return topFrameId_; }
  [[nodiscard]] std::string UrlOf(const std::string& frameId) const;

  // One event of the page session; anything that is not about frames or
  // requests is ignored.
  void Handle(const std::string& method, const Json& params);

 private:
  void FrameNavigated(const Json& frame);
  void LifecycleEvent(const Json& params);
  void FrameDetached(const Json& params);
  void RequestStarted(const Json& params);
  void RequestEnded(const Json& params);
  void ReportProgress();

  std::string topFrameId_;
  // Live frames and their last address. A detached frame leaves it, which is
  // what drops its late events.
  std::unordered_map<std::string, std::string> urls_;
  // Requests of the current top-level navigation: id -> finished.
  std::unordered_map<std::string, bool> requests_;
  std::int32_t finished_ = 0;
};

}  // namespace browser::cdp
