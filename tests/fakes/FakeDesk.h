// The rest of the test double: a scripted browser control, the window's
// components, and an event loop whose clock the test drives. FakeDesk wires
// them to a TForm1 so that a test reads like the operator's session.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "fakes/FakeDom.h"
#include "form/Tmain.h"

namespace fakes {

class FakeWebBrowser : public browser::WebBrowser {
 public:
  bool Navigate(const std::string& url) override {
    navigations.push_back(url);
    return true;
  }
  std::optional<int> ReadyState() override { return readyState; }
  browser::Ref<browser::Node> Document() override {
    documentReads++;
    return topDocument ? topDocument->NodeRef() : nullptr;
  }
  int Width() const override { return width; }
  int Height() const override { return height; }
  void SetSize(int w, int h) override {
    width = w;
    height = h;
  }
  // One flat picture of the area's size, in a shade of its own for each
  // capture, so that a snapshot file tells which capture it holds; none for
  // the capture numbered failCapture.
  std::optional<browser::RgbImage> CapturePixels() override;
  static browser::RgbImage CaptureNumber(int n, int width, int height);

  std::vector<std::string> navigations;
  int captures = 0;
  int failCapture = 0;
  std::optional<int> readyState = browser::kReadyStateComplete;
  std::shared_ptr<FakeDocument> topDocument;
  int documentReads = 0;
  int width = 530, height = 634;
};

class FakeLogPane : public ui::LogPane {
 public:
  void Add(const std::string& line) override { lines.push_back(line); }
  std::vector<std::string> lines{"mmURL"};
};

class FakeProgressBar : public ui::ProgressBar {
 public:
  void SetMax(int m) override { journal.push_back("max " + std::to_string(m)); }
  void SetPosition(int p) override { journal.push_back("pos " + std::to_string(p)); }
  std::vector<std::string> journal;
};

class FakeTextBox : public ui::TextBox {
 public:
  std::string Text() const override { return text; }
  std::string text;
};

class FakeErrorDisplay : public ui::ErrorDisplay {
 public:
  void ShowError(const std::string& t) override { shown.push_back(t); }
  std::vector<std::string> shown;
};

// A message queue and a timer on one manual clock. Nothing happens until the
// test runs the loop.
class FakeLoop : public ui::MessageQueue {
 public:
  class Timer : public ui::Timer {
   public:
    explicit Timer(FakeLoop& loop) : loop_(loop) {}
    int Interval() const override { return interval_; }
    void SetInterval(int ms) override;
    bool Enabled() const override { return enabled_; }
    void SetEnabled(bool on) override;
    long long dueAt() const { return dueAt_; }
    // Until the next tick; -1 while switched off.
    int RemainingMs() const { return enabled_ ? static_cast<int>(dueAt_ - loop_.now) : -1; }
    void Rearm() {
      if (enabled_ && dueAt_ <= loop_.now) dueAt_ = loop_.now + interval_;
    }

   private:
    FakeLoop& loop_;
    int interval_ = 1000;
    bool enabled_ = false;
    long long dueAt_ = 0;
  };

  void PostMessage(unsigned message) override { queue.push_back(message); }

  // Delivers every queued message (and those they post), one at a time.
  void DrainMessages();
  // Moves the clock on by `ms`, delivering messages and timer ticks in order.
  void Advance(long long ms);

  std::function<void(unsigned)> deliver;
  std::deque<unsigned> queue;
  Timer timer{*this};
  long long now = 0;
  int ticks = 0;
};

// Everything a TForm1 needs, with the test double behind each piece.
struct FakeDesk {
  explicit FakeDesk(Settings settings = DefaultSettings(),
                    std::filesystem::path snapshotRoot = std::filesystem::temp_directory_path());
  static Settings DefaultSettings();

  FakeWebBrowser browser;
  FakeLogPane pane;
  FakeProgressBar progress;
  FakeTextBox keyword;
  FakeErrorDisplay errors;
  FakeLoop loop;
  std::unique_ptr<TForm1> form;
};

}  // namespace fakes
