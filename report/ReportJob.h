// `harvester report`: the runs chosen from an archive made into one HTML
// file, and with --pdf printed to PDF as well.
#pragma once

#include <iosfwd>

#include "settings/Options.h"

namespace report {

// The exit code: 0 written; 2 bad settings (no archive, a file that is not
// one, no such run); 3 no browser for the PDF; 1 a file could not be written.
int MakeReport(const run::RunOptions& options, std::ostream& err);

}  // namespace report
