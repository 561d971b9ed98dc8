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

}  // namespace

KeywordStage::KeywordStage(Key, fs::path folder, RunFiles files)
    : folder_(std::move(folder)), files_(std::move(files)) {}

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
  RunFiles files{folder / "Result.txt", folder / kJournalFile, {}};
  // The same kinds as the run's, under names of their own.
  for (const fs::path& file : runExports) files.exports.push_back(folder / file.filename());
  auto stage = std::make_unique<KeywordStage>(Key{}, folder, files);
  stage->exports_ = std::make_unique<exports::ExportSet>();
  RunStart start = StartRunIn(files, JournalIdentity{site, {keyword}}, resume, *stage->exports_,
                              err, /*tell=*/false);
  if (!start.error.empty()) {
    error = "keyword \"" + keyword + "\": " + start.error;
    return nullptr;
  }
  stage->journal_ = std::move(start.journal);
  stage->outputs_ = KeywordOutputs{files.result, stage->exports_.get(), stage->journal_.get(), 0};
  KeywordTask staged = std::move(start.tasks.front());
  task.progress = std::move(staged.progress);
  task.resumeAt = std::move(staged.resumeAt);
  task.outputs = &stage->outputs_;
  return stage;
}

bool KeywordStage::MergeInto(const RunFiles& run, OutputLengths& after, std::string& error) {
  // Everything of the keyword is on disk before a byte of it moves.
  exports_->Flush();
  exports_.reset();
  journal_.reset();
  outputs_.exports = nullptr;
  outputs_.journal = nullptr;
  if (!Append(run.result, ReadAll(files_.result), error)) return false;
  after.result = FileLength(run.result);
  for (std::size_t i = 0; i < run.exports.size() && i < files_.exports.size(); ++i) {
    const std::string staged = ReadAll(files_.exports[i]);
    const auto kind = exports::ExportKindOf(run.exports[i]);
    std::string_view body = staged;
    if (kind == exports::ExportKind::kCsv) body = CsvBody(staged, FileLength(run.exports[i]));
    if (!Append(run.exports[i], body, error)) return false;
    (kind == exports::ExportKind::kCsv ? after.csv : after.jsonl) = FileLength(run.exports[i]);
  }
  return true;
}

void KeywordStage::Remove() {
  exports_.reset();
  journal_.reset();
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

}  // namespace run
