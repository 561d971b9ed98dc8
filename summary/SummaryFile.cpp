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

Json Time(std::time_t when) {
  if (when == 0) return nullptr;
  return util::IsoUtc(when);
}

const char* Outcome(const KeywordReport& k) {
  if (k.endedBefore) return k.exitCode == kExitOk ? "done before" : "failed before";
  if (!k.ran) return "not searched";
  if (k.exitCode > 128) return "stopped";
  return k.exitCode == kExitOk ? "done" : "failed";
}

}  // namespace

std::string SummaryJson(const RunReport& report, const std::string& site) {
  Json keywords = Json::array();
  int retries = 0, newLogins = 0, done = 0, failed = 0;
  for (const KeywordReport& k : report.keywords) {
    retries += k.retries;
    newLogins += k.newLogins;
    const std::string outcome = Outcome(k);
    done += outcome == "done" || outcome == "done before";
    failed += outcome == "failed" || outcome == "failed before";
    keywords.push_back({{"keyword", k.keyword},
                        {"outcome", outcome},
                        {"exit_code", k.exitCode},
                        {"message", k.message.empty() ? Json(nullptr) : Json(k.message)},
                        {"pages", k.pages},
                        {"rows", k.rows},
                        {"rows_not_written", k.rowsLost},
                        {"snapshots", k.snapshots},
                        {"retries", k.retries},
                        {"new_logins", k.newLogins},
                        {"rested_at_step", k.restedAtStep},
                        {"started", Time(k.started)},
                        {"ended", Time(k.ended)}});
    if (k.newRows) keywords.back()["new_rows"] = *k.newRows;
  }
  Json summary = {{"site", site},
                  {"exit_code", report.exitCode},
                  {"keywords", keywords},
                  {"totals",
                   {{"keywords", report.keywords.size()},
                    {"done", done},
                    {"failed", failed},
                    {"pages", report.pages},
                    {"rows", report.rows},
                    {"rows_not_written", report.rowsLost},
                    {"snapshots", report.snapshots},
                    {"retries", retries},
                    {"new_logins", newLogins},
                    {"seconds", report.seconds}}}};
  if (report.newRows) summary["new_rows"] = *report.newRows;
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
    summary["browsers"] = list(PerBrowser(report.workers), "workers");
    summary["totals"]["keywords_per_minute"] = KeywordsPerMinute(report);
  }
  return summary.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool WriteSummaryFile(const std::filesystem::path& file, const RunReport& report,
                      const std::string& site, std::string& error) {
  if (util::WriteFileWhole(file, SummaryJson(report, site))) return true;
  error = "the summary " + file.string() + " could not be written: " + std::strerror(errno) +
          "; check its folder";
  return false;
}

}  // namespace run
