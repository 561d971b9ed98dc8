// The window's searches in the archive (archive = FILE): each search is a run
// of its own, of the keyword searched, begun as it starts and ended with it.
// So its end line counts the rows no search or run before it listed, a search
// done again finds nothing new, and the report of the last run is that of the
// last search. The runner records the rows, as it does for `harvester run`:
// it is handed the archive once it is open.
#pragma once

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "archive/RunArchive.h"
#include "settings/Options.h"
#include "summary/Report.h"

namespace ui {

class WindowArchive {
 public:
  // The archive `options` (the window's) name. `err` hears of a write that
  // waits or fails.
  WindowArchive(const run::RunOptions& options, std::ostream& err);

  // Opens the archive unless it is open or none is named; the operator's
  // message when it cannot be used (not SQLite, a newer version, read-only).
  std::optional<std::string> Open();
  [[nodiscard]] bool open() const { return static_cast<bool>(run_); }
  // What a runner records into; null while it is not open.
  [[nodiscard]] archive::RunArchive* run() const { return run_.get(); }

  // A search of `keyword` starts: a run of its own.
  void SearchStarts(const std::string& keyword);
  // It ended (`k` as the runner tells it): its run ends with it. A search
  // that was not searched has no run.
  void SearchEnded(const run::KeywordReport& k);

 private:
  const run::RunOptions& options_;
  std::ostream& err_;
  std::unique_ptr<archive::RunArchive> run_;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace ui
