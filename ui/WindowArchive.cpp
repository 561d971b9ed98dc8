/*
 * Brackets each search as a run of one archive: Open comes first, SearchStarts begins the run and
 * its clock, and SearchEnded closes it with the figures and the elapsed time. While no archive is
 * open, the last two do nothing.
 */
#include "ui/WindowArchive.h"

namespace ui {

WindowArchive::WindowArchive(const run::RunOptions& options, std::ostream& err)
    : options_(options), err_(err) {}

std::optional<std::string> WindowArchive::Open() {
  if (options_.archive.empty() || run_) return std::nullopt;
  run::RunOptions recorded = options_;
  // The window searches one keyword at a time and goes on with no run.
  recorded.resume = false;
  recorded.jobs = 1;
  try {
    // If this throws, run_ stays null, so a later Open tries again.
    run_ = archive::RunArchive::Open(recorded, {}, err_);
  } catch (const archive::ArchiveError& error) {
    return error.what();
  }
  return std::nullopt;
}

void WindowArchive::SearchStarts(const std::string& keyword) {
  if (!run_) return;
  run_->NextRun({keyword});
  // A steady clock keeps the duration right when the system time is changed.
  started_ = std::chrono::steady_clock::now();
}

void WindowArchive::SearchEnded(const run::KeywordReport& k) {
  if (!run_ || !k.ran) return;
  run::RunReport report;
  report.exitCode = k.exitCode;
  report.pages = k.pages;
  report.rows = k.rows;
  report.snapshots = k.snapshots;
  report.newRows = k.newRows;
  report.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  report.keywords.push_back(k);
  run_->End(report);
}

}  // namespace ui
