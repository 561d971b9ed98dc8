// What reading a 200-row result page costs through the browser binding:
// the harvest's whole walk (every table, row and cell, with each cell's
// markup) against the floor of one evaluation that returns every cell's
// markup, and a bare round trip for scale.
#include <benchmark/benchmark.h>

#include <chrono>
#include <iostream>
#include <memory>

#include "actions/TableWalk.h"
#include "browser/cdp/CdpBrowser.h"
#include "browser/cdp/RunLoop.h"
#include "tests/e2e/cdp_test_site.h"

namespace {

using namespace browser;
using namespace browser::cdp;
using actions::TableWalkEnd;

constexpr int kRows = 200;

struct Bench {
  browser::cdp::testing::TestSite site;
  std::unique_ptr<CdpBrowser> browser;

  Bench() {
    auto started = CdpBrowser::Launch({});
    if (!started.browser) {
      std::cerr << started.error << '\n';
      return;
    }
    browser = std::move(started.browser);
    bool loaded = false;
    browser->OnDocumentComplete = [&](const std::string&, const std::string& url) {
      loaded = loaded || url.find("/table") != std::string::npos;
    };
    browser->Navigate(site.Url("/table?rows=" + std::to_string(kRows)));
    RunUntil(
        *browser, [&] { return loaded; }, std::chrono::seconds(20));
    browser->OnDocumentComplete = nullptr;
  }
};

Bench& Shared() {
  static Bench bench;
  return bench;
}

void ReportRoundTrips(benchmark::State& state, std::uint64_t before, CdpBrowser& browser) {
  state.counters["round_trips"] =
      benchmark::Counter(static_cast<double>(browser.connection().roundTrips() - before),
                         benchmark::Counter::kAvgIterations);
}

// Reads each cell's markup, as the harvest does, and counts the cells.
class CellMarkup final : public actions::TableVisitor {
 public:
  actions::WalkControl Cell(Ref<Element>& cell) override {
    benchmark::DoNotOptimize(cell->get_innerHTML());
    ++cells;
    return actions::WalkControl::Continue;
  }
  std::size_t cells = 0;
};

// The harvest's walk: all elements, the SELECTs and TABLEs among them, every
// row of every table and the markup of every cell. A document handle keeps
// its last reading while the page has not changed, so "fresh" takes a new
// handle each time (its own look-up is not timed) and "again" reads one
// handle over and over, as the search for "다음" does after the harvest.
void WalkTables(benchmark::State& state, bool fresh) {
  auto& b = Shared();
  if (!b.browser) return state.SkipWithError("no browser");
  Ref<Document> document = b.browser->Document()->QueryDocument();
  std::uint64_t trips = 0;
  std::size_t cells = 0;
  for (auto _ : state) {
    if (fresh) document = b.browser->Document()->QueryDocument();
    const auto before = b.browser->connection().roundTrips();
    const auto start = std::chrono::steady_clock::now();
    auto all = document->get_all();
    auto selects = all->tags("SELECT");
    benchmark::DoNotOptimize(selects->item(0)->QuerySelect()->get_name());
    auto tables = all->tags("TABLE");
    CellMarkup markup;
    if (actions::WalkTables(*tables, markup) != TableWalkEnd::Finished)
      return state.SkipWithError("the walk failed");
    cells = markup.cells;
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    trips += b.browser->connection().roundTrips() - before;
  }
  state.counters["cells"] = static_cast<double>(cells);
  state.counters["round_trips"] =
      benchmark::Counter(static_cast<double>(trips), benchmark::Counter::kAvgIterations);
}
void BM_MaterializeAndWalkTables(benchmark::State& state) {
  WalkTables(state, true);
}
BENCHMARK(BM_MaterializeAndWalkTables)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_WalkTablesAgainUnchanged(benchmark::State& state) {
  WalkTables(state, false);
}
BENCHMARK(BM_WalkTablesAgainUnchanged)->UseManualTime()->Unit(benchmark::kMillisecond);

// The floor: one evaluation that hands back every cell's markup and nothing
// else.
void BM_FloorOneEvaluateOfAllCellMarkup(benchmark::State& state) {
  auto& b = Shared();
  if (!b.browser) return state.SkipWithError("no browser");
  const auto before = b.browser->connection().roundTrips();
  for (auto _ : state) {
    auto r = b.browser->page().Evaluate(
        "Array.from(document.querySelectorAll('td,th'), c => c.innerHTML"
        ".replace(/[\\uD800-\\uDFFF]/g, '\\uFFFD'))",
        true);
    benchmark::DoNotOptimize(r);
  }
  ReportRoundTrips(state, before, *b.browser);
}
BENCHMARK(BM_FloorOneEvaluateOfAllCellMarkup)->Unit(benchmark::kMillisecond);

// One round trip that does nothing: what any per-element call would cost.
void BM_BareRoundTrip(benchmark::State& state) {
  auto& b = Shared();
  if (!b.browser) return state.SkipWithError("no browser");
  for (auto _ : state) benchmark::DoNotOptimize(b.browser->page().Evaluate("1", true));
}
BENCHMARK(BM_BareRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
