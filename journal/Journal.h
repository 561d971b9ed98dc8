// The journal of an unattended run, beside "Result.txt": where the run
// stands, recorded as each row is appended, so that a run killed outright
// (SIGKILL, a power cut) can be resumed with "Result.txt" byte for byte what
// an unbroken run would have written.
//
// One JSON object per line: a header naming the site and the keywords, then
// a record per row written (its keyword, page and place on the page, its
// length and checksum, and the lengths of "Result.txt" and the exports after
// it), per picture taken (or whose capture failed), per export flush, and per
// keyword ended. Each record is one write(2), so a kill leaves at most a torn
// last line, which reading drops. Sync() makes the records so far survive a power cut too:
// the runs call it at the end of every page, after the outputs themselves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "summary/KeywordProgress.h"
#include "util/Fd.h"

namespace run {

inline constexpr const char* kJournalFile = "Result.txt.journal";

// The lengths of the output files after a record; -1 for an export the run
// does not write.
struct OutputLengths {
  std::int64_t result = 0;
  std::int64_t csv = -1;
  std::int64_t jsonl = -1;
};

struct JournalIdentity {
  std::string site;
  std::vector<std::string> keywords;  // UTF-8, in the order searched
  // A parallel run's: its keywords' rows are staged apart and go into
  // "Result.txt" whole, one keyword after the other (KeywordMerged).
  bool staged = false;
};

// What a journal says.
struct JournalContents {
  JournalIdentity identity;
  std::vector<KeywordProgress> keywords;  // one per keyword of the identity
  // A row record, kept so that the resume point can be checked against the
  // bytes of "Result.txt".
  struct RowRecord {
    int keyword;
    int page;
    int ordinal;
    std::uint32_t bytes;
    std::uint32_t crc;
    OutputLengths after;
    std::string url;
  };
  std::vector<RowRecord> rows;
  // The lengths as of the last record that ended a table's export lines (a
  // picture or a flush): the exports are whole up to there.
  OutputLengths exportsWhole{-1, -1, -1};
  std::int64_t validBytes = 0;  // of the journal itself, before a torn tail
};

// The journal read, or nothing with `error` set: unreadable, not a journal.
std::optional<JournalContents> ReadJournal(const std::filesystem::path& file, std::string& error);

// Why `contents` cannot be resumed by a run of `identity` (another site,
// other keywords); empty when it can.
std::string JournalMismatch(const JournalContents& contents, const JournalIdentity& identity);

// Where a resumed run takes up: the last row record whose bytes stand in
// `resultFile` as recorded (a power cut may have kept a record whose row did
// not reach the disk), with everything after it forgotten. Result.txt and the
// exports are to be cut back to the lengths returned.
struct ResumePoint {
  std::vector<KeywordProgress> keywords;
  OutputLengths lengths;
};
ResumePoint FindResumePoint(const JournalContents& contents,
                            const std::filesystem::path& resultFile);
// The same for a parallel run's journal: the keywords merged are the ones
// that ended, and the files go back to their lengths after the last merge.
ResumePoint StagedResumePoint(const JournalContents& contents,
                              const std::filesystem::path& resultFile);

class Journal {
 public:
  // A new journal in `file`, replacing one that was there; null with `error`.
  static std::unique_ptr<Journal> Start(const std::filesystem::path& file,
                                        const JournalIdentity& identity, std::string& error);
  // Goes on with a journal read before, its torn tail cut off.
  static std::unique_ptr<Journal> Continue(const std::filesystem::path& file,
                                           const JournalContents& contents, std::string& error);

  // A row appended to "Result.txt" as `rowBytes`, read from the page at
  // `pageUrl`.
  void Row(int keyword, int page, int ordinal, const std::string& pageUrl,
           std::string_view rowBytes, const OutputLengths& after);
  void Picture(int keyword, int page, int table, const std::filesystem::path& file,
               const OutputLengths& after);
  // A table's picture is about to be taken, at `sinceNs` of the system clock.
  void PictureTaking(int keyword, int page, int table, std::int64_t sinceNs);
  // A table's picture could not be taken, for `why`; its rows' export lines
  // went out without one. Recorded before the blank file written in its
  // place, which is never adopted: a resumed run takes the picture again.
  void PictureFailed(int keyword, int page, int table, const std::string& why,
                     const OutputLengths& after);
  // The export lines of every row so far are written (a table without a
  // picture was written out).
  void ExportsFlushed(int keyword, const OutputLengths& after);
  void KeywordEnded(int keyword, int exitCode);
  // A keyword's staged rows and export lines are in the run's files, which
  // are `after` long now; it ended with `exitCode`, having `figures`.
  void KeywordMerged(int keyword, int exitCode, const OutputLengths& after,
                     const KeywordFigures& figures);
  // Makes the records so far durable.
  void Sync();

  // Use Start or Continue.
  struct Key {
    explicit Key() = default;
  };
  Journal(Key, std::filesystem::path file, util::Fd fd)
      : file_(std::move(file)), fd_(std::move(fd)) {}

  // The first failure to record, for the operator; empty while none.
  [[nodiscard]] const std::string& failure() const { return failure_; }
  [[nodiscard]] const std::filesystem::path& file() const { return file_; }

 private:
  void Append(const std::string& line);

  std::filesystem::path file_;
  util::Fd fd_;
  std::string failure_;
};

}  // namespace run
