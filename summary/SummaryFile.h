// The summary of a run for machines (--summary FILE.json): per keyword its
// pages, rows, pictures, retries, new logins, how it ended (with its exit code
// and message) and when it started and ended; then the totals. Written whole
// at the end of the run, also after a stop signal: a reader never sees half
// of it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "summary/Report.h"

namespace run {

// The summary as JSON text.
std::string SummaryJson(const RunReport& report, const std::string& site);

// Why `file` cannot take the summary, told before the run starts: it is a
// folder, or its folder is missing or cannot be written. Empty when it can.
// (A summary file that is another of the run's files is a clash of the two:
// settings/FileClash.h.)
std::string SummaryFileProblem(const std::filesystem::path& file);

// Writes it to `file` under a temporary name first (created afresh, never
// through a link left there), then renames it over the file; false with
// `error` set when it could not be written.
bool WriteSummaryFile(const std::filesystem::path& file, const RunReport& report,
                      const std::string& site, std::string& error);

}  // namespace run
