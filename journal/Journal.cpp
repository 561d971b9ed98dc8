#include "journal/Journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

namespace run {
namespace {

using Json = nlohmann::json;

constexpr int kFormat = 1;

std::uint32_t Crc(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

void PutLengths(Json& record, const OutputLengths& after) {
  record["len"] = after.result;
  if (after.csv >= 0) record["csv"] = after.csv;
  if (after.jsonl >= 0) record["jsonl"] = after.jsonl;
}

OutputLengths GetLengths(const Json& record) {
  OutputLengths after;
  after.result = record.value("len", std::int64_t{0});
  after.csv = record.value("csv", std::int64_t{-1});
  after.jsonl = record.value("jsonl", std::int64_t{-1});
  return after;
}

std::string Line(const Json& record) {
  return record.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Applies one record; false when it is not one of ours.
bool Apply(const Json& record, JournalContents& contents) {
  const int keyword = record.value("k", -1);
  if (keyword < 0 || keyword >= static_cast<int>(contents.keywords.size())) return false;
  KeywordProgress& progress = contents.keywords[keyword];
  if (record.contains("end")) {
    progress.ended = true;
    progress.exitCode = record.value("end", 0);
    // A parallel run's merge: the files are whole up to here.
    if (record.contains("len")) contents.exportsWhole = GetLengths(record);
    if (record.contains("rows")) {
      progress.recorded = KeywordFigures{record.value("pages", 0), record.value("rows", 0),
                                         record.value("snapshots", 0)};
    }
    return true;
  }
  const int page = record.value("p", 0);
  if (record.contains("r")) {
    const int ordinal = record.value("r", -1);
    if (page < 1 || ordinal < 0) return false;
    progress.Wrote(page, ordinal);
    progress.lastUrl = record.value("u", std::string());
    contents.rows.push_back({keyword, page, ordinal, record.value("n", std::uint32_t{0}),
                             record.value("crc", std::uint32_t{0}), GetLengths(record),
                             progress.lastUrl});
    return true;
  }
  if (record.contains("taking")) {
    progress.picturesTaking[{page, record.value("t", 0)}] = record.value("taking", std::int64_t{0});
    return true;
  }
  if (record.contains("capture_failed")) {
    // No picture of the table: a run that goes over the page takes it again.
    progress.picturesTaking.erase({page, record.value("t", 0)});
    progress.exported = progress.rows;
    contents.exportsWhole = GetLengths(record);
    return true;
  }
  if (record.contains("t") || record.contains("flush")) {
    if (record.contains("t")) {
      progress.pictures.insert({page, record.value("t", 0)});
      progress.picturesTaking.erase({page, record.value("t", 0)});
    }
    // The export lines of every row recorded so far are out.
    progress.exported = progress.rows;
    contents.exportsWhole = GetLengths(record);
    return true;
  }
  return false;
}

std::string Errno() {
  return std::strerror(errno);
}

}  // namespace

std::optional<JournalContents> ReadJournal(const std::filesystem::path& file, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "the journal " + file.string() + " cannot be read: " + Errno();
    return std::nullopt;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  JournalContents contents;
  std::size_t pos = 0;
  bool header = true;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) break;  // torn by a kill: never completed
    const Json record = Json::parse(text.substr(pos, end - pos), nullptr, false);
    const bool readable = !record.is_discarded() && record.is_object();
    if (!readable && !header) break;
    if (header) {
      if (!readable || record.value("journal", 0) != kFormat || !record.contains("keywords") ||
          !record["keywords"].is_array()) {
        error = "the file " + file.string() + " is not a journal of harvester run";
        return std::nullopt;
      }
      contents.identity.site = record.value("site", std::string());
      contents.identity.staged = record.value("staged", false);
      for (const auto& keyword : record["keywords"]) {
        contents.identity.keywords.push_back(keyword.is_string() ? keyword.get<std::string>()
                                                                 : std::string());
      }
      contents.keywords.resize(contents.identity.keywords.size());
      header = false;
    } else if (!Apply(record, contents)) {
      break;
    }
    pos = end + 1;
    contents.validBytes = static_cast<std::int64_t>(pos);
  }
  if (header) {
    error = "the journal " + file.string() + " is empty or cut off before its first record";
    return std::nullopt;
  }
  return contents;
}

std::string JournalMismatch(const JournalContents& contents, const JournalIdentity& identity) {
  if (contents.identity.site != identity.site) {
    return "the journal is of a run on " + contents.identity.site + ", not on " + identity.site;
  }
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
  return {};
}

ResumePoint FindResumePoint(const JournalContents& contents,
                            const std::filesystem::path& resultFile) {
  std::string bytes;
  if (std::ifstream in(resultFile, std::ios::binary); in) {
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The last row whose bytes are in the file as recorded.
  std::size_t kept = contents.rows.size();
  while (kept > 0) {
    const auto& row = contents.rows[kept - 1];
    const auto length = static_cast<std::size_t>(row.after.result);
    if (length <= bytes.size() && row.bytes <= length &&
        Crc(std::string_view(bytes).substr(length - row.bytes, row.bytes)) == row.crc) {
      break;
    }
    kept--;
  }
  ResumePoint point;
  if (kept == contents.rows.size()) {
    point.keywords = contents.keywords;
  } else {
    // Rebuilt from the rows that stand; what came after them is forgotten.
    point.keywords.resize(contents.keywords.size());
    for (std::size_t i = 0; i < kept; ++i) {
      const auto& row = contents.rows[i];
      point.keywords[row.keyword].Wrote(row.page, row.ordinal);
      point.keywords[row.keyword].lastUrl = row.url;
    }
    for (std::size_t k = 0; k < point.keywords.size(); ++k) {
      const KeywordProgress& recorded = contents.keywords[k];
      point.keywords[k].ended = recorded.ended && point.keywords[k].rows == recorded.rows;
      point.keywords[k].exitCode = recorded.exitCode;
      point.keywords[k].pictures = recorded.pictures;
      point.keywords[k].picturesTaking = recorded.picturesTaking;
    }
  }
  if (kept > 0) {
    point.lengths = contents.rows[kept - 1].after;
  } else if (contents.rows.empty() && contents.exportsWhole.result >= 0 &&
             contents.exportsWhole.result <= static_cast<std::int64_t>(bytes.size())) {
    // No row recorded: Result.txt goes back to what it was when the run
    // began (the first record says), losing a row written unrecorded.
    point.lengths.result = contents.exportsWhole.result;
  } else {
    // Rows recorded, none of them standing: what the file holds is not
    // this run's to cut; leave it whole.
    point.lengths.result = static_cast<std::int64_t>(bytes.size());
  }
  // The exports are whole up to their last table boundary, if it is not past
  // the rows that stand.
  if (kept == contents.rows.size()) {
    point.lengths.csv = contents.exportsWhole.csv;
    point.lengths.jsonl = contents.exportsWhole.jsonl;
  } else {
    for (auto& k : point.keywords) k.exported.clear();
    point.lengths.csv = -1;
    point.lengths.jsonl = -1;
  }
  return point;
}

ResumePoint StagedResumePoint(const JournalContents& contents,
                              const std::filesystem::path& resultFile) {
  ResumePoint point;
  point.keywords = contents.keywords;
  point.lengths = contents.exportsWhole;
  std::error_code ec;
  const auto size = std::filesystem::file_size(resultFile, ec);
  // A file shorter than the journal says is not this run's to cut.
  if (ec || point.lengths.result < 0 || static_cast<std::int64_t>(size) < point.lengths.result) {
    point.lengths.result = ec ? 0 : static_cast<std::int64_t>(size);
  }
  return point;
}

std::unique_ptr<Journal> Journal::Start(const std::filesystem::path& file,
                                        const JournalIdentity& identity, std::string& error) {
  // Written under another name and renamed: a run killed while starting
  // leaves the journal before it whole, or this one whole.
  const std::filesystem::path temporary = file.string() + ".new";
  util::Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) {
    error = "the journal " + file.string() + " cannot be written: " + Errno();
    return nullptr;
  }
  Json header = {{"journal", kFormat}, {"site", identity.site}, {"keywords", identity.keywords}};
  if (identity.staged) header["staged"] = true;
  const std::string line = Line(header);
  if (!util::WriteAll(fd.get(), line) || ::fdatasync(fd.get()) != 0 ||
      ::rename(temporary.c_str(), file.c_str()) != 0) {
    error = "the journal " + file.string() + " cannot be written: " + Errno();
    ::unlink(temporary.c_str());
    return nullptr;
  }
  return std::make_unique<Journal>(Key{}, file, std::move(fd));
}

std::unique_ptr<Journal> Journal::Continue(const std::filesystem::path& file,
                                           const JournalContents& contents, std::string& error) {
  util::Fd fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd || ::ftruncate(fd.get(), contents.validBytes) != 0 ||
      ::lseek(fd.get(), 0, SEEK_END) < 0) {
    error = "the journal " + file.string() + " cannot be continued: " + Errno();
    return nullptr;
  }
  return std::make_unique<Journal>(Key{}, file, std::move(fd));
}

void Journal::Append(const std::string& line) {
  if (!failure_.empty()) return;
  if (!util::WriteAll(fd_.get(), line)) {
    failure_ = "the journal " + file_.string() + " could not be written (" + Errno() +
               "); --resume cannot continue this run; check the current directory's free space";
  }
}

void Journal::Row(int keyword, int page, int ordinal, const std::string& pageUrl,
                  std::string_view rowBytes, const OutputLengths& after) {
  Json record = {{"k", keyword},         {"p", page},           {"r", ordinal}, {"u", pageUrl},
                 {"n", rowBytes.size()}, {"crc", Crc(rowBytes)}};
  PutLengths(record, after);
  Append(Line(record));
}

void Journal::Picture(int keyword, int page, int table, const std::filesystem::path& file,
                      const OutputLengths& after) {
  Json record = {{"k", keyword}, {"p", page}, {"t", table}, {"picture", file.string()}};
  PutLengths(record, after);
  Append(Line(record));
}

void Journal::PictureTaking(int keyword, int page, int table, std::int64_t sinceNs) {
  Append(Line(Json{{"k", keyword}, {"p", page}, {"t", table}, {"taking", sinceNs}}));
}

void Journal::PictureFailed(int keyword, int page, int table, const std::string& why,
                            const OutputLengths& after) {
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

void Journal::Sync() {
  if (failure_.empty() && ::fdatasync(fd_.get()) != 0 && errno != EINVAL) {
    failure_ = "the journal " + file_.string() + " could not be made durable (" + Errno() + ")";
  }
}

}  // namespace run
