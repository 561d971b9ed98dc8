// A started browser as the programs see it: the control, its events for the
// loop, and whether a page is still loading (for telling when a run rests).
// The bindings implement it (browser/cdp/ChromiumHost.h for Chromium); the
// window and the unattended run start browsers through a BrowserFactory.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "browser/WebBrowser.h"

namespace browser {

// What an event loop needs of a binding to hand its events over one at a
// time: a descriptor to watch, a read that queues what arrived, the queue.
class BrowserEvents {
 public:
  virtual ~BrowserEvents() = default;
  virtual int ReadFd() const = 0;
  virtual void ReadAvailable() = 0;
  virtual bool HasQueuedEvents() const = 0;
  virtual bool DispatchOneEvent() = 0;
  // Hosts that read one shared connection (pages in contexts of their own in
  // one browser) name the same source and the same descriptor: a loop
  // watches it once for all of them, and reading it through any of them
  // queues each event for the host it belongs to.
  [[nodiscard]] virtual const void* EventSource() const { return this; }
};

// A page or frame load that the site failed: an HTTP error status, or a load
// that broke off (refused, reset, cut short).
struct DocumentFailure {
  std::string url{};
  std::string what{};  // "HTTP 500", "net::ERR_CONNECTION_REFUSED", ...
  // What a retry needs: the frame the document was loading into (the
  // browser object's id), how it was asked for, the HTTP status (0 when the
  // load broke off before one came) and the site's Retry-After, as sent.
  BrowserObjectId frameId{};
  std::string method{};  // "GET", "POST"; empty when not known
  int status = 0;
  std::string retryAfter{};
};

class BrowserHost : public BrowserEvents {
 public:
  virtual WebBrowser& Browser() = 0;
  // True while any frame is loading or a navigation is about to start.
  virtual bool IsLoading() const = 0;
  // The same for hosts that are pages of one browser: when it is lost, all
  // of them are.
  [[nodiscard]] virtual const void* BrowserIdentity() const { return EventSource(); }
  // Round trips made so far (for the summary and benchmarks).
  virtual unsigned long long RoundTrips() const = 0;
  // The binding's words on the last call that failed because the browser's
  // answer was larger than BrowserRequest::maxMessageBytes (how large it was
  // and the limit), once; nothing
  // when none has since the last time asked. Such a call fails alone: the
  // browser stays usable. A host that cannot tell keeps the default.
  virtual std::optional<std::string> TakeAnswerTooLarge() { return std::nullopt; }
  // A page or frame load that the site failed (an HTTP error status, a
  // refused or broken connection), from the loop, before the document's own
  // events; for telling the operator and trying again.
  std::function<void(const DocumentFailure&)> OnDocumentFailed;
  // Loads `url` into the frame `frameId` of the page (the top one or a child),
  // as following a link there would; false when it could not be asked for.
  virtual bool NavigateFrame(const BrowserObjectId& frameId, const std::string& url) {
    (void)frameId;
    (void)url;
    return false;
  }
  // Stops every load of the page, as the browser's stop button does.
  virtual void StopLoading() {}
  // Puts a fresh page (and, where the page had a browser context of its own
  // and `freshContext` asks for one, a fresh context) in place of the one
  // shown: a page that stays loading may have a renderer that hangs for
  // good, and a page asked for again in it would hang too. The page starts
  // empty, without the old one's cookies when its context is new; the
  // control keeps its handlers, and handles into the old page fail from now
  // on. False when the host cannot (then StopLoading is all there is) or
  // when its browser has failed (then OnBrowserFailed has told why).
  virtual bool RenewPage(bool freshContext) {
    (void)freshContext;
    return false;
  }
  // The moment by which the page now loading must have come (the run's page
  // time-out); none: no page is due. Until then, and after it, no call into
  // the page waits beyond it: a renderer held by a script that never ends
  // costs the page's time-out, not the binding's own call time-out. A
  // renewed page is due at no time until told. A host that cannot bound its
  // calls keeps the default.
  virtual void SetCallDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
    (void)deadline;
  }

  // --- for a window that shows the live page and lets the operator use it ---
  // Live frames of the browser area as encoded image bytes (JPEG or PNG), at
  // the area's size; an empty sink stops them. Frames arrive as browser
  // events, from the loop.
  virtual void SetFrameSink(std::function<void(const std::string& imageBytes)> sink) = 0;
  // Hands the sink a frame of the area as it is now, at once: a page that
  // nothing changes sends no frame of its own, not even after the area was
  // resized. A host without a sink, or that cannot, does nothing.
  virtual void RefreshFrame() {}
  // type: "mousePressed", "mouseReleased", "mouseMoved", "mouseWheel";
  // button: "none", "left", "middle", "right".
  virtual void MouseEvent(const std::string& type, int x, int y, const std::string& button,
                          int clickCount, int deltaX, int deltaY, int modifiers) = 0;
  // type: "keyDown", "keyUp", "char"; modifiers: Alt 1, Ctrl 2, Meta 4, Shift 8.
  virtual void KeyEvent(const std::string& type, const std::string& key, const std::string& code,
                        const std::string& text, int windowsKeyCode, int modifiers) = 0;
};

struct BrowserRequest {
  std::string browserPath;  // empty: the default
  int width = 530;
  int height = 634;
  // A browser that runs elsewhere (ws://… or http://host:port): connected to
  // instead of starting one; empty: start our own.
  std::string endpoint;
  // The largest message taken from the browser (--max-message-mb): a page
  // whose reading is larger fails its reading instead of taking the memory.
  std::size_t maxMessageBytes = std::size_t{64} << 20;
};

// Starts a browser; null with `error` set when it could not start.
using BrowserFactory =
    std::function<std::unique_ptr<BrowserHost>(const BrowserRequest&, std::string& error)>;

}  // namespace browser
