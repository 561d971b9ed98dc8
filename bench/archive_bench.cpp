// What the archive costs a run: the time to record one harvested page (its
// rows, its picture, the page's transaction made durable), for rows the
// archive has never seen and for rows it has, and the disk it takes per
// 100,000 rows of the demo site's catalogue.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "archive/KeywordArchive.h"
#include "harvest/SnapshotFile.h"
#include "site/Catalogue.h"
#include "util/Text.h"

namespace {

namespace fs = std::filesystem;

// A folder of its own in TMPDIR, removed afterwards: the disk the runs use.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "hv-archive-bench-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The lines a run writes for the demo catalogue, in the code page it writes.
const std::vector<std::string>& Lines() {
  static const std::vector<std::string> lines = [] {
    text::SetEncoding(text::Encoding::Cp949);
    const site::Catalogue catalogue(100000);
    std::vector<std::string> all;
    for (const site::Item& item : catalogue.items())
      all.push_back(text::ToAnsi(site::Catalogue::ExpectedResultLine(item)));
    return all;
  }();
  return lines;
}

// A picture of the viewport's size, as the harvest takes one per table.
fs::path Picture(const fs::path& folder) {
  browser::RgbImage image{530, 634, {}};
  image.pixels.assign(530 * 634 * 3, 0xEE);
  fs::create_directories(folder);
  return SaveJpeg(folder, "20090404003005.jpg", image);
}

struct Recorder {
  explicit Recorder(const fs::path& file)
      : run(std::make_shared<archive::RunArchive>(
            file,
            archive::RunIdentity{"http://127.0.0.1:8080/", file.parent_path(), {"bench"}, "{}"},
            said)),
        keyword(*run, said) {
    keyword.Start("bench", 0);
  }
  // One page of `rows` lines from `first` on, with its picture.
  void Page(int page, std::size_t first, int rows, const fs::path& picture) {
    const std::string url =
        "http://127.0.0.1:8080/zorvik/search.jsp?qry=%B2%C9%B3%B2&start=" + std::to_string(first) +
        "&rc=20";
    for (int i = 0; i < rows; ++i) {
      // Past the catalogue's end, a cell more keeps the rows new.
      const std::size_t at = first + static_cast<std::size_t>(i);
      std::string line = Lines()[at % Lines().size()];
      if (at >= Lines().size()) line += std::to_string(at / Lines().size()) + ",";
      keyword.Row(page, url, SavedRow{line, 2, page, i}, true);
    }
    std::tm taken{};
    keyword.Picture(page, 2, picture, taken);
    keyword.PageEnded(page);
  }
  std::ostringstream said;
  std::shared_ptr<archive::RunArchive> run;
  archive::KeywordArchive keyword;
};

// Rows never seen: each page inserts its rows' identities.
void BM_ArchivePage_NewRows(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  Scratch scratch;
  const fs::path picture = Picture(scratch.path() / "shots");
  Recorder recorder(scratch.path() / "runs.db");
  int page = 0;
  for (auto _ : state) {
    ++page;
    recorder.Page(page, static_cast<std::size_t>(page) * rows, rows, picture);
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(page) * rows, benchmark::Counter::kIsRate);
  if (!recorder.run->failure().empty()) state.SkipWithError(recorder.run->failure().c_str());
}
BENCHMARK(BM_ArchivePage_NewRows)->Arg(20)->Arg(200)->UseRealTime()->Unit(benchmark::kMillisecond);

// The nightly case: the same listing as the run before, every row known.
void BM_ArchivePage_SeenRows(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  Scratch scratch;
  const fs::path picture = Picture(scratch.path() / "shots");
  const fs::path file = scratch.path() / "runs.db";
  constexpr int kPages = 50;
  {
    Recorder before(file);
    for (int p = 1; p <= kPages; ++p)
      before.Page(p, static_cast<std::size_t>(p) * rows, rows, picture);
  }
  Recorder recorder(file);
  int page = 0;
  for (auto _ : state) {
    const int listed = page % kPages + 1;
    ++page;
    recorder.Page(page, static_cast<std::size_t>(listed) * rows, rows, picture);
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(page) * rows, benchmark::Counter::kIsRate);
  if (!recorder.run->failure().empty()) state.SkipWithError(recorder.run->failure().c_str());
}
BENCHMARK(BM_ArchivePage_SeenRows)->Arg(20)->Arg(200)->UseRealTime()->Unit(benchmark::kMillisecond);

// 100,000 rows of the catalogue in pages of 20, each with a picture, as a
// run records them; the archive's size once its log is folded in.
void BM_ArchiveDisk_100000Rows(benchmark::State& state) {
  constexpr int kRows = 100000, kPerPage = 20;
  double bytes = 0;
  for (auto _ : state) {
    Scratch scratch;
    const fs::path picture = Picture(scratch.path() / "shots");
    const fs::path file = scratch.path() / "runs.db";
    {
      Recorder recorder(file);
      for (int page = 1; page <= kRows / kPerPage; ++page)
        recorder.Page(page, static_cast<std::size_t>(page - 1) * kPerPage, kPerPage, picture);
      if (!recorder.run->failure().empty()) state.SkipWithError(recorder.run->failure().c_str());
    }
    {
      archive::Database db(file, archive::Database::Mode::kReadWrite);
      db.Execute("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    bytes = static_cast<double>(fs::file_size(file));
  }
  state.counters["bytes_per_100000_rows"] = bytes;
  state.counters["bytes_per_row"] = bytes / kRows;
}
BENCHMARK(BM_ArchiveDisk_100000Rows)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
