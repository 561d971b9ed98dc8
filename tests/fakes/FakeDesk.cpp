/*
 * Runs a form against scripted parts on a clock that the test moves. The FakeDesk constructor
 * builds the form from its own members and routes queued messages to it. Advance then alternates
 * between draining the queue and firing the timer, so a message posted by a tick is handled at
 * that tick's time.
 */
#include "fakes/FakeDesk.h"

namespace fakes {

std::optional<browser::RgbImage> FakeWebBrowser::CapturePixels() {
  if (++captures == failCapture) return std::nullopt;
  return CaptureNumber(captures, width, height);
}

browser::RgbImage FakeWebBrowser::CaptureNumber(int n, int width, int height) {
  browser::RgbImage image;
  image.width = width;
  image.height = height;
  // Captures 1 to 5 give 0x80, 0x98, 0xB0, 0xC8 and 0xE0; capture 6 starts again at 0x80.
  const auto shade = static_cast<std::uint8_t>(0x80 + 0x18 * ((n - 1) % 5));
  image.pixels.assign(static_cast<size_t>(width) * height * 3, shade);
  return image;
}

void FakeLoop::Timer::SetInterval(int ms) {
  // Setting the same interval leaves a running countdown alone; a new one restarts it from now.
  if (ms == interval_) return;
  interval_ = ms;
  if (enabled_) dueAt_ = loop_.now + interval_;
}

void FakeLoop::Timer::SetEnabled(bool on) {
  if (on == enabled_) return;
  enabled_ = on;
  if (on) dueAt_ = loop_.now + interval_;
}

void FakeLoop::DrainMessages() {
  while (!queue.empty()) {
    unsigned m = queue.front();
    queue.pop_front();
    if (deliver) deliver(m);
  }
}

void FakeLoop::Advance(long long ms) {
  const long long end = now + ms;
  DrainMessages();
  // Due at 1000 with interval 1000, Advance(2500) ticks at 1000 and 2000, then stops at 2500.
  while (timer.Enabled() && timer.dueAt() <= end) {
    now = timer.dueAt();
    ticks++;
    if (timer.OnTimer) timer.OnTimer();
    // A repeating window timer: unless the handler switched it off, the next
    // tick is due one interval later.
    timer.Rearm();
    DrainMessages();
  }
  now = end;
}

Settings FakeDesk::DefaultSettings() {
  Settings s;
  s.SiteRoot = kFakeSiteRoot;
  s.sUserId = "operator";
  s.sPasswd = "s3cret-PW";
  return s;
}

FakeDesk::FakeDesk(Settings settings, std::filesystem::path snapshotRoot) {
  keyword.text = "\xB2\xC9\xB3\xB2";  // "꽃남" in CP949
  SnapshotOptions snapshots;
  snapshots.root = std::move(snapshotRoot);
  snapshots.utcNow = [] {
    std::tm t{};
    t.tm_year = 109;
    t.tm_mon = 3;
    t.tm_mday = 4;
    return t;
  };
  form = std::make_unique<TForm1>(
      TForm1::Components{browser, pane, progress, loop.timer, keyword, loop, errors},
      std::move(settings), std::move(snapshots));
  // The form is looked up at delivery, so no message may be drained after form is reset.
  loop.deliver = [this](unsigned m) { form->DeliverMessage(m); };
}

}  // namespace fakes
