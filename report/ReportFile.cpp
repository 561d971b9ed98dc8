/*
 * Gathers the stream's bytes in memory and writes them to a temporary file in pieces of about 1
 * MiB. Commit writes the rest, syncs and renames; without it the destructor removes the temporary
 * file.
 */
#include "report/ReportFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace report {
namespace {

constexpr std::size_t kPiece = 1u << 20;

}  // namespace

int ReportFile::Buffer::overflow(int c) {
  if (c == traits_type::eof()) return sync() == 0 ? 0 : traits_type::eof();
  pending.push_back(static_cast<char>(c));
  if (pending.size() >= kPiece && sync() != 0) return traits_type::eof();
  return c;
}

std::streamsize ReportFile::Buffer::xsputn(const char* s, std::streamsize n) {
  pending.append(s, static_cast<std::size_t>(n));
  if (pending.size() >= kPiece && sync() != 0) return 0;
  return n;
}

int ReportFile::Buffer::sync() {
  // After a failed write nothing more is tried, so the first errno lasts until Commit reports it.
  if (error != 0) return -1;
  if (!pending.empty() && !util::WriteAll(fd.get(), pending)) {
    error = errno;
    return -1;
  }
  pending.clear();
  return 0;
}

ReportFile::ReportFile(std::filesystem::path file)
    : file_(std::move(file)), temporary_(file_.string() + ".new"), stream_(&buffer_) {
  buffer_.fd = util::CreateTemporaryFile(temporary_);
  created_ = buffer_.fd.valid();
  buffer_.pending.reserve(kPiece);
}

ReportFile::~ReportFile() {
  if (committed_ || !created_) return;
  // Cleaning up may change errno, which the caller may still want to read after a failure.
  const int error = errno;
  buffer_.fd.Close();
  ::unlink(temporary_.c_str());
  errno = error;
}

bool ReportFile::Commit() {
  stream_.flush();
  if (buffer_.sync() != 0 || !stream_) {
    errno = buffer_.error ? buffer_.error : EIO;
    return false;
  }
  // Synced before the rename, so that the final name does not come to stand for data not yet on
  // the disk.
  if (::fdatasync(buffer_.fd.get()) != 0) return false;
  buffer_.fd.Close();
  if (::rename(temporary_.c_str(), file_.c_str()) != 0) return false;
  committed_ = true;
  return true;
}

}  // namespace report
