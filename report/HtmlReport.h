// The report as one HTML page: the runs' summary at the top, then per
// keyword its rows, the new ones first and marked, the rows seen before
// folded below them; the rows of each page of a search beside their table's
// picture (its thumbnail embedded once, whatever the number of rows), the
// time it was taken, the page's address and the picture's SHA-256.
//
// Everything is in the one file (style and pictures embedded), so it opens
// from a USB stick on another machine; the page carries a content security
// policy under which no script runs and nothing is fetched. It is written as
// it is made, a row at a time: its size, not the memory, grows with the rows.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>

#include "archive/ArchiveReader.h"

namespace report {

// The rows of a keyword, in the report's order (the new ones first), each
// time asked: the report reads them twice, once for its headings and counts
// and once to write them.
using RowSource =
    std::function<void(const archive::KeywordRecord& keyword, const archive::RowVisitor& visit)>;

// What the whole pictures embedded may take together (their files' bytes).
// A whole picture goes in with the rows new in the report, as long as this
// allows; the others show their thumbnail, and name their file and SHA-256.
inline constexpr std::size_t kWholePicturesBudget = 16u << 20;

// Writes the page to `out`. `madeUtc`: when the report is made (ISO 8601),
// said under its title. An ArchiveError of `rows` goes through.
void WriteReport(const archive::ReportData& data, const RowSource& rows, const std::string& madeUtc,
                 std::ostream& out, std::size_t wholePicturesBudget = kWholePicturesBudget);

// The policy the page carries, for `style` as its one style sheet.
std::string ContentSecurityPolicy(const std::string& style);

}  // namespace report
