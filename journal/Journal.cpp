/*
 * Keeps a run's progress as an append-only log of JSON objects, one to a line, and reads it back
 * so that an interrupted run can go on. Start puts down a header and a first flush record,
 * Continue reopens an existing log cut to a given length, and the recording methods then build a
 * line each and pass it to Append. ReadJournal goes the other way: it splits the text at line
 * ends, checks the header, and lets Apply pick a handler that updates the shared JournalContents.
 * The first write or sync failure is kept in failure_ and stops further appending.
 */
#include "journal/Journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "util/RegularFile.h"

namespace run {
namespace {

using Json = nlohmann::json;

// Written as the header's "journal" member and compared on reading, so a changed number makes
// ReadJournal refuse the journals written before the change.
constexpr int kFormat = 1;

// A negative csv or jsonl length stands for an output that is not there. It is left out of the
// record, and Fields::Length turns the missing member back into -1.
void PutLengths(Json& record, const OutputLengths& after) {
  record["len"] = after.result;
  if (after.csv >= 0) record["csv"] = after.csv;
  if (after.jsonl >= 0) record["jsonl"] = after.jsonl;
}

// The compact dump escapes line breaks inside texts, so the "\n" added here is the only one and
// ReadJournal can split on it. Bytes that are not valid UTF-8 are replaced, since dump would
// otherwise throw on them.
std::string Line(const Json& record) {
  return record.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// --- reading -----------------------------------------------------------------
//
// Every record is read here and only here: a kind of record is known by the
// member that marks it, and each of its members is checked for its type and
// range before anything is taken from it. A member that is missing, of
// another type or out of range makes the record damaged, and says which.

constexpr std::int64_t kMaxLength = std::numeric_limits<std::int64_t>::max();

// Typed access to one record's members that remembers the first problem instead of throwing. After
// a problem the getters still return a value, so a handler reads all its members first, then
// checks problem() once, and changes the contents only when it is empty. It holds references, so
// it must not outlive the record or the contents.
class Fields {
 public:
  Fields(const Json& record, JournalContents& contents) : record_(record), contents_(contents) {}

  [[nodiscard]] bool Has(const char* key) const { return record_.contains(key); }

  // For a member that must be there. On a problem it returns `low`, a placeholder that must not be
  // used before problem() has been checked.
  std::int64_t Int(const char* key, std::int64_t low, std::int64_t high) {
    const auto found = record_.find(key);
    if (found == record_.end()) {
      Fail(std::string("\"") + key + "\" is missing");
      return low;
    }
    return Checked(key, *found, low, high);
  }
  // -1 when it is not there.
  std::int64_t Length(const char* key) {
    const auto found = record_.find(key);
    return found == record_.end() ? -1 : Checked(key, *found, 0, kMaxLength);
  }
  std::string Text(const char* key) {
    const auto found = record_.find(key);
    if (found == record_.end() || !found->is_string()) {
      Fail(std::string("\"") + key + "\" is not a text");
      return {};
    }
    return found->get<std::string>();
  }
  OutputLengths Lengths() {
    return OutputLengths{Int("len", 0, kMaxLength), Length("csv"), Length("jsonl")};
  }
  // The keyword the record is of.
  KeywordProgress* Keyword() {
    const auto count = static_cast<std::int64_t>(contents_.keywords.size());
    // "k" is an index into the header's keyword list: with three keywords 0 to 2 pass and 3 is out
    // of range. With no keywords the upper bound is -1, so no index passes.
    const auto k = Int("k", 0, count - 1);
    // Null after any earlier problem in the record, not just one with "k". Callers may dereference
    // it only once problem() is known to be empty.
    return problem_.empty() ? &contents_.keywords[static_cast<std::size_t>(k)] : nullptr;
  }
  int Page() { return static_cast<int>(Int("p", 1, std::numeric_limits<int>::max())); }
  int Table() { return static_cast<int>(Int("t", 0, std::numeric_limits<int>::max())); }

  [[nodiscard]] const std::string& problem() const { return problem_; }
  JournalContents& contents() { return contents_; }
  void Fail(std::string what) {
    // Later problems often follow from the first, so the first is the one reported.
    if (problem_.empty()) problem_ = std::move(what);
  }

 private:
  std::int64_t Checked(const char* key, const Json& value, std::int64_t low, std::int64_t high) {
    // The parser makes 3.0 a floating-point number, so it is refused here even though its value is
    // whole.
    if (!value.is_number_integer()) {
      Fail(std::string("\"") + key + "\" is not a whole number");
      return low;
    }
    // Beyond int64 a number is unsigned; either way out of every range here.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(high)) {
      Fail(std::string("\"") + key + "\" is out of range");
      return low;
    }
    const auto n = value.get<std::int64_t>();
    if (n < low || n > high) {
      Fail(std::string("\"") + key + "\" is out of range");
      return low;
    }
    return n;
  }
  const Json& record_;
  JournalContents& contents_;
  std::string problem_;
};

// The record in hand is a durable one: the journal's length up to it is set
// once it is read whole.
void Durable(JournalContents& contents) {
  contents.durableBytes = -1;
}

// Reads all members before changing anything, so a damaged row record leaves neither the keyword's
// progress nor the row list half updated.
void ApplyRow(Fields& f) {
  KeywordProgress* progress = f.Keyword();
  const int page = f.Page();
  const int ordinal = static_cast<int>(f.Int("r", 0, std::numeric_limits<int>::max()));
  const std::string url = f.Text("u");
  const auto bytes = static_cast<std::uint32_t>(f.Int("n", 0, UINT32_MAX));
  const auto crc = static_cast<std::uint32_t>(f.Int("crc", 0, UINT32_MAX));
  const OutputLengths after = f.Lengths();
  if (!f.problem().empty()) return;
  progress->Wrote(page, ordinal);
  progress->lastUrl = url;
  JournalContents& contents = f.contents();
  // The keyword's index is recovered from its position in the vector. This holds because
  // ReadJournal sizes the vector once, before the first record is applied, and the handlers do not
  // resize it.
  contents.rows.push_back({static_cast<int>(progress - contents.keywords.data()), page, ordinal,
                           bytes, crc, after, url});
  contents.lengths = after;
}

// Remembers a picture file that exists but whose export lines are not yet recorded. A later
// picture or capture_failed record for the same page and table removes the entry, so what is left
// after reading are pictures the exports had not caught up with.
void ApplyWritten(Fields& f) {
  KeywordProgress* progress = f.Keyword();
  const int page = f.Page();
  const int table = f.Table();
  WrittenPicture written{f.Text("written"), f.Text("sha256"), f.Int("at", 0, kMaxLength)};
  if (!f.problem().empty()) return;
  // A name in the keyword's folder, never a path out of it.
  if (written.name.empty() || written.name == "." || written.name == ".." ||
      written.name.find('/') != std::string::npos) {
    f.Fail("\"written\" is not a file name");
    return;
  }
  progress->picturesWritten[{page, table}] = std::move(written);
}

// The export lines of every row recorded so far are out, and the files are
// `after` long.
void ExportsOut(Fields& f, KeywordProgress& progress, const OutputLengths& after) {
  // `exported` belongs to this one keyword, while the lengths set below are those of the output
  // files as a whole.
  progress.exported = progress.rows;
  JournalContents& contents = f.contents();
  contents.exportsWhole = after;
  contents.lengths = after;
}

// A table's picture in the exports, or a flush: the export lines of every row
// recorded so far are out.
void ApplyExportsWhole(Fields& f) {
  KeywordProgress* progress = f.Keyword();
  // Serves two kinds of record. A flush has no page or table, so the zeros below are mere fillers
  // and are not used.
  const bool picture = f.Has("picture");
  const int page = picture ? f.Page() : 0;
  const int table = picture ? f.Table() : 0;
  // The path is checked to be a text but not kept; the page and table are enough to mark the
  // picture as done.
  if (picture) (void)f.Text("picture");
  const OutputLengths after = f.Lengths();
  if (!f.problem().empty()) return;
  if (picture) {
    progress->pictures.insert({page, table});
    progress->picturesWritten.erase({page, table});
  }
  ExportsOut(f, *progress, after);
}

// A table whose picture could not be taken: its rows' export lines went out
// without one, and a run that goes over the page takes it again.
void ApplyCaptureFailed(Fields& f) {
  KeywordProgress* progress = f.Keyword();
  const int page = f.Page();
  const int table = f.Table();
  (void)f.Text("capture_failed");
  const OutputLengths after = f.Lengths();
  if (!f.problem().empty()) return;
  // Unlike ApplyExportsWhole, this does not add the table to `pictures`, so it still counts as
  // lacking one.
  progress->picturesWritten.erase({page, table});
  ExportsOut(f, *progress, after);
}

// Checks the members and changes nothing. A damaged record of this kind still stops the reading,
// like any other.
void ApplyTaking(Fields& f) {
  // Only when it began: a picture is known by its PictureWritten record.
  (void)f.Keyword();
  (void)f.Page();
  (void)f.Table();
  (void)f.Int("taking", std::numeric_limits<std::int64_t>::min(), kMaxLength);
}

void ApplyEnd(Fields& f) {
  KeywordProgress* progress = f.Keyword();
  const int exitCode = static_cast<int>(f.Int("end", 0, 255));
  // KeywordEnded writes only "k" and "end", KeywordMerged adds lengths and figures. Without "len"
  // the record leaves the known lengths and the durable point as they were.
  const bool merged = f.Has("len");
  const OutputLengths after = merged ? f.Lengths() : OutputLengths{};
  // A merged keyword's figures: its rows are not recorded one by one.
  std::optional<KeywordFigures> figures;
  // "rows" stands for all three figures: once it is there, a missing "pages" or "snapshots" makes
  // the record damaged.
  if (f.Has("rows")) {
    constexpr int kMax = std::numeric_limits<int>::max();
    figures = KeywordFigures{static_cast<int>(f.Int("pages", 0, kMax)),
                             static_cast<int>(f.Int("rows", 0, kMax)),
                             static_cast<int>(f.Int("snapshots", 0, kMax))};
  }
  if (!f.problem().empty()) return;
  progress->ended = true;
  progress->exitCode = exitCode;
  if (figures) progress->recorded = figures;
  if (merged) {
    // A parallel run's merge, made durable before its record: the files are
    // whole up to here.
    JournalContents& contents = f.contents();
    contents.exportsWhole = after;
    contents.lengths = after;
    Durable(contents);
  }
}

// Moves the known lengths and the durable point but not exportsWhole: that the files are on disk
// up to here does not say that the export lines of the recorded rows are out.
void ApplyDurable(Fields& f) {
  const OutputLengths synced = f.Lengths();
  if (!f.problem().empty()) return;
  f.contents().lengths = synced;
  Durable(f.contents());
}

// Concerns the run as a whole, so it has no "k". If there are several such records, the last one
// stands.
void ApplyArchived(Fields& f) {
  const std::int64_t run = f.Int("archive_run", 1, kMaxLength);
  const std::string archive = f.Text("archive");
  if (!f.problem().empty()) return;
  // A relative path would depend on the directory the resuming process happens to start in.
  if (archive.empty() || archive.front() != '/') {
    f.Fail("\"archive\" is not an absolute path");
    return;
  }
  f.contents().archived = ArchivedRun{run, archive};
}

// Ties a marking member to its handler. A new kind of record needs a row in the table below and a
// mark that no earlier row would claim first.
struct RecordKind {
  const char* mark;  // the member that only a record of this kind has
  void (*apply)(Fields&);
};

// The first mark found decides, so order matters. PictureFailed writes both "capture_failed" and a
// null "picture": were "picture" tried first, ApplyExportsWhole would reject the null as not a
// text.
constexpr RecordKind kRecordKinds[] = {
    {"r", ApplyRow},
    {"written", ApplyWritten},
    {"capture_failed", ApplyCaptureFailed},
    {"picture", ApplyExportsWhole},
    {"flush", ApplyExportsWhole},
    {"taking", ApplyTaking},
    {"end", ApplyEnd},
    {"durable", ApplyDurable},
    {"archive_run", ApplyArchived},
};

// Applies one record; what is wrong with it when it cannot be.
std::string Apply(const Json& record, JournalContents& contents) {
  if (!record.is_object()) return "it is not a record";
  for (const RecordKind& kind : kRecordKinds) {
    if (!record.contains(kind.mark)) continue;
    Fields fields(record, contents);
    kind.apply(fields);
    return fields.problem();
  }
  return "it is no record this version of harvester knows";
}

// The header; what is wrong with it when it is not one.
std::string ApplyHeader(const Json& header, JournalIdentity& identity) {
  // A first line that is not JSON arrives here as a discarded value, which is no object, so it
  // gets this same message.
  if (!header.is_object() || !header.contains("journal")) return "not a journal of harvester run";
  if (header["journal"] != kFormat) return "a journal of another version of harvester";
  const auto site = header.find("site");
  const auto keywords = header.find("keywords");
  if (site == header.end() || !site->is_string() || keywords == header.end() ||
      !keywords->is_array()) {
    return "a journal whose header is damaged";
  }
  identity.site = site->get<std::string>();
  // The order is kept because later records name a keyword by its place in this list.
  for (const auto& keyword : *keywords) {
    if (!keyword.is_string()) return "a journal whose header is damaged";
    identity.keywords.push_back(keyword.get<std::string>());
  }
  // Start writes these two only when they say something: a missing "staged" reads as false, and a
  // missing "encoding" leaves the identity's as it was.
  const auto staged = header.find("staged");
  const auto encoding = header.find("encoding");
  if ((staged != header.end() && !staged->is_boolean()) ||
      (encoding != header.end() && !encoding->is_string())) {
    return "a journal whose header is damaged";
  }
  identity.staged = staged != header.end() && staged->get<bool>();
  if (encoding != header.end()) identity.encoding = encoding->get<std::string>();
  return {};
}

// Must be called before another system call can overwrite errno.
std::string Errno() {
  return std::strerror(errno);
}

}  // namespace

// Returns the journal's contents, or nothing with `error` set; there is no partial result. A
// negative `length` reads the whole file, another one only that many bytes from the start.
std::optional<JournalContents> ReadJournal(const std::filesystem::path& file, std::string& error,
                                           std::int64_t length) {
  constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();
  util::RegularFileRead read = util::ReadRegularFile(file, kNoLimit);
  if (read.problem != util::RegularFileRead::Problem::kNone) {
    error = "the journal " + file.string() + " " + util::Described(read, kNoLimit);
    return std::nullopt;
  }
  std::string& text = read.content;
  // The cut may fall inside a record. The piece left over has no line end and is ignored like a
  // torn one.
  if (length >= 0 && static_cast<std::size_t>(length) < text.size()) text.resize(length);
  JournalContents contents;
  std::size_t pos = 0;
  int number = 0;
  // Past the last line end only a record torn by a kill can stand: it never
  // happened.
  for (std::size_t end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1) {
    ++number;
    // With exceptions turned off, bad JSON comes back as a discarded value, which the branches
    // below turn into a message.
    const Json record = Json::parse(text.substr(pos, end - pos), nullptr, false);
    std::string problem;
    if (number == 1) {
      problem = ApplyHeader(record, contents.identity);
      if (!problem.empty()) {
        error = "the file " + file.string() + " is " + problem;
        return std::nullopt;
      }
      // One entry for each keyword, made before any record is applied, because Fields::Keyword
      // checks "k" against this size.
      contents.keywords.resize(contents.identity.keywords.size());
    } else if (record.is_discarded()) {
      problem = "it is not JSON";
    } else if (number == 2 && !record.contains("flush")) {
      // Start writes a flush record right after the header; without it there would be no known
      // lengths to go back to.
      problem = "it is not the record of where the outputs stood when the run began";
    } else {
      problem = Apply(record, contents);
      // Where the run began: the outputs were there before it.
      if (problem.empty() && number == 2) Durable(contents);
    }
    if (!problem.empty()) {
      error = "the journal " + file.string() + " is damaged at line " + std::to_string(number) +
              ": " + problem;
      return std::nullopt;
    }
    // Counts the line end too. A header of 60 bytes and a start record of 40, each with its line
    // end, give 61 and then 102; ten torn bytes after that leave it at 102, and handing 102 to
    // Continue cuts them off.
    contents.validBytes = static_cast<std::int64_t>(end + 1);
    // Negative is the mark left by Durable(), which cannot know where its own record ends. The
    // durable length thus includes the record that announced it.
    if (contents.durableBytes < 0) contents.durableBytes = contents.validBytes;
  }
  // Start renames the file into place only with both lines in it, so fewer mean that it was cut
  // afterwards, or that `length` stops before the second.
  if (number < 2) {
    error = "the journal " + file.string() +
            (number == 0 ? " is empty or cut off before its first record"
                         : " ends after its header: it was cut short");
    return std::nullopt;
  }
  return contents;
}

// Returns an empty text when the run may go on with this journal, else the first difference found,
// worded for the operator.
std::string JournalMismatch(const JournalContents& contents, const JournalIdentity& identity) {
  if (contents.identity.site != identity.site) {
    return "the journal is of a run on " + contents.identity.site + ", not on " + identity.site;
  }
  // The order counts as well: with "a, b" in the journal and "b, a" now, a record with "k" 0 would
  // be credited to the wrong keyword.
  if (contents.identity.keywords != identity.keywords) {
    std::string list;
    for (const auto& k : contents.identity.keywords) list += (list.empty() ? "" : ", ") + k;
    return "the journal is of a run of other keywords (" + list +
           "); give the same keywords in the same order";
  }
  if (contents.identity.staged != identity.staged) {
    return contents.identity.staged
               ? "the journal is of a run with --jobs above 1; resume it with --jobs 2 or more"
               : "the journal is of a run with --jobs 1; resume it with --jobs 1";
  }
  // An encoding left empty on either side is unknown rather than different, so it is let through.
  if (!contents.identity.encoding.empty() && !identity.encoding.empty() &&
      contents.identity.encoding != identity.encoding) {
    return "the journal is of a run that wrote Result.txt in " + contents.identity.encoding +
           "; resume it with --encoding " + contents.identity.encoding;
  }
  return {};
}

// Looks only at whether each keyword ended, not at its exit code, so one that ended in failure
// counts as finished. With no keywords the answer is true.
bool JournalFinished(const JournalContents& contents) {
  for (const KeywordProgress& k : contents.keywords) {
    if (!k.ended) return false;
  }
  return true;
}

// The CRC-32 that Row stores as "crc" beside the byte count "n". An empty row gives 0.
std::uint32_t RowChecksum(std::string_view rowBytes) {
  return static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(rowBytes.data()),
                                          static_cast<uInt>(rowBytes.size())));
}

std::unique_ptr<Journal> Journal::Start(const std::filesystem::path& file,
                                        const JournalIdentity& identity,
                                        const OutputLengths& atStart, std::string& error) {
  // Written under another name and renamed: a run killed while starting
  // leaves the journal before it whole, or this one whole with where the
  // outputs stood.
  const std::filesystem::path temporary = file.string() + ".new";
  util::Fd fd = util::CreateTemporaryFile(temporary);
  if (!fd) {
    error = "the journal " + file.string() + " cannot be written: " + Errno();
    return nullptr;
  }
  Json header = {{"journal", kFormat}, {"site", identity.site}, {"keywords", identity.keywords}};
  if (identity.staged) header["staged"] = true;
  if (!identity.encoding.empty()) header["encoding"] = identity.encoding;
  // The start record borrows keyword 0, so the identity needs at least one keyword; otherwise
  // ReadJournal finds this "k" out of range.
  Json start = {{"k", 0}, {"flush", true}};
  PutLengths(start, atStart);
  const std::string lines = Line(header) + Line(start);
  // The order matters: the lines are forced to disk before the rename, so the final name is not
  // given to a file whose contents might still be lost.
  if (!util::WriteAll(fd.get(), lines) || ::fdatasync(fd.get()) != 0 ||
      ::rename(temporary.c_str(), file.c_str()) != 0) {
    // The message is built before the unlink below, which could change errno.
    error = "the journal " + file.string() + " cannot be written: " + Errno();
    ::unlink(temporary.c_str());
    return nullptr;
  }
  // Every record after these is appended, as when going on with it.
  if (::fcntl(fd.get(), F_SETFL, O_APPEND) != 0) {
    error = "the journal " + file.string() + " cannot be written: " + Errno();
    return nullptr;
  }
  // The descriptor follows the file through the rename, so it already points at the journal under
  // its final name.
  return std::make_unique<Journal>(Key{}, file, std::move(fd));
}

// `length` must be the end of a record, such as validBytes. A shorter cut would join the next
// record to a torn one on the same line, and a length beyond the end would fill the gap with zero
// bytes; either reads as damage later.
std::unique_ptr<Journal> Journal::Continue(const std::filesystem::path& file, std::int64_t length,
                                           std::string& error) {
  // Without O_CREAT a missing journal is an error rather than a new empty file, and O_NOFOLLOW
  // refuses a symbolic link in its place.
  util::Fd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  if (!fd || ::ftruncate(fd.get(), length) != 0) {
    error = "the journal " + file.string() + " cannot be continued: " + Errno();
    return nullptr;
  }
  return std::make_unique<Journal>(Key{}, file, std::move(fd));
}

void Journal::Append(const std::string& line) {
  // A failed write may have left part of a line. Appending after it would bury that piece in the
  // middle, where ReadJournal reports damage, while at the very end it is ignored.
  if (!failure_.empty()) return;
  if (!util::WriteAll(fd_.get(), line)) {
    failure_ = "the journal " + file_.string() + " could not be written (" + Errno() +
               "); --resume cannot continue this run; check the current directory's free space";
  }
}

// `after` holds the output lengths with this row included. The record is not synced here; a later
// Sync makes it durable along with the others.
void Journal::Row(int keyword, int page, int ordinal, const std::string& pageUrl,
                  std::string_view rowBytes, const OutputLengths& after) {
  Json record = {{"k", keyword},         {"p", page},
                 {"r", ordinal},         {"u", pageUrl},
                 {"n", rowBytes.size()}, {"crc", RowChecksum(rowBytes)}};
  PutLengths(record, after);
  Append(Line(record));
}

void Journal::Picture(int keyword, int page, int table, const std::filesystem::path& file,
                      const OutputLengths& after) {
  Json record = {{"k", keyword}, {"p", page}, {"t", table}, {"picture", file.string()}};
  PutLengths(record, after);
  Append(Line(record));
}

// Carries no lengths, because a picture file alone does not make the outputs longer; the Picture
// record that follows has them.
void Journal::PictureWritten(int keyword, int page, int table, const std::string& name,
                             const std::string& sha256, std::int64_t takenUtc) {
  Append(Line(Json{{"k", keyword},
                   {"p", page},
                   {"t", table},
                   {"written", name},
                   {"sha256", sha256},
                   {"at", takenUtc}}));
}

void Journal::PictureTaking(int keyword, int page, int table, std::int64_t sinceNs) {
  Append(Line(Json{{"k", keyword}, {"p", page}, {"t", table}, {"taking", sinceNs}}));
}

void Journal::PictureFailed(int keyword, int page, int table, const std::string& why,
                            const OutputLengths& after) {
  // The null "picture" goes with "capture_failed", and kRecordKinds tests the latter first.
  Json record = {
      {"k", keyword}, {"p", page}, {"t", table}, {"picture", nullptr}, {"capture_failed", why}};
  PutLengths(record, after);
  Append(Line(record));
}

void Journal::ExportsFlushed(int keyword, const OutputLengths& after) {
  Json record = {{"k", keyword}, {"flush", true}};
  PutLengths(record, after);
  Append(Line(record));
}

void Journal::KeywordEnded(int keyword, int exitCode) {
  Append(Line(Json{{"k", keyword}, {"end", exitCode}}));
  Sync();
}

// The outputs must already be synced up to `after`, since ApplyEnd takes this record as a durable
// point. Only the journal itself is synced here.
void Journal::KeywordMerged(int keyword, int exitCode, const OutputLengths& after,
                            const KeywordFigures& figures) {
  Json record = {{"k", keyword},
                 {"end", exitCode},
                 {"pages", figures.pages},
                 {"rows", figures.rows},
                 {"snapshots", figures.snapshots}};
  PutLengths(record, after);
  Append(Line(record));
  Sync();
}

// Call it only after the output files are synced to these lengths: the record vouches for them,
// and this method syncs nothing but the journal.
void Journal::Durable(const OutputLengths& synced) {
  Json record = {{"durable", true}};
  PutLengths(record, synced);
  Append(Line(record));
  Sync();
}

// The archive path must be absolute, or ApplyArchived calls the record damaged when the journal is
// read.
void Journal::Archived(const ArchivedRun& archived) {
  Append(Line(Json{{"archive_run", archived.run}, {"archive", archived.archive.string()}}));
  Sync();
}

void Journal::Sync() {
  // An earlier failure is kept, not overwritten. EINVAL means that the file is of a kind that
  // cannot be synced, which is not counted as a failure.
  if (failure_.empty() && ::fdatasync(fd_.get()) != 0 && errno != EINVAL) {
    failure_ = "the journal " + file_.string() + " could not be made durable (" + Errno() + ")";
  }
}

}  // namespace run
