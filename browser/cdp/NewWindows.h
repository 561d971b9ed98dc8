// How our page's requests for a new window reach the control's new-window
// event, with no window ever made for them.
//
// A pop-up that exists, even paused for a moment, can hold up its opener's
// page for good: one of the same site shares its opener's renderer. So no
// pop-up is let come into being:
// - the headless shell we start refuses every new window itself (it runs
//   with --block-new-web-contents; see Launcher.h) and tells the opener's
//   page session of each one (Page.windowOpen);
// - any other browser (a Chromium lent by a Selenium Grid or a ChromeDriver,
//   one at an endpoint) gets js/refuse_new_windows.js in every new document
//   of every frame of our page, which refuses in the page and reports each
//   request through a DevTools binding (Runtime.bindingCalled).
// What slips past is left to the pop-up gate (PopupGate.h).
#pragma once

#include <optional>
#include <string>

#include "browser/cdp/Connection.h"
#include "browser/cdp/PageChannel.h"

namespace browser::cdp {

class NewWindowRequests {
 public:
  // Sets a new page up; `browserRefuses`: the browser refuses new windows
  // itself.
  std::optional<CdpError> Setup(PageChannel& page, bool browserRefuses);
  // The address a new window was asked for, when `event` (of the page's
  // session) is such a request.
  [[nodiscard]] std::optional<std::string> Requested(const Event& event) const;

 private:
  bool browserRefuses_ = false;
  std::string binding_;
};

}  // namespace browser::cdp
