// The report as one HTML page: the runs' summary at the top, then per
// keyword its rows as a table, the new ones first and marked, each beside a
// thumbnail of its table's picture that opens the whole picture, with the
// time it was taken, the page's address and the picture's SHA-256.
//
// Everything is in the one file (style and pictures embedded), so it opens
// from a USB stick on another machine; the page carries a content security
// policy under which no script runs and nothing is fetched.
#pragma once

#include <string>

#include "archive/ArchiveReader.h"

namespace report {

// `madeUtc`: when the report is made (ISO 8601), said under its title.
std::string RenderReport(const archive::ReportData& data, const std::string& madeUtc);

// The policy the page carries, for `style` as its one style sheet.
std::string ContentSecurityPolicy(const std::string& style);

}  // namespace report
