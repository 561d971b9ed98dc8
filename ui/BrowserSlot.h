// The window's browser control as the automation holds it for the window's
// whole life: it stands for whichever browser is running. The browser starts
// after the window is laid out, may fail to start, and may die and be
// replaced; the automation's handlers stay bound to this one object.
//
// Without a browser every call fails the way a failed control call does, so
// the handlers end their action silently, as they do on any failed call.
#pragma once

#include "browser/WebBrowser.h"

namespace ui {

class BrowserSlot final : public browser::WebBrowser {
 public:
  BrowserSlot() = default;
  ~BrowserSlot() override { Detach(); }

  // Forwards calls to `browser` and its events to this object's handlers.
  void Attach(browser::WebBrowser& browser);
  // Unbinds the current browser (before it is destroyed).
  void Detach();
  bool attached() const { return browser_ != nullptr; }

  bool Navigate(const std::string& url) override;
  [[nodiscard]] std::optional<int> ReadyState() override;
  [[nodiscard]] browser::Ref<browser::Node> Document() override;
  [[nodiscard]] int Width() const override;
  [[nodiscard]] int Height() const override;
  // Remembered without a browser; the next one starts at this size.
  void SetSize(int width, int height) override;
  [[nodiscard]] std::optional<browser::RgbImage> CapturePixels() override;

  // Called after the handler of each completed document, whoever handles it,
  // with the document's address.
  std::function<void(const std::string& url)> afterDocumentComplete;

 private:
  browser::WebBrowser* browser_ = nullptr;
  int width_ = 530;
  int height_ = 634;
};

}  // namespace ui
