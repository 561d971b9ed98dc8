// The text rules of the harvest on the cells a result page gives, and on one
// cell of a megabyte with thousands of tags, where a rescan of the whole text
// per removed tag would show as a collapse of the byte rate.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "harvest/CellText.h"
#include "tests/fakes/ReferenceRemoveTag.h"
#include "util/Tutil.h"

namespace {

// Cells as the document model serializes a result row of the site.
const std::vector<std::string>& RealisticCells() {
  static const std::vector<std::string> cells = {
      "<input type=\"checkbox\" name=\"c1\" value=\"1\">",
      "1024",
      "<a href=\"javascript:view('1024');\" class=\"title\"><font color=\"#333333\">"
      "\xB2\xC9\xB3\xB2 \xB8\xB6\xC1\xF6\xB8\xB7\xC8\xB8 <b>HD</b></font></a>",
      "1,234&nbsp;KB",
      "<img src=\"img/icon_file.gif\" border=\"0\">",
      "<span class=\"date\">2009-04-04</span>",
      "<b>42</b>",
      "&nbsp;",
  };
  return cells;
}

// About `size` bytes of markup with a tag every few dozen bytes, the stripped
// tags mixed with others, as a huge description cell might hold.
std::string LargeCell(size_t size) {
  const char* pieces[] = {"<B>bold</B> ",    "<BR>",
                          "text text text ", "<FONT SIZE=2>",
                          "</FONT>",         "<A HREF=\"x.jsp?id=1\">link</A>",
                          "<SPAN>s</SPAN>",  "<P>para</P>",
                          "1,234&NBSP;KB ",  "<DIV>d</DIV>",
                          "<IMG SRC=i.gif>", "<STRONG>!</STRONG>"};
  std::mt19937 random(1);
  std::string cell;
  while (cell.size() < size) cell += pieces[random() % std::size(pieces)];
  return cell;
}

// Sizes four times apart: a linear rule takes four times as long at each
// step, so time(1 MiB) / time(64 KiB) should stay close to 16.
void CellSizes(benchmark::internal::Benchmark* b) {
  for (int64_t size : {64 << 10, 256 << 10, 1 << 20, 4 << 20}) b->Arg(size);
}

void BM_CleanCellText_RealisticCells(benchmark::State& state) {
  int64_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& cell : RealisticCells()) {
      benchmark::DoNotOptimize(CleanCellText(cell));
      bytes += static_cast<int64_t>(cell.size());
    }
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_CleanCellText_RealisticCells);

void BM_CleanCellText_LargeCell(benchmark::State& state) {
  const std::string cell = LargeCell(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(CleanCellText(cell));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(cell.size()));
}
BENCHMARK(BM_CleanCellText_LargeCell)->Apply(CellSizes)->Unit(benchmark::kMillisecond);

void BM_RemoveTag_LargeCell(benchmark::State& state) {
  const std::string cell = LargeCell(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(RemoveTag(cell, "B"));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(cell.size()));
}
BENCHMARK(BM_RemoveTag_LargeCell)->Apply(CellSizes)->Unit(benchmark::kMillisecond);

void BM_RemoveTag_Naive_LargeCell(benchmark::State& state) {
  const std::string cell = LargeCell(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(fakes::ReferenceRemoveTag(cell, "B"));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(cell.size()));
}
BENCHMARK(BM_RemoveTag_Naive_LargeCell)
    ->Arg(64 << 10)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);

// All opening tags first, all closing tags at the end: every pass's closing
// tag lies a whole text away from its opening tag.
void BM_RemoveTag_OpeningsThenClosings(benchmark::State& state) {
  std::string cell;
  while (cell.size() < static_cast<size_t>(state.range(0)) / 2) cell += "<B>x";
  while (cell.size() < static_cast<size_t>(state.range(0))) cell += "</B>";
  for (auto _ : state) benchmark::DoNotOptimize(RemoveTag(cell, "B"));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(cell.size()));
}
BENCHMARK(BM_RemoveTag_OpeningsThenClosings)->Apply(CellSizes)->Unit(benchmark::kMillisecond);

void BM_RemoveTag_NoTag(benchmark::State& state) {
  const std::string cell = "1,234&NBSP;KB \xB2\xC9\xB3\xB2 TITLE OF THE FILE";
  for (auto _ : state) benchmark::DoNotOptimize(RemoveTag(cell, "STRONG"));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(cell.size()));
}
BENCHMARK(BM_RemoveTag_NoTag);

void BM_GetField_RowText(benchmark::State& state) {
  const std::string row =
      "1024,\xB2\xC9\xB3\xB2 \xB8\xB6\xC1\xF6\xB8\xB7\xC8\xB8 HD,1234 KB,2009-04-04,";
  int field = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(GetField(row, field));
    field = (field + 1) % 5;
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(row.size()));
}
BENCHMARK(BM_GetField_RowText);

void BM_IsIntegerText(benchmark::State& state) {
  const std::string texts[] = {"1024", " 42", "$FFFFFFFF", "2147483648", "TITLE", "-17", "1.5"};
  int64_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& t : texts) {
      benchmark::DoNotOptimize(IsIntegerText(t));
      bytes += static_cast<int64_t>(t.size());
    }
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_IsIntegerText);

}  // namespace
