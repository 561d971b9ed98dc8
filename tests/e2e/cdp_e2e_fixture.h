// A real headless Chromium per test, its events recorded in order, and the
// small loopback site of cdp_test_site.h.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "browser/cdp/CdpBrowser.h"
#include "browser/cdp/RunLoop.h"
#include "cdp_test_site.h"

namespace browser::cdp::testing {

using namespace std::chrono_literals;

struct Recorded {
  enum Kind { Navigated, Completed } kind;
  std::string frameId;
  std::string url;
  std::optional<int> readyState;  // read inside the handler of a completion
};

// The first element of `all` whose tag is `tag` and that satisfies `pick`.
template <class Pick>
Ref<Node> Find(const ElementCollection& all, const std::string& tag, Pick pick) {
  auto matching = all.tags(tag);
  for (std::int32_t i = 0; i < matching->get_length().value_or(0); ++i) {
    auto node = matching->item(i);
    if (node && pick(*node)) return node;
  }
  return nullptr;
}

class CdpE2ETest : public ::testing::Test {
 protected:
  void SetUp() override { Relaunch({}); }

  // Replaces the test's browser with one started with `options`.
  void Relaunch(const CdpBrowser::Options& options) {
    browser_.reset();
    auto started = CdpBrowser::Launch(options);
    ASSERT_TRUE(started.browser) << started.error;
    browser_ = std::move(started.browser);
    Watch(*browser_);
  }

  void Watch(CdpBrowser& b) {
    b.OnNavigateComplete2 = [this](const std::string& id, const std::string& url) {
      events_.push_back({Recorded::Navigated, id, url, std::nullopt});
    };
    b.OnDocumentComplete = [this, &b](const std::string& id, const std::string& url) {
      events_.push_back({Recorded::Completed, id, url, b.ReadyState()});
    };
    b.OnProgressChange = [this](std::int32_t p, std::int32_t max) {
      progress_.emplace_back(p, max);
    };
    b.OnBrowserFailed = [this](const std::string& message) { failures_.push_back(message); };
  }

  bool Run(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
    return RunUntil(*browser_, done, timeout);
  }

  // Index of the first completion of `frameId` at or after `from`, or -1.
  int CompletionOf(const std::string& frameId, std::size_t from = 0) const {
    for (std::size_t i = from; i < events_.size(); ++i) {
      if (events_[i].kind == Recorded::Completed && events_[i].frameId == frameId) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }

  // Navigates the top window and waits for the top document's completion.
  // Returns the top frame's id.
  std::string NavigateAndWait(const std::string& url) {
    events_.clear();
    progress_.clear();
    EXPECT_TRUE(browser_->Navigate(url));
    std::string top;
    const bool done = Run([&] {
      if (top.empty()) {
        for (const auto& e : events_) {
          if (e.kind == Recorded::Navigated && e.url == url) {
            top = e.frameId;
            break;
          }
        }
      }
      return !top.empty() && CompletionOf(top) >= 0;
    });
    EXPECT_TRUE(done) << "no completion of " << url;
    return top;
  }

  // A value of the top document's main world, for checking what the handles did.
  Json Evaluate(const std::string& expression) {
    const auto r = browser_->page().Evaluate(expression, true);
    return r ? r->value("value", Json()) : Json();
  }

  // The document shown in frame "main" of the top document, the way the
  // page-load tracker reaches it.
  Ref<Document> MainDocument() {
    auto top = browser_->Document();
    if (!top) return nullptr;
    auto document = top->QueryDocument();
    auto frames = document ? document->get_frames() : nullptr;
    auto item = frames ? frames->item("main") : nullptr;
    auto window = item ? item->QueryWindow() : nullptr;
    return window ? window->get_document() : nullptr;
  }

  // The frame id the last navigation gave the document at `path`.
  std::string FrameShowing(const std::string& path) const {
    for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
      if (it->kind == Recorded::Navigated && it->url == site_.Url(path)) return it->frameId;
    }
    return {};
  }

  // Polls the page until `expression` is true or the time is up. Each look is
  // one round trip; events that arrive meanwhile are dispatched.
  bool EventuallyTrue(const std::string& expression, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Evaluate(expression) == true) return true;
      Run([] { return false; }, 50ms);
    }
    return false;
  }

  TestSite site_;
  std::unique_ptr<CdpBrowser> browser_;
  std::vector<Recorded> events_;
  std::vector<std::pair<std::int32_t, std::int32_t>> progress_;
  std::vector<std::string> failures_;
};

}  // namespace browser::cdp::testing
