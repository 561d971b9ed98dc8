#include "journal/Resume.h"

#include <filesystem>
#include <ostream>
#include <set>

namespace run {
namespace {

namespace fs = std::filesystem;

std::int64_t FileLength(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  return ec ? 0 : static_cast<std::int64_t>(size);
}

RunStart Fresh(const RunFiles& files, const JournalIdentity& identity, exports::ExportSet& exports,
               std::ostream& err) {
  RunStart start;
  if (!exports.Open(files.exports, start.error)) return start;
  std::string why;
  start.journal = Journal::Start(files.journal, identity, why);
  if (start.journal) {
    // Where the outputs stood when the run began: what a resumed run cuts
    // back to before the first row.
    start.journal->ExportsFlushed(
        0, OutputLengths{FileLength(files.result), exports.csvLength(), exports.jsonlLength()});
    start.journal->Sync();
  } else {
    // The rows do not need it; only a resume after a crash would.
    err << "harvester: warning: " << why << "; the run goes on, but --resume cannot continue it\n";
  }
  for (std::size_t i = 0; i < identity.keywords.size(); ++i) {
    start.tasks.push_back(KeywordTask{identity.keywords[i], static_cast<int>(i), {}, {}});
  }
  return start;
}

}  // namespace

std::vector<std::string> DistinctKeywords(const std::vector<std::string>& keywords,
                                          std::vector<std::string>& warnings) {
  std::vector<std::string> distinct;
  std::set<std::string> seen;
  for (const std::string& keyword : keywords) {
    if (seen.insert(keyword).second) {
      distinct.push_back(keyword);
    } else {
      warnings.push_back("the keyword \"" + keyword +
                         "\" is given more than once; it is searched once");
    }
  }
  return distinct;
}

RunStart StartRun(const RunOptions& options, const std::vector<std::string>& keywords,
                  exports::ExportSet& exports, std::ostream& err) {
  return StartRunIn(RunFiles{"Result.txt", kJournalFile, options.exports},
                    JournalIdentity{options.site, keywords}, options.resume, exports, err);
}

RunStart StartRunIn(const RunFiles& files, const JournalIdentity& identity, bool resume,
                    exports::ExportSet& exports, std::ostream& err, bool tell) {
  const std::vector<std::string>& keywords = identity.keywords;
  if (!resume) return Fresh(files, identity, exports, err);
  if (!fs::exists(files.journal)) {
    if (tell) {
      err << "harvester: warning: there is no " << files.journal.string()
          << " to resume from; the run starts from the beginning\n";
    }
    return Fresh(files, identity, exports, err);
  }
  RunStart start;
  std::optional<JournalContents> contents = ReadJournal(files.journal, start.error);
  if (!contents) {
    start.error += "; start without --resume to begin a new run";
    return start;
  }
  if (std::string mismatch = JournalMismatch(*contents, identity); !mismatch.empty()) {
    start.error = "cannot resume: " + mismatch + ", or start without --resume to begin a new run";
    return start;
  }
  const ResumePoint point = identity.staged ? StagedResumePoint(*contents, files.result)
                                            : FindResumePoint(*contents, files.result);
  // A row written after its record was made, or a half-written one, goes:
  // Result.txt ends with the last row the journal knows.
  if (std::error_code ec; FileLength(files.result) > point.lengths.result) {
    fs::resize_file(files.result, static_cast<std::uintmax_t>(point.lengths.result), ec);
    if (ec) {
      start.error =
          "cannot cut " + files.result.string() + " back to where the run stopped: " + ec.message();
      return start;
    }
  }
  if (!exports.Continue(files.exports, point.lengths.csv, point.lengths.jsonl, start.error)) {
    return start;
  }
  start.journal = Journal::Continue(files.journal, *contents, start.error);
  if (!start.journal) return start;
  int ended = 0;
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    KeywordTask task{keywords[i], static_cast<int>(i), point.keywords[i], {}};
    task.resumeAt = task.progress.lastUrl;
    if (task.progress.ended) {
      ended++;
    } else if (tell && task.progress.lastPage() > 0) {
      err << "harvester: resuming \"" << task.keyword << "\" at page " << task.progress.lastPage()
          << " after its row " << task.progress.rows.at(task.progress.lastPage()) << "\n";
    }
    start.tasks.push_back(std::move(task));
  }
  if (tell) {
    err << "harvester: resuming the run of " << files.journal.string() << ": " << ended << " of "
        << keywords.size() << " keywords ended before\n";
  }
  return start;
}

}  // namespace run
