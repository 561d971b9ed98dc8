/*
 * Renders a run's report as JSON and puts it on disk so that the target name holds either the
 * earlier file or the complete new one. SummaryFileProblem is the early check and writes nothing;
 * WriteSummaryFile gets its text from SummaryJson and still reports its own failures, since the
 * folder may have changed in between. Unknown values appear as null or their key is left out, so a
 * reader has to allow for both.
 */
#include "summary/SummaryFile.h"

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "summary/Summary.h"
#include "util/Fd.h"
#include "util/UtcClock.h"

namespace run {
namespace {

using Json = nlohmann::json;

// Zero stands for a time never set and becomes null, so a reader does not take it for the start of
// 1970.
Json Time(std::time_t when) {
  if (when == 0) return nullptr;
  return util::IsoUtc(when);
}

// The order of the tests decides: a carried-over keyword is settled before `ran` is looked at, and
// a code above 128 before `resumable`. KeywordLine tests in the same order, so change both
// together.
const char* Outcome(const KeywordReport& k) {
  if (k.endedBefore) return k.exitCode == kExitOk ? "done before" : "failed before";
  if (!k.ran) return "not searched";
  if (k.exitCode > 128) return "stopped";
  if (k.resumable) return "unfinished";
  return k.exitCode == kExitOk ? "done" : "failed";
}

}  // namespace

std::string SummaryJson(const RunReport& report, const std::string& site) {
  Json keywords = Json::array();
  int retries = 0, newLogins = 0, done = 0, failed = 0, unfinished = 0, rowsBefore = 0;
  int staged = 0, rowsStaged = 0;
  for (const KeywordReport& k : report.keywords) {
    retries += k.retries;
    newLogins += k.newLogins;
    const std::string outcome = Outcome(k);
    // Each tally takes two outcomes, and "not searched" falls in none: of 5 keywords with 3 done,
    // 1 stopped and 1 not searched, the totals show done 3, failed 0, unfinished 1.
    done += outcome == "done" || outcome == "done before";
    failed += outcome == "failed" || outcome == "failed before";
    unfinished += outcome == "unfinished" || outcome == "stopped";
    rowsBefore += k.before.rows;
    const bool waits = k.RowsStaged();
    staged += waits;
    rowsStaged += waits ? k.rows : 0;
    const auto text = [](const std::string& s) { return s.empty() ? Json(nullptr) : Json(s); };
    keywords.push_back({{"keyword", k.keyword},
                        {"outcome", outcome},
                        {"exit_code", k.exitCode},
                        {"message", text(k.message)},
                        {"stopped_at_page", k.stoppedAtPage > 0 ? Json(k.stoppedAtPage) : nullptr},
                        {"pages", k.pages},
                        {"rows", k.rows},
                        {"rows_not_written", k.rowsLost},
                        {"rows_in", text(k.rowsIn)},
                        {"snapshots", k.snapshots},
                        {"captures_failed", k.capturesFailed},
                        {"pages_before", k.before.pages},
                        {"rows_before", k.before.rows},
                        {"snapshots_before", k.before.snapshots},
                        {"retries", k.retries},
                        {"new_logins", k.newLogins},
                        {"rested_at_step", k.restedAtStep},
                        {"started", Time(k.started)},
                        {"ended", Time(k.ended)}});
    // Without an archive these keys are left out, so a missing key and a null gone_rows mean
    // different things.
    if (k.newRows) {
      keywords.back()["new_rows"] = *k.newRows;
      // Null, with the reason, for a search that proves no absence.
      keywords.back()["gone_rows"] = k.goneRows ? Json(*k.goneRows) : Json(nullptr);
      if (!k.goneRows) keywords.back()["gone_rows_unknown"] = text(k.goneUnknown);
    }
  }
  Json summary = {{"site", site},
                  {"exit_code", report.exitCode},
                  {"message", report.message.empty() ? Json(nullptr) : Json(report.message)},
                  {"keywords", keywords},
                  {"totals",
                   {{"keywords", report.keywords.size()},
                    {"done", done},
                    {"failed", failed},
                    {"unfinished", unfinished},
                    {"pages", report.pages},
                    {"rows", report.rows},
                    {"rows_not_written", report.rowsLost},
                    {"rows_before", rowsBefore},
                    {"keywords_staged", staged},
                    {"rows_staged", rowsStaged},
                    {"snapshots", report.snapshots},
                    {"captures_failed", report.capturesFailed},
                    {"retries", retries},
                    {"new_logins", newLogins},
                    {"seconds", report.seconds}}}};
  if (report.newRows) summary["new_rows"] = *report.newRows;
  if (report.goneRows) summary["gone_rows"] = *report.goneRows;
  if (!report.workers.empty()) {
    const auto list = [](const std::vector<WorkerReport>& reports, const char* nameKey) {
      Json out = Json::array();
      for (const WorkerReport& w : reports) {
        out.push_back({{nameKey, w.name},
                       {"browser", w.where},
                       {"keywords", w.keywords},
                       {"pages", w.pages},
                       {"rows", w.rows},
                       {"seconds", w.seconds}});
      }
      return out;
    };
    summary["workers"] = list(report.workers, "worker");
    // PerBrowser joins the worker names in `name`, so one builder serves both lists under
    // different keys: "w1" for a worker, "w1,w2" for a browser.
    summary["browsers"] = list(PerBrowser(report.workers), "workers");
    summary["totals"]["keywords_per_minute"] = KeywordsPerMinute(report);
  }
  // The default handler throws on text that is not valid UTF-8; replace puts U+FFFD there instead,
  // so one odd message does not cost the whole summary.
  return summary.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string SummaryFileProblem(const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  const std::string named = "the summary file " + file.string();
  std::error_code ec;
  if (fs::is_directory(file, ec)) return named + " is a folder: give a file name";
  // A bare name such as out.json has no parent path and means the current directory.
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  if (!fs::is_directory(folder, ec)) {
    return named + " cannot be written: its folder " + folder.string() + " does not exist";
  }
  // Creating and renaming entries needs write and search permission on the folder, not on the file
  // itself.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return named + " cannot be written: its folder " + folder.string() + " cannot be written (" +
           std::strerror(errno) + ")";
  }
  return {};
}

bool WriteSummaryFile(const std::filesystem::path& file, const RunReport& report,
                      const std::string& site, std::string& error) {
  // The temporary sits beside the target, out.json.new for out.json, since rename cannot cross
  // file systems.
  const std::filesystem::path temporary = file.string() + ".new";
  const std::string text = SummaryJson(report, site);
  util::Fd fd = util::CreateTemporaryFile(temporary);
  // The data is flushed before the rename, so the final name does not come to point at text not
  // yet on disk. The chain ends at the first failure, leaving the earlier file in place.
  if (!fd || !util::WriteAll(fd.get(), text) || ::fdatasync(fd.get()) != 0 ||
      ::rename(temporary.c_str(), file.c_str()) != 0) {
    // The message is built before unlink, which may set errno itself.
    error = "the summary " + file.string() + " could not be written: " + std::strerror(errno) +
            "; check its folder";
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace run
