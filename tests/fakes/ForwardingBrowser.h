// A browser control that hands every call on to another one: the base of the
// wrappers that tests and benchmarks put around the real control to change
// one call (time it, or kill the browser in the middle of it). The inner
// control's events are left as they are.
#pragma once

#include "browser/WebBrowser.h"

namespace fakes {

class ForwardingBrowser : public browser::WebBrowser {
 public:
  explicit ForwardingBrowser(browser::WebBrowser& inner) : inner_(inner) {}

  bool Navigate(const std::string& url) override { return inner_.Navigate(url); }
  std::optional<int> ReadyState() override { return inner_.ReadyState(); }
  browser::Ref<browser::Node> Document() override { return inner_.Document(); }
  int Width() const override { return inner_.Width(); }
  int Height() const override { return inner_.Height(); }
  void SetSize(int width, int height) override { inner_.SetSize(width, height); }
  std::optional<browser::RgbImage> CapturePixels() override { return inner_.CapturePixels(); }

 private:
  browser::WebBrowser& inner_;
};

}  // namespace fakes
