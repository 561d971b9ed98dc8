// The window's searches in the archive (archive = FILE): each search is a run
// of its own, of the keyword searched, begun as it starts and ended with it.
// So its end line counts the rows no search or run before it listed, a search
// done again finds nothing new, and the report of the last run is that of the
// last search. The runner records the rows, as it does for `harvester run`:
// it finds the run open (archive::RunArchive::Join).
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
  // Takes the archive out of `options` (the window's, which its runners
  // read) until it is open, so that no runner opens it on its own and tells
  // a bad one again. `err` hears of a write that waits or fails.
  WindowArchive(run::RunOptions& options, std::ostream& err);

  // Opens the archive unless it is open or none is named; the operator's
  // message when it cannot be used (not SQLite, a newer version, read-only).
  std::optional<std::string> Open();
  [[nodiscard]] bool open() const { return static_cast<bool>(run_); }

  // A search of `keyword` starts: a run of its own.
  void SearchStarts(const std::string& keyword);
  // It ended (`k` as the runner tells it): its run ends with it. A search
  // that was not searched has no run.
  void SearchEnded(const run::KeywordReport& k);

 private:
  run::RunOptions& options_;
  std::filesystem::path file_;
  std::ostream& err_;
  std::shared_ptr<archive::RunArchive> run_;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace ui
