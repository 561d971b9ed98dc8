// The summary of a run for machines (--summary FILE.json): per keyword its
// pages, rows, pictures, retries, new logins, how it ended (with its exit code
// and message) and when it started and ended; then the totals. Written whole
// at the end of the run, also after a stop signal: a reader never sees half
// of it.
#pragma once

#include <filesystem>
#include <string>

#include "summary/Report.h"

namespace run {

// The summary as JSON text.
std::string SummaryJson(const RunReport& report, const std::string& site);

// Writes it to `file` under a temporary name first, then renames it over the
// file; false with `error` set when it could not be written.
bool WriteSummaryFile(const std::filesystem::path& file, const RunReport& report,
                      const std::string& site, std::string& error);

}  // namespace run
