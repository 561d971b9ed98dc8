// The browser control as the automation sees it: navigation, the ready state,
// the top-level document, the browser area's size and pixels, and four events.
//
// Events are delivered one at a time from the application's event loop, never
// from inside a call the automation made, so no handler runs in the middle of
// another. A handler must not let an exception escape into the control: the
// control catches and reports any that does (see SetErrorSink).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "browser/Dom.h"

namespace browser {

// Identity of one browser object, the top-level one or a frame's. Two events
// come from the same object exactly when their ids are equal.
using BrowserObjectId = std::string;

inline constexpr int kReadyStateLoading = 1;
inline constexpr int kReadyStateInteractive = 3;
inline constexpr int kReadyStateComplete = 4;

// 24-bit RGB pixels, rows top to bottom, no padding.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 3 bytes
};

class WebBrowser {
 public:
  virtual ~WebBrowser() = default;
  WebBrowser() = default;
  WebBrowser(const WebBrowser&) = delete;
  WebBrowser& operator=(const WebBrowser&) = delete;

  // Navigates the top-level window; returns at once. The load is reported
  // later through the events. The result is informative only.
  virtual bool Navigate(const std::string& url) = 0;

  // READYSTATE of the top-level page (4 once it and its frames have loaded).
  [[nodiscard]] virtual std::optional<int> ReadyState() = 0;

  // The top-level document, as an untyped reference.
  [[nodiscard]] virtual Ref<Node> Document() = 0;

  // The browser area in pixels.
  [[nodiscard]] virtual int Width() const = 0;
  [[nodiscard]] virtual int Height() const = 0;
  virtual void SetSize(int width, int height) = 0;

  // The browser area as displayed, at its current size. Empty when the
  // pixels cannot be read.
  [[nodiscard]] virtual std::optional<RgbImage> CapturePixels() = 0;

  // OnNavigateComplete2(pDisp, URL)
  std::function<void(const BrowserObjectId&, const std::string& url)> OnNavigateComplete2;
  // OnDocumentComplete(pDisp, URL)
  std::function<void(const BrowserObjectId&, const std::string& url)> OnDocumentComplete;
  // OnNewWindow2(ppDisp, Cancel): setting cancel keeps the window from opening.
  std::function<void(bool& cancel)> OnNewWindow2;
  // OnProgressChange(Progress, ProgressMax)
  std::function<void(std::int32_t progress, std::int32_t progressMax)> OnProgressChange;
  // The browser itself failed (it died, or stopped answering). Reported once
  // per failure, with a text for the operator; every later call fails until a
  // new browser is started.
  std::function<void(const std::string& message)> OnBrowserFailed;
};

}  // namespace browser
