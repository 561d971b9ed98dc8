// Not a benchmark of time: a synthetic archive for scripts/bench-report.sh,
// recorded through the archive's own code as a run records it. One run of
// one keyword, ROWS rows over PAGES result pages, every row new, each page's
// table with a picture of its own (a copy of PICTURE, as a snapshot of the
// demo site is).
//
//   harvester-report-archive ARCHIVE ROWS PAGES PICTURE SHOTS_DIR
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>

#include "archive/KeywordArchive.h"
#include "util/Text.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: harvester-report-archive ARCHIVE ROWS PAGES PICTURE SHOTS_DIR\n";
    return 2;
  }
  const fs::path file = argv[1];
  const int rows = std::atoi(argv[2]);
  const int pages = std::atoi(argv[3]);
  const fs::path picture = argv[4];
  const fs::path shots = fs::absolute(argv[5]);
  if (rows <= 0 || pages <= 0 || rows < pages) {
    std::cerr << "ROWS and PAGES must be positive, ROWS at least PAGES\n";
    return 2;
  }
  text::SetEncoding(text::Encoding::Utf8);
  fs::create_directories(shots);
  auto run = std::make_shared<archive::RunArchive>(
      file, archive::RunIdentity{"http://127.0.0.1:8080/", fs::current_path(), {"꽃남"}, "{}"},
      std::cerr);
  archive::KeywordArchive recorder(*run, std::cerr);
  recorder.Start("꽃남", 0);
  std::tm taken{};  // 2009-04-04 00:30:05 UTC
  taken.tm_year = 109;
  taken.tm_mon = 3;
  taken.tm_mday = 4;
  taken.tm_min = 30;
  taken.tm_sec = 5;
  int number = rows;
  for (int page = 1; page <= pages; ++page) {
    // The rows spread as evenly as they go.
    const int onPage = rows / pages + (page <= rows % pages ? 1 : 0);
    const std::string url =
        "http://127.0.0.1:8080/search.jsp?qry=%EA%BD%83%EB%82%A8&page=" + std::to_string(page);
    for (int i = 0; i < onPage; ++i, --number) {
      const std::string line =
          std::to_string(number) + ",꽃보다 남자 OST PART." + std::to_string(number) +
          " (KBS 월화드라마) 1080P X264," + std::to_string(100 + number % 900) + "." +
          std::to_string(number % 10) + " MB,2009-04-" + std::to_string(10 + number % 20) + ",";
      recorder.Row(page, url, SavedRow{line, 2, page, i}, true);
    }
    char name[32];
    std::snprintf(name, sizeof name, "page-%06d.jpg", page);
    fs::copy_file(picture, shots / name, fs::copy_options::overwrite_existing);
    recorder.Picture(page, 2, shots / name, taken);
    recorder.PageEnded(page);
  }
  run::KeywordReport ended;
  ended.keyword = "꽃남";
  ended.complete = true;
  recorder.Ended(ended);
  run->End(run::RunReport{});
  if (!run->failure().empty()) {
    std::cerr << run->failure() << "\n";
    return 1;
  }
  return 0;
}
