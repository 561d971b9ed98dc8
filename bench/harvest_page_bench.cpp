// The harvest of one result page of the demo site in headless Chromium, as
// the run does it: TForm1::btnResultSaveClick on the document of the frame
// "main", after a real login. Its snapshots are timed and counted on their
// own and taken out, so that the figure is the document work (and the
// appends to Result.txt). Next to it, on the same page: the floor, one
// evaluation that returns every cell's markup.
//
// The pages are the last ones of the empty-keyword search, so the harvest
// finds no "다음" cell and the page stays put from one run to the next.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "actions/TableWalk.h"
#include "browser/BrowserHost.h"
#include "browser/cdp/CdpBrowser.h"
#include "browser/cdp/ChromiumHost.h"
#include "browser/cdp/RunLoop.h"
#include "site/DemoSite.h"
#include "tests/fakes/ForwardingBrowser.h"
#include "form/Tmain.h"

namespace {

using Clock = std::chrono::steady_clock;

// The size of the demo catalogue here and in scripts/bench.sh, so that the
// peer reads the very pages the harvest reads.
constexpr int kCatalogueItems = 2400;
using browser::cdp::CdpBrowser;

class NullLog : public ui::LogPane {
 public:
  void Add(const std::string&) override {}
};
class NullProgress : public ui::ProgressBar {
 public:
  void SetMax(int) override {}
  void SetPosition(int) override {}
};
class IdleTimer : public ui::Timer {
 public:
  int Interval() const override { return interval_; }
  void SetInterval(int ms) override { interval_ = ms; }
  bool Enabled() const override { return false; }
  void SetEnabled(bool) override {}

 private:
  int interval_ = 0;
};
class Keyword : public ui::TextBox {
 public:
  std::string Text() const override { return "bench"; }
};
class DroppedMessages : public ui::MessageQueue {
 public:
  void PostMessage(unsigned) override {}
};
class CountedErrors : public ui::ErrorDisplay {
 public:
  void ShowError(const std::string& text) override {
    std::cerr << "harvest error: " << text << '\n';
    ++count;
  }
  int count = 0;
};

// The browser as the form sees it, with the time and round trips of every
// screen capture kept aside: the capture is the snapshot's share that waits on
// the browser, and it varies far more than the harvest itself.
class TimedCapture : public fakes::ForwardingBrowser {
 public:
  TimedCapture(browser::WebBrowser& inner, browser::BrowserHost& host)
      : ForwardingBrowser(inner), host_(host) {}
  std::optional<browser::RgbImage> CapturePixels() override {
    const auto trips = host_.RoundTrips();
    const auto start = Clock::now();
    auto image = ForwardingBrowser::CapturePixels();
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    roundTrips += host_.RoundTrips() - trips;
    return image;
  }
  double seconds = 0;
  unsigned long long roundTrips = 0;

 private:
  browser::BrowserHost& host_;
};

// A folder of its own for Result.txt, the file log and the snapshots; the
// process works in it while the benchmarks run and it is removed at the end.
class WorkDir {
 public:
  WorkDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "harvest-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
    std::filesystem::create_directory(path_ / "shots");
  }
  ~WorkDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_, previous_;
};

struct Bench {
  WorkDir work;
  std::unique_ptr<site::DemoSite> site;
  std::unique_ptr<browser::BrowserHost> host;
  CdpBrowser* browser = nullptr;
  std::string error;

  Bench() {
    auto [user, password] = site::DemoSite::GenerateAccount();
    site::DemoSiteOptions options;
    options.userId = user;
    options.password = password;
    options.items = kCatalogueItems;
    site = std::make_unique<site::DemoSite>(options);
    if (!site->Start()) {
      error = site->error();
      return;
    }
    host = browser::cdp::StartChromium(browser::BrowserRequest{}, error);
    if (!host) return;
    browser = dynamic_cast<CdpBrowser*>(&host->Browser());
    if (browser == nullptr) {
      error = "not the Chromium binding";
      return;
    }
    browser->Navigate(site->rootUrl());
    if (!WaitFor("document.readyState == 'complete' && !!window.frames['main']")) return;
    // The login form's own request, made from the page so that the browser
    // keeps the session cookie.
    const std::string body = "userid=" + user + "&passwd=" + password;
    browser->page().Evaluate(
        "(() => { const x = new XMLHttpRequest(); x.open('POST', '/login.jsp', false);"
        "x.setRequestHeader('Content-Type', 'application/x-www-form-urlencoded');"
        "x.send('" +
            body + "'); return x.status; })()",
        true);
    browser->Navigate(site->rootUrl());
    WaitFor(
        "document.readyState == 'complete' && !!window.frames['main'] && "
        "!!window.frames['main'].document.forms['srchForm']");
  }

  // Pumps the browser's events until the expression holds in the top page.
  bool WaitFor(const std::string& expression) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
      browser::cdp::RunUntil(
          *browser, [] { return false; }, std::chrono::milliseconds(20));
      auto r = browser->page().Evaluate(
          "(() => { try { return " + expression + "; } catch (e) { return false; } })()", true);
      if (r && r->value("value", false)) return true;
    }
    error = "timed out waiting for: " + expression;
    return false;
  }

  // The last page of the empty-keyword search at `rows` rows a page, in the
  // frame "main".
  bool LoadLastPage(int rows) {
    const int start = static_cast<int>(site->catalogue().items().size()) - rows;
    const std::string query = "start=" + std::to_string(start) + "&rc=" + std::to_string(rows);
    browser->page().Evaluate(
        "window.frames['main'].location.href = '/zorvik/search.jsp?qry=&" + query + "'", true);
    return WaitFor("window.frames['main'].location.href.endsWith('" + query +
                   "') && window.frames['main'].document.readyState == 'complete'");
  }

  void DrainEvents() {
    while (host->HasQueuedEvents()) host->DispatchOneEvent();
  }
};

Bench& Shared() {
  static Bench bench;
  return bench;
}

// The main frame's document, resolved the way the page-load tracker does.
browser::Ref<browser::Document> MainDocument(browser::WebBrowser& web) {
  browser::Ref<browser::Node> top = web.Document();
  if (!top) return {};
  browser::Ref<browser::Document> topDoc = top->QueryDocument();
  if (!topDoc) return {};
  browser::Ref<browser::FramesCollection> frames = topDoc->get_frames();
  if (!frames) return {};
  browser::Ref<browser::Node> item = frames->item("main");
  if (!item) return {};
  browser::Ref<browser::Window> window = item->QueryWindow();
  return window ? window->get_document() : browser::Ref<browser::Document>{};
}

// One evaluation that returns every cell's markup of the frame "main".
constexpr const char* kFloorExpression =
    "Array.from(window.frames['main'].document.querySelectorAll('td,th'), c => c.innerHTML)";

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Every measurement here: pages of 20 and of 200 rows, 30 single runs each
// so that the median speaks for a machine shared with others, in
// milliseconds, the aggregates only.
void TwoPageSizes(benchmark::internal::Benchmark* b) {
  b->Arg(20)->Arg(200)->Iterations(1)->Repetitions(30)->ReportAggregatesOnly(true)->Unit(
      benchmark::kMillisecond);
}

void BM_HarvestPage(benchmark::State& state) {
  Bench& b = Shared();
  const int rows = static_cast<int>(state.range(0));
  if (!b.browser || !b.error.empty() || !b.LoadLastPage(rows))
    return state.SkipWithError(b.error.c_str());

  NullLog log;
  NullProgress progress;
  IdleTimer timer;
  Keyword keyword;
  DroppedMessages messages;
  CountedErrors errors;
  TimedCapture web(b.host->Browser(), *b.host);
  TForm1 form(TForm1::Components{web, log, progress, timer, keyword, messages, errors},
              Settings{b.site->rootUrl(), "", "", 0},
              SnapshotOptions{b.work.path() / "shots", nullptr});
  double harvestTrips = 0, snapshotTrips = 0, snapshotSeconds = 0;
  int saved = 0;
  for (auto _ : state) {
    form.pMainDoc = MainDocument(web);
    const int rowsBefore = form.stats().rowsSaved;
    const int shotsBefore = form.stats().snapshots;
    web.seconds = 0;
    web.roundTrips = 0;
    const auto trips0 = b.host->RoundTrips();
    const auto t0 = Clock::now();
    form.Guarded([&] { form.btnResultSaveClick(); });
    const auto t1 = Clock::now();
    const auto trips1 = b.host->RoundTrips();
    const double captureSeconds = web.seconds;
    const auto captureTrips = web.roundTrips;
    const int shots = form.stats().snapshots - shotsBefore;
    saved = form.stats().rowsSaved - rowsBefore;

    // One snapshot on its own, for the rest of each of the harvest's (the
    // encoding and the file), which waits on nothing.
    web.seconds = 0;
    web.roundTrips = 0;
    const auto t2 = Clock::now();
    form.Guarded([&] { form.SaveScreenShot(); });
    const auto t3 = Clock::now();
    const auto trips2 = b.host->RoundTrips();
    const double restSeconds = Seconds(t3 - t2) - web.seconds;
    const double restTrips = static_cast<double>(trips2 - trips1 - web.roundTrips);

    snapshotSeconds = Seconds(t3 - t2);
    snapshotTrips = static_cast<double>(trips2 - trips1);
    harvestTrips = static_cast<double>(trips1 - trips0 - captureTrips) - shots * restTrips;
    const double harvestSeconds = Seconds(t1 - t0) - captureSeconds - shots * restSeconds;
    state.SetIterationTime(harvestSeconds);

    // The floor right after, in the same conditions: on a shared machine the
    // load moves between one batch of repetitions and the next, so the ratio
    // is taken repetition by repetition.
    const auto t4 = Clock::now();
    benchmark::DoNotOptimize(b.browser->page().Evaluate(kFloorExpression, true));
    const double floorSeconds = Seconds(Clock::now() - t4);
    state.counters["floor_ms"] = floorSeconds * 1e3;
    state.counters["per_floor"] = harvestSeconds / floorSeconds;
    form.pMainDoc.reset();
    b.DrainEvents();
  }
  if (errors.count > 0 || saved != rows) {
    state.SkipWithError(
        ("saved " + std::to_string(saved) + " rows of " + std::to_string(rows)).c_str());
  }
  state.counters["rows"] = saved;
  state.counters["round_trips"] = harvestTrips;
  state.counters["snapshot_round_trips"] = snapshotTrips;
  state.counters["snapshot_ms"] = snapshotSeconds * 1e3;
}
BENCHMARK(BM_HarvestPage)->Apply(TwoPageSizes)->UseManualTime();

// Reads each cell's markup, as the harvest does, and nothing else.
class CellMarkup final : public actions::TableVisitor {
 public:
  actions::WalkControl Cell(browser::Ref<browser::Element>& cell) override {
    benchmark::DoNotOptimize(cell->get_innerHTML());
    return actions::WalkControl::Continue;
  }
};

// The binding's share of the harvest: the same walk over every table, row
// and cell with each cell's markup, without the cell rules or the file.
void BM_HarvestWalkOnly(benchmark::State& state) {
  Bench& b = Shared();
  const int rows = static_cast<int>(state.range(0));
  if (!b.browser || !b.error.empty() || !b.LoadLastPage(rows))
    return state.SkipWithError(b.error.c_str());
  double trips = 0;
  for (auto _ : state) {
    const auto before = b.host->RoundTrips();
    browser::Ref<browser::Document> document = MainDocument(b.host->Browser());
    if (!document) return state.SkipWithError("no main document");
    auto all = document->get_all();
    auto tables = all ? all->tags("TABLE") : nullptr;
    CellMarkup markup;
    if (!tables || actions::WalkTables(*tables, markup) != actions::TableWalkEnd::Finished)
      return state.SkipWithError("the walk failed");
    trips = static_cast<double>(b.host->RoundTrips() - before);
  }
  state.counters["round_trips"] = trips;
}
BENCHMARK(BM_HarvestWalkOnly)->Apply(TwoPageSizes);

// The floor on the same page: one call that returns every cell's markup.
void BM_HarvestFloor(benchmark::State& state) {
  Bench& b = Shared();
  const int rows = static_cast<int>(state.range(0));
  if (!b.browser || !b.error.empty() || !b.LoadLastPage(rows))
    return state.SkipWithError(b.error.c_str());
  std::size_t cells = 0;
  double trips = 0;
  for (auto _ : state) {
    const auto before = b.host->RoundTrips();
    auto r = b.browser->page().Evaluate(kFloorExpression, true);
    trips = static_cast<double>(b.host->RoundTrips() - before);
    cells = r && r->contains("value") ? (*r)["value"].size() : 0;
    benchmark::DoNotOptimize(r);
  }
  if (cells < static_cast<std::size_t>(rows) * 5) state.SkipWithError("the page lacks its cells");
  state.counters["cells"] = static_cast<double>(cells);
  state.counters["round_trips"] = trips;
}
BENCHMARK(BM_HarvestFloor)->Apply(TwoPageSizes);

}  // namespace
