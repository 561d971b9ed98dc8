#include "journal/Resume.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>

#include "util/Failpoint.h"
#include "util/Fd.h"

namespace run {
namespace {

namespace fs = std::filesystem;

// The file's length; -1 when there is no such file.
std::int64_t FileLength(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  return ec ? -1 : static_cast<std::int64_t>(size);
}

std::string Bytes(std::int64_t n) {
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// What is wrong with `file` when it must be at least `recorded` long.
std::string TooShort(const fs::path& file, std::int64_t recorded, const fs::path& journal) {
  const std::int64_t length = FileLength(file);
  if (length >= recorded) return {};
  if (length < 0) {
    return file.string() + " is missing, though the journal " + journal.string() + " recorded " +
           Bytes(recorded) + " of this run's output in it";
  }
  return file.string() + " is " + Bytes(length) + " long, shorter than the " + Bytes(recorded) +
         " the journal " + journal.string() + " recorded: part of this run's output was taken out";
}

// What keeps the outputs from standing as the journal read ends; empty when
// they do.
std::string Holds(const JournalContents& contents, const RunFiles& files) {
  if (contents.lengths.result > 0) {
    if (std::string problem = TooShort(files.result, contents.lengths.result, files.journal);
        !problem.empty()) {
      return problem;
    }
  }
  if (!contents.rows.empty()) {
    // The last row is where the journal says: the file is the one written.
    const auto& row = contents.rows.back();
    std::string bytes(row.bytes, '\0');
    std::ifstream in(files.result, std::ios::binary);
    in.seekg(row.after.result - static_cast<std::int64_t>(row.bytes));
    if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())) ||
        RowChecksum(bytes) != row.crc) {
      return files.result.string() + " does not hold at byte " +
             std::to_string(row.after.result - row.bytes) + " the row the journal " +
             files.journal.string() + " recorded there (row " + std::to_string(row.ordinal + 1) +
             " of page " + std::to_string(row.page) + " of \"" +
             contents.identity.keywords[row.keyword] + "\"): it was changed";
    }
  }
  for (const fs::path& file : files.exports) {
    const bool csv = exports::ExportKindOf(file) == exports::ExportKind::kCsv;
    const std::int64_t recorded = csv ? contents.exportsWhole.csv : contents.exportsWhole.jsonl;
    if (recorded <= 0) continue;
    if (std::string problem = TooShort(file, recorded, files.journal); !problem.empty()) {
      return problem;
    }
  }
  return {};
}

// Why `file` cannot be written as it stands (the system's words); empty
// when it can. It is opened for writing and let go, never created or cut,
// and a FIFO without a reader is not waited for. One not there yet must be
// one its folder can take.
std::string CannotWrite(const fs::path& file, int flags) {
  const util::Fd fd(::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | flags));
  if (fd) return {};
  if (errno != ENOENT) return std::strerror(errno);
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  return ::access(folder.c_str(), W_OK | X_OK) == 0 ? std::string() : std::strerror(errno);
}

// What would stop a resume from `point` once it had begun to cut: the
// journal it goes on writing (never through a link), Result.txt when it is
// cut back and the exports it continues or starts anew must all take writes.
// Empty when nothing would.
std::string CannotGoOn(const RunFiles& files, const ResumePoint& point) {
  if (!point.fresh) {
    if (std::string why = CannotWrite(files.journal, O_APPEND | O_NOFOLLOW); !why.empty()) {
      return "the journal " + files.journal.string() + " cannot be written (" + why + ")";
    }
    if (FileLength(files.result) > point.lengths.result) {
      if (std::string why = CannotWrite(files.result, 0); !why.empty()) {
        return files.result.string() + " cannot be cut back to where the run stopped (" + why + ")";
      }
    }
  }
  if (std::string problem = exports::CheckExportFiles(files.exports); !problem.empty()) {
    return problem;
  }
  for (const fs::path& file : files.exports) {
    if (std::string why = CannotWrite(file, 0); !why.empty()) {
      return "the export file " + file.string() + " cannot be written (" + why + ")";
    }
  }
  return {};
}

ResumePoint PointOf(const JournalContents& contents) {
  ResumePoint point;
  point.keywords = contents.keywords;
  point.lengths = OutputLengths{contents.lengths.result, contents.exportsWhole.csv,
                                contents.exportsWhole.jsonl};
  point.journalLength = contents.validBytes;
  return point;
}

RunStart Fresh(const RunFiles& files, const JournalIdentity& identity, exports::ExportSet& exports,
               std::ostream& err) {
  RunStart start;
  if (!exports.Open(files.exports, start.error)) return start;
  std::string why;
  // Where the outputs stood when the run began: what a resumed run cuts back
  // to before the first row.
  const OutputLengths atStart{std::max<std::int64_t>(FileLength(files.result), 0),
                              exports.csvLength(), exports.jsonlLength()};
  start.journal = Journal::Start(files.journal, identity, atStart, why);
  if (!start.journal) {
    // The rows do not need it; only a resume after a crash would.
    err << "harvester: warning: " << why << "; the run goes on, but --resume cannot continue it\n";
  }
  for (std::size_t i = 0; i < identity.keywords.size(); ++i) {
    start.tasks.push_back(KeywordTask{identity.keywords[i], static_cast<int>(i), {}, {}});
  }
  return start;
}

}  // namespace

std::optional<ResumePoint> FindResumePoint(const JournalContents& contents, const RunFiles& files,
                                           std::string& error) {
  if (Holds(contents, files).empty()) return PointOf(contents);
  // The journal as far as its last durable record.
  const std::optional<JournalContents> durable =
      ReadJournal(files.journal, error, contents.durableBytes);
  if (!durable) return std::nullopt;
  error = Holds(*durable, files);
  if (!error.empty()) return std::nullopt;
  return PointOf(*durable);
}

std::string UnfinishedRun(const RunFiles& files, const fs::path& stageRoot) {
  std::error_code ec;
  bool finishedStaged = false;
  if (fs::exists(fs::symlink_status(files.journal, ec))) {
    std::string error;
    const std::optional<JournalContents> contents = ReadJournal(files.journal, error);
    if (!contents) {
      return error +
             "; a run that did not finish may be recorded there, which a new run would "
             "throw away: start anew with --discard-unfinished if it is not needed";
    }
    if (!JournalFinished(*contents)) {
      int ended = 0;
      for (const KeywordProgress& k : contents->keywords) ended += k.ended;
      return "the journal " + files.journal.string() + " is of a run that did not finish (" +
             std::to_string(ended) + " of " + std::to_string(contents->keywords.size()) +
             " keywords ended), which a new run would throw away: go on with it with --resume "
             "(the same site, keywords and --jobs), or start anew with --discard-unfinished";
    }
    finishedStaged = contents->identity.staged;
  }
  // What a parallel run left after its last merge went in is no one's.
  if (!finishedStaged && fs::is_directory(stageRoot, ec) && !fs::is_empty(stageRoot, ec)) {
    return "the folder " + stageRoot.string() +
           " holds keywords staged by a run that did not finish, which a new run would throw "
           "away: go on with it with --resume (the same site, keywords and --jobs), or start "
           "anew with --discard-unfinished";
  }
  return {};
}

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
                  exports::ExportSet& exports, std::ostream& err, const RunRecordBinding* record) {
  return StartRunIn(
      RunFiles{kResultFile, kJournalFile, options.exports},
      JournalIdentity{options.site, keywords, false, text::EncodingName(options.encoding)},
      options.resume, exports, err, true, record);
}

namespace {

// The journal names the run's record: begun for a new journal, gone on with
// for a resumed one (named again, as a power cut may take back the record
// that named it).
void BindRecord(RunStart& start, const RunRecordBinding* record,
                const std::optional<ArchivedRun>& named) {
  if (!record || !start.error.empty()) return;
  util::Failpoint("journal-started");
  const std::optional<ArchivedRun> bound = record->bind(named);
  if (bound && start.journal) start.journal->Archived(*bound);
  util::Failpoint("run-recorded");
}

}  // namespace

std::optional<ResumePoint> PlanResume(const RunFiles& files, const JournalIdentity& identity,
                                      std::string& error, const RunRecordBinding* record) {
  std::optional<ResumePoint> point;
  std::error_code ec;
  if (fs::is_symlink(files.journal, ec)) {
    // Gone on with, it would put this run's records wherever it leads; one
    // that leads nowhere is no journal to start afresh over either.
    error = "cannot resume: the journal " + files.journal.string() +
            " is a symbolic link, which a run never writes through: put the journal itself in "
            "its place and --resume again, or start anew without --resume and with "
            "--discard-unfinished";
    return std::nullopt;
  }
  if (!fs::exists(files.journal, ec)) {
    point = ResumePoint{};
    point->keywords.resize(identity.keywords.size());
    point->fresh = true;
  } else {
    std::optional<JournalContents> contents = ReadJournal(files.journal, error);
    if (!contents) {
      error = "cannot resume: " + error +
              "; it cannot be trusted: start anew without --resume and with "
              "--discard-unfinished";
      return std::nullopt;
    }
    if (std::string mismatch = JournalMismatch(*contents, identity); !mismatch.empty()) {
      error = "cannot resume: " + mismatch + ", or start without --resume to begin a new run";
      return std::nullopt;
    }
    // A journal whose keywords all ended has nothing to go on with: its
    // record has ended too, as it should.
    if (record && contents->archived && !JournalFinished(*contents)) {
      if (std::string problem = record->problem(*contents->archived); !problem.empty()) {
        error = "cannot resume: " + problem;
        return std::nullopt;
      }
    }
    std::string problem;
    point = FindResumePoint(*contents, files, problem);
    if (!point) {
      error = "cannot resume: " + problem +
              "; put it back as it was and --resume again, or start anew without --resume "
              "and with --discard-unfinished";
      return std::nullopt;
    }
    point->archived = contents->archived;
  }
  if (std::string problem = CannotGoOn(files, *point); !problem.empty()) {
    error = "cannot resume: " + problem +
            ": make it a plain file this run can write and --resume again, or start anew "
            "without --resume and with --discard-unfinished";
    return std::nullopt;
  }
  return point;
}

RunStart StartRunIn(const RunFiles& files, const JournalIdentity& identity, bool resume,
                    exports::ExportSet& exports, std::ostream& err, bool tell,
                    const RunRecordBinding* record) {
  const std::vector<std::string>& keywords = identity.keywords;
  const auto fresh = [&] {
    RunStart start = Fresh(files, identity, exports, err);
    BindRecord(start, record, std::nullopt);
    return start;
  };
  if (!resume) return fresh();
  // Every check is made before the first file is cut: a resume refused
  // leaves the outputs and the journal as the run before left them.
  RunStart start;
  const std::optional<ResumePoint> point = PlanResume(files, identity, start.error, record);
  if (!point) return start;
  if (point->fresh) {
    if (tell) {
      err << "harvester: warning: there is no " << files.journal.string()
          << " to resume from; the run starts from the beginning\n";
    }
    return fresh();
  }
  // A row written after its record was made, or a half-written one, goes:
  // Result.txt ends with the last row the journal knows.
  if (std::error_code ec; FileLength(files.result) > point->lengths.result) {
    fs::resize_file(files.result, static_cast<std::uintmax_t>(point->lengths.result), ec);
    if (ec) {
      start.error =
          "cannot cut " + files.result.string() + " back to where the run stopped: " + ec.message();
      return start;
    }
  }
  if (!exports.Continue(files.exports, point->lengths.csv, point->lengths.jsonl, start.error)) {
    return start;
  }
  start.journal = Journal::Continue(files.journal, point->journalLength, start.error);
  if (!start.journal) return start;
  int ended = 0;
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    KeywordTask task{keywords[i], static_cast<int>(i), point->keywords[i], {}};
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
  BindRecord(start, record, point->archived);
  return start;
}

}  // namespace run
