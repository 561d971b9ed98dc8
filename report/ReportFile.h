// The report's file written as it is made: into FILE.new (created afresh,
// never through a link), then synced and renamed over FILE, so that a reader
// finds the report of before or the new one, never half of one, however
// long the writing takes. Gone unless committed.
#pragma once

#include <filesystem>
#include <ostream>
#include <streambuf>
#include <string>

#include "util/Fd.h"

namespace report {

class ReportFile {
 public:
  // Creates FILE.new; check opened().
  explicit ReportFile(std::filesystem::path file);
  ~ReportFile();
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  // False with errno set when FILE.new could not be made.
  [[nodiscard]] bool opened() const { return created_; }
  std::ostream& stream() { return stream_; }
  // Everything written is on the disk under FILE; false with errno set when
  // a write, the sync or the rename failed.
  bool Commit();

 private:
  // Hands the stream's bytes to the file a large piece at a time; the first
  // failed write is kept, with its errno.
  struct Buffer : std::streambuf {
    util::Fd fd;
    std::string pending;
    int error = 0;
    int overflow(int c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;
  };

  std::filesystem::path file_;
  std::filesystem::path temporary_;
  Buffer buffer_;
  std::ostream stream_;
  bool created_ = false;
  bool committed_ = false;
};

}  // namespace report
