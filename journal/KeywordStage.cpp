#include "journal/KeywordStage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>

#include "util/Fd.h"

namespace run {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::int64_t FileLength(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  return ec ? -1 : static_cast<std::int64_t>(size);
}

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Appends `bytes` to `file` and makes them durable.
bool Append(const fs::path& file, std::string_view bytes, std::string& error) {
  util::Fd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd || !util::WriteAll(fd.get(), bytes) || ::fdatasync(fd.get()) != 0) {
    error = "cannot append a keyword's staged rows to " + file.string() + ": " +
            std::strerror(errno) + "; check the current directory's free space";
    return false;
  }
  return true;
}

// A staged CSV without what the run's file has already: the byte-order mark
// always, the header row when the run's file has rows (it was written before
// the first of them).
std::string_view CsvBody(std::string_view staged, std::int64_t runLength) {
  if (staged.starts_with(kByteOrderMark)) staged.remove_prefix(kByteOrderMark.size());
  if (runLength > static_cast<std::int64_t>(kByteOrderMark.size())) {
    const std::size_t end = staged.find('\n');
    staged.remove_prefix(end == std::string_view::npos ? staged.size() : end + 1);
  }
  return staged;
}

// The length of a plain file (or of the one a link names); -1 for none.
std::int64_t PlainLength(const fs::path& file) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(file, ec)) ? FileLength(file) : -1;
}

// Cuts each of `files` back to its length in `lengths`; one that was not
// there goes if it is a plain file now. Anything else is left as it is.
void CutBack(const std::vector<std::pair<fs::path, std::int64_t>>& lengths) {
  for (const auto& [file, length] : lengths) {
    std::error_code ec;
    if (length >= 0) {
      fs::resize_file(file, static_cast<std::uintmax_t>(length), ec);
    } else if (fs::is_regular_file(fs::symlink_status(file, ec))) {
      fs::remove(file, ec);
    }
  }
}

// A stage's own files, in its folder: the exports of the same kinds as the
// run's, under names of their own.
RunFiles StageFiles(const fs::path& folder, const std::vector<fs::path>& runExports) {
  RunFiles files{folder / kResultFile, folder / kJournalFile, {}};
  for (const fs::path& file : runExports) files.exports.push_back(folder / file.filename());
  return files;
}

std::string Refusal(const std::string& keyword, const std::string& error) {
  return "keyword \"" + keyword + "\": " + error;
}

}  // namespace

std::string StagedResumeRefusal(const RunFiles& files, const JournalIdentity& identity,
                                const fs::path& root) {
  std::string error;
  const std::optional<ResumePoint> run = PlanResume(files, identity, error);
  if (!run) return error;
  std::error_code ec;
  for (std::size_t i = 0; i < identity.keywords.size(); ++i) {
    // A keyword in Result.txt already: what it left staged goes unread.
    if (i < run->keywords.size() && run->keywords[i].ended) continue;
    const fs::path folder = root / std::to_string(i);
    if (!fs::is_directory(folder, ec)) continue;
    const std::string& keyword = identity.keywords[i];
    if (!PlanResume(StageFiles(folder, files.exports), JournalIdentity{identity.site, {keyword}},
                    error)) {
      return Refusal(keyword, error);
    }
  }
  return {};
}

KeywordStage::KeywordStage(Key, fs::path folder, RunFiles files, JournalIdentity identity)
    : folder_(std::move(folder)), files_(std::move(files)), identity_(std::move(identity)) {}

std::unique_ptr<KeywordStage> KeywordStage::Open(const fs::path& root, int index,
                                                 const std::string& site,
                                                 const std::string& keyword,
                                                 const std::vector<fs::path>& runExports,
                                                 bool resume, KeywordTask& task, std::ostream& err,
                                                 std::string& error) {
  const fs::path folder = root / std::to_string(index);
  std::error_code ec;
  if (!resume) fs::remove_all(folder, ec);
  fs::create_directories(folder, ec);
  if (ec) {
    error = "cannot make the folder " + folder.string() + " for a keyword's rows: " + ec.message();
    return nullptr;
  }
  auto stage = std::make_unique<KeywordStage>(Key{}, folder, StageFiles(folder, runExports),
                                              JournalIdentity{site, {keyword}});
  if (!stage->Start(resume, task, err, error)) return nullptr;
  return stage;
}

bool KeywordStage::Start(bool resume, KeywordTask& task, std::ostream& err, std::string& error) {
  auto exports = std::make_unique<exports::ExportSet>();
  RunStart start = StartRunIn(files_, identity_, resume, *exports, err, /*tell=*/false);
  if (!start.error.empty()) {
    error = Refusal(identity_.keywords.front(), start.error);
    return false;
  }
  exports_ = std::move(exports);
  journal_ = std::move(start.journal);
  outputs_ = KeywordOutputs{files_.result, exports_.get(), journal_.get(), 0};
  KeywordTask staged = std::move(start.tasks.front());
  task.progress = std::move(staged.progress);
  task.resumeAt = std::move(staged.resumeAt);
  task.outputs = &outputs_;
  return true;
}

void KeywordStage::Close() {
  if (exports_) exports_->Flush();
  exports_.reset();
  journal_.reset();
  outputs_.exports = nullptr;
  outputs_.journal = nullptr;
}

bool KeywordStage::Reopen(KeywordTask& task, std::ostream& err, std::string& error) {
  Close();
  return Start(/*resume=*/true, task, err, error);
}

bool KeywordStage::MergeInto(const RunFiles& run, OutputLengths& after, std::string& error) {
  // Everything of the keyword is on disk before a byte of it moves.
  Close();
  std::vector<std::pair<fs::path, std::int64_t>> before = {{run.result, PlainLength(run.result)}};
  for (const fs::path& file : run.exports) before.emplace_back(file, PlainLength(file));
  // A merge is whole or not at all: a later merge, or a resumed run, finds
  // the run's files as the journal's last merge left them.
  const auto failed = [&] {
    CutBack(before);
    return false;
  };
  if (!Append(run.result, ReadAll(files_.result), error)) return failed();
  after.result = FileLength(run.result);
  for (std::size_t i = 0; i < run.exports.size() && i < files_.exports.size(); ++i) {
    const std::string staged = ReadAll(files_.exports[i]);
    const auto kind = exports::ExportKindOf(run.exports[i]);
    std::string_view body = staged;
    if (kind == exports::ExportKind::kCsv) body = CsvBody(staged, FileLength(run.exports[i]));
    if (!Append(run.exports[i], body, error)) return failed();
    (kind == exports::ExportKind::kCsv ? after.csv : after.jsonl) = FileLength(run.exports[i]);
  }
  return true;
}

void KeywordStage::Remove() {
  Close();
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

}  // namespace run
