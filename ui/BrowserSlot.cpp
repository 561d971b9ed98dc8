/*
 * Relays calls to whichever browser is attached, and that browser's events back to the handlers
 * set on this object. The browser is not owned: Attach installs callbacks that capture this slot,
 * and Detach must clear them while the browser is still alive. With none attached, calls return a
 * failure value, except that the size is answered from the remembered one.
 */
#include "ui/BrowserSlot.h"

namespace ui {

void BrowserSlot::Attach(browser::WebBrowser& browser) {
  // Unhooks the previous browser first, or its events would keep arriving here beside the new
  // one's.
  Detach();
  browser_ = &browser;
  // The handlers are looked up at each event, so that they may be bound or
  // changed after the browser was attached.
  browser.OnNavigateComplete2 = [this](const browser::BrowserObjectId& id, const std::string& url) {
    if (OnNavigateComplete2) OnNavigateComplete2(id, url);
  };
  browser.OnDocumentComplete = [this](const browser::BrowserObjectId& id, const std::string& url) {
    if (OnDocumentComplete) OnDocumentComplete(id, url);
    // Runs even when OnDocumentComplete is unset.
    if (afterDocumentComplete) afterDocumentComplete(url);
  };
  browser.OnNewWindow2 = [this](bool& cancel) {
    // The flag is passed by reference, so the handler's answer reaches the browser; without a
    // handler it stays as the browser set it.
    if (OnNewWindow2) OnNewWindow2(cancel);
  };
  browser.OnProgressChange = [this](std::int32_t progress, std::int32_t max) {
    if (OnProgressChange) OnProgressChange(progress, max);
  };
  browser.OnBrowserFailed = [this](const std::string& message) {
    if (OnBrowserFailed) OnBrowserFailed(message);
  };
}

void BrowserSlot::Detach() {
  if (!browser_) return;
  browser_->OnNavigateComplete2 = nullptr;
  browser_->OnDocumentComplete = nullptr;
  browser_->OnNewWindow2 = nullptr;
  browser_->OnProgressChange = nullptr;
  browser_->OnBrowserFailed = nullptr;
  browser_ = nullptr;
}

bool BrowserSlot::Navigate(const std::string& url) {
  return browser_ && browser_->Navigate(url);
}

std::optional<int> BrowserSlot::ReadyState() {
  if (!browser_) return std::nullopt;
  return browser_->ReadyState();
}

browser::Ref<browser::Node> BrowserSlot::Document() {
  if (!browser_) return nullptr;
  return browser_->Document();
}

int BrowserSlot::Width() const {
  return browser_ ? browser_->Width() : width_;
}

int BrowserSlot::Height() const {
  return browser_ ? browser_->Height() : height_;
}

void BrowserSlot::SetSize(int width, int height) {
  // Stored even while a browser is attached, so that after Detach Width and Height still give the
  // last size asked for.
  width_ = width;
  height_ = height;
  if (browser_) browser_->SetSize(width, height);
}

std::optional<browser::RgbImage> BrowserSlot::CapturePixels() {
  if (!browser_) return std::nullopt;
  return browser_->CapturePixels();
}

}  // namespace ui
