/*
 * Turns the chosen runs of an archive into one HTML report and, when asked, a PDF of it. The
 * option checks come first, so a refused call opens nothing. One reader then supplies both the
 * summary data and, through a callback, the rows of each keyword while the page is being written.
 * The PDF is printed by a browser from the finished HTML file, so that step comes last.
 */
#include "report/ReportJob.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <ostream>

#include "archive/ArchiveReader.h"
#include "browser/cdp/PdfPrint.h"
#include "report/HtmlReport.h"
#include "report/ReportFile.h"
#include "summary/ExitCodes.h"
#include "util/UtcClock.h"

namespace report {

namespace fs = std::filesystem;

int MakeReport(const run::RunOptions& options, std::ostream& err) {
  const auto fail = [&](const std::string& message, int code) {
    err << "harvester: " << message << "\n";
    return code;
  };
  if (options.archive.empty()) {
    return fail("no archive: give --archive FILE (or archive = in the config file)",
                run::kExitUsage);
  }
  if (options.reportOut.empty())
    return fail("no report file: give --out FILE.html", run::kExitUsage);
  if (options.reportRun > 0 && !options.reportSince.empty()) {
    return fail("give --run N or --since DATE, not both", run::kExitUsage);
  }
  // Call this directly after the failed step: errno is read only here, and another library call in
  // between could overwrite it.
  const auto cannotWrite = [&] {
    return fail("the report " + options.reportOut.string() +
                    " could not be written: " + std::strerror(errno) + "; check its folder",
                run::kExitFailed);
  };
  archive::ReportData data;
  try {
    // Everything below reads the one snapshot the reader took as it opened.
    archive::ArchiveReader reader(options.archive);
    const std::vector<std::int64_t> runs =
        reader.Choose(archive::RunChoice{options.reportRun, options.reportSince});
    data = reader.Read(runs);
    // Made only after Choose and Read, so an ArchiveError from either leaves before the output
    // file is touched.
    ReportFile out(options.reportOut);
    if (!out.opened()) return cannotWrite();
    WriteReport(
        data,
        [&](const archive::KeywordRecord& k, const archive::RowVisitor& visit) {
          reader.Rows(runs, k.keyword, visit);
        },
        util::IsoUtc(std::time(nullptr)), out.stream());
    if (!out.Commit()) return cannotWrite();
  } catch (const archive::ArchiveError& error) {
    return fail(error.what(), run::kExitUsage);
  }
  err << "harvester: the report of " << data.runs.size()
      << (data.runs.size() == 1 ? " run" : " runs") << " (" << data.total.rows << " rows, "
      << data.total.newRows << " new) is in " << options.reportOut.string() << "\n";
  if (options.reportPdf.empty()) return run::kExitOk;
  std::error_code ec;
  // A file URL has no current folder to resolve against, so the path is made absolute first.
  const fs::path page = fs::absolute(options.reportOut, ec);
  browser::cdp::PdfRequest request;
  request.url = browser::cdp::FileUrl(page);
  request.out = options.reportPdf;
  request.browserPath = options.browser.string();
  const browser::cdp::PdfPrinted printed = browser::cdp::PrintToPdf(request);
  // The HTML report is already committed here, so a failed print changes only the message and the
  // exit code.
  if (!printed.browserStarted) return fail(printed.error, run::kExitNoBrowser);
  if (!printed.error.empty()) return fail(printed.error, run::kExitFailed);
  err << "harvester: printed to " << options.reportPdf.string() << "\n";
  return run::kExitOk;
}

}  // namespace report
