// The journal of an unattended run, beside "Result.txt": where the run
// stands, recorded as each row is appended, so that a run killed outright
// (SIGKILL, a power cut) can be resumed with "Result.txt" byte for byte what
// an unbroken run would have written.
//
// One JSON object per line: a header naming the site, the keywords and the
// encoding, and a first record with the lengths of the outputs when the run
// began, both written before the journal takes its name; then a record per
// row written (its keyword, page and place on the page, its length and
// checksum, and the lengths of "Result.txt" and the exports after it), per
// picture written, per picture in the exports (or whose capture failed), per
// export flush, per keyword ended, and per page whose outputs were made
// durable, and one naming the run's record in the archive. Each record is one write(2) to a file
// opened for appending, so a kill leaves at most a torn last line, which reading drops; any other
// line that is not a whole record of a known kind makes the journal damaged, and a damaged journal
// is never resumed.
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
#include "util/ResultFile.h"

namespace run {

// The journal of a run, beside its rows (util::kResultFileName).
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
  // The bytes of "Result.txt" ("cp949", "utf-8"); empty: not recorded (a
  // keyword's stage, or a journal of an older version).
  std::string encoding = {};
};

// The run's record in an archive (--archive), which the journal names so that
// a resumed run goes on with exactly that record.
struct ArchivedRun {
  std::int64_t run = 0;
  std::filesystem::path archive;  // absolute
};

// What a journal says.
struct JournalContents {
  JournalIdentity identity;
  // The last record that named the run's record in an archive; none when the
  // run had no archive, or was killed before its record was made.
  std::optional<ArchivedRun> archived;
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
  // The lengths of the outputs as of the last record that gave them.
  OutputLengths lengths;
  // The lengths as of the last record that ended a table's export lines (a
  // picture or a flush): the exports are whole up to there.
  OutputLengths exportsWhole{-1, -1, -1};
  std::int64_t validBytes = 0;  // of the journal itself, before a torn tail
  // The journal up to its last record written after the outputs were made
  // durable (the start, the end of a page, a merge): what a power cut cannot
  // have taken back from the outputs, though it may from the records after.
  std::int64_t durableBytes = 0;
};

// The journal read (only its first `length` bytes when that is not -1), or
// nothing with `error` set: unreadable, not a journal, damaged (naming the
// line and what is wrong with it).
std::optional<JournalContents> ReadJournal(const std::filesystem::path& file, std::string& error,
                                           std::int64_t length = -1);

// Why `contents` cannot be resumed by a run of `identity` (another site,
// other keywords, another encoding); empty when it can.
std::string JournalMismatch(const JournalContents& contents, const JournalIdentity& identity);

// Whether every keyword of the run ended (for a parallel run: went into
// "Result.txt"): nothing is left to resume.
bool JournalFinished(const JournalContents& contents);

// The checksum a row record keeps of the row's bytes.
std::uint32_t RowChecksum(std::string_view rowBytes);

class Journal {
 public:
  // A new journal in `file`, replacing one that was there, its first record
  // saying that the outputs were `atStart` long; null with `error`.
  static std::unique_ptr<Journal> Start(const std::filesystem::path& file,
                                        const JournalIdentity& identity,
                                        const OutputLengths& atStart, std::string& error);
  // Goes on with a journal read before, cut back to `length` bytes: its
  // torn tail, or the records after the state a run resumes from, go.
  static std::unique_ptr<Journal> Continue(const std::filesystem::path& file, std::int64_t length,
                                           std::string& error);

  // A row appended to "Result.txt" as `rowBytes`, read from the page at
  // `pageUrl`.
  void Row(int keyword, int page, int ordinal, const std::string& pageUrl,
           std::string_view rowBytes, const OutputLengths& after);
  // A table's picture is in the exports.
  void Picture(int keyword, int page, int table, const std::filesystem::path& file,
               const OutputLengths& after);
  // A table's picture was written to the keyword's folder as `name`, its
  // bytes hashing to `sha256`, taken at `takenUtc` (seconds since the epoch):
  // a run resumed before its Picture record takes that file, and no other.
  void PictureWritten(int keyword, int page, int table, const std::string& name,
                      const std::string& sha256, std::int64_t takenUtc);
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
  // The run is recorded as `archived`; made durable at once, as a resumed
  // run must find it whatever else a power cut takes back.
  void Archived(const ArchivedRun& archived);
  // Makes the records so far durable.
  void Sync();
  // The outputs are durable up to `synced` (the caller synced them): records
  // that, then makes the records so far durable.
  void Durable(const OutputLengths& synced);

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
