#include "harvest/SnapshotFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "util/Fd.h"
#include "util/HarvesterError.h"
#include "util/WholeWrites.h"

namespace fs = std::filesystem;

namespace {

constexpr int kJpegQuality = 90;
constexpr std::size_t kFirstBufferSize = 64 * 1024;

bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

[[noreturn]] void ThrowCannotCreate(const fs::path& file, const std::string& reason = {}) {
  std::string shown = text::ToAnsi(file.string());
  for (char& c : shown)
    if (c == '\0') c = '?';  // what() would end the message there
  throw HarvesterError("Cannot create file " + shown + (reason.empty() ? "" : ": " + reason));
}

// --- JPEG encoding --------------------------------------------------------
//
// libjpeg reports a failure through error_exit, which must not return. Its
// frames are C, so no C++ exception may pass through them: error_exit
// longjmps back to the one function that called setjmp, and every object
// libjpeg touches lives in a JpegJob owned by that function's caller, so the
// jump skips no destructor.

struct JpegJob {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  jpeg_destination_mgr destination{};
  std::jmp_buf failure{};
  char message[JMSG_LENGTH_MAX]{};
  std::vector<JOCTET> bytes;

  JpegJob() = default;
  JpegJob(const JpegJob&) = delete;
  JpegJob& operator=(const JpegJob&) = delete;
  ~JpegJob() { jpeg_destroy_compress(&cinfo); }  // safe on a never-created object
};

JpegJob& JobOf(j_common_ptr cinfo) {
  return *static_cast<JpegJob*>(cinfo->client_data);
}
JpegJob& JobOf(j_compress_ptr cinfo) {
  return *static_cast<JpegJob*>(cinfo->client_data);
}

[[noreturn]] void OnJpegError(j_common_ptr cinfo) {
  JpegJob& job = JobOf(cinfo);
  (*cinfo->err->format_message)(cinfo, job.message);
  std::longjmp(job.failure, 1);
}

void OnJpegMessage(j_common_ptr) {}  // warnings and traces are not the operator's business

// Makes the buffer `size` bytes long; false when memory ran out.
bool ResizeBuffer(JpegJob& job, std::size_t size) noexcept {
  try {
    job.bytes.resize(size);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void InitDestination(j_compress_ptr cinfo) {
  JpegJob& job = JobOf(cinfo);
  if (!ResizeBuffer(job, kFirstBufferSize)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  job.destination.next_output_byte = job.bytes.data();
  job.destination.free_in_buffer = job.bytes.size();
}

// Called when the whole buffer is full.
boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  JpegJob& job = JobOf(cinfo);
  const std::size_t used = job.bytes.size();
  if (!ResizeBuffer(job, used * 2)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  job.destination.next_output_byte = job.bytes.data() + used;
  job.destination.free_in_buffer = job.bytes.size() - used;
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  JpegJob& job = JobOf(cinfo);
  job.bytes.resize(job.bytes.size() - job.destination.free_in_buffer);
}

// Encodes into job.bytes; false with job.message set when libjpeg failed.
bool Compress(JpegJob& job, const browser::RgbImage& image, int quality = kJpegQuality) {
  job.cinfo.client_data = &job;
  job.cinfo.err = jpeg_std_error(&job.errors);
  job.errors.error_exit = OnJpegError;
  job.errors.output_message = OnJpegMessage;
  if (setjmp(job.failure)) return false;

  jpeg_create_compress(&job.cinfo);  // keeps err and client_data
  job.destination.init_destination = InitDestination;
  job.destination.empty_output_buffer = EmptyOutputBuffer;
  job.destination.term_destination = TermDestination;
  job.cinfo.dest = &job.destination;

  job.cinfo.image_width = static_cast<JDIMENSION>(image.width);
  job.cinfo.image_height = static_cast<JDIMENSION>(image.height);
  job.cinfo.input_components = 3;
  job.cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&job.cinfo);
  jpeg_set_quality(&job.cinfo, quality, TRUE);
  job.cinfo.dct_method = JDCT_FLOAT;

  jpeg_start_compress(&job.cinfo, TRUE);
  const std::size_t stride = static_cast<std::size_t>(image.width) * 3;
  while (job.cinfo.next_scanline < job.cinfo.image_height) {
    // libjpeg takes rows as non-const pointers but only reads them.
    JSAMPROW row = const_cast<JSAMPLE*>(image.pixels.data() + job.cinfo.next_scanline * stride);
    jpeg_write_scanlines(&job.cinfo, &row, 1);
  }
  jpeg_finish_compress(&job.cinfo);
  return true;
}

// --- writing ---------------------------------------------------------------

// A file being written under a temporary name; removed when this object goes,
// whatever final name it was given.
class TempFile {
 public:
  explicit TempFile(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    const std::string stem = "." + target.filename().string() + "." + std::to_string(::getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
      fs::path candidate = target.parent_path() / (stem + "." + std::to_string(counter++) + ".tmp");
      fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0) {
        path_ = std::move(candidate);
        return;
      }
      if (errno != EEXIST) return;
    }
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }

  // Writes everything; false (errno set) on the first failure.
  bool WriteAll(const std::vector<JOCTET>& bytes) {
    return util::WriteAll(
        fd_, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }

  // Closes the file; false (errno set) on failure.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

  // Gives the closed file the name `target` unless something has that name
  // already: 0 when it has it, else the errno (EEXIST for a taken name).
  // Neither call is retried: both are atomic, and an interrupted one is a
  // failure the caller reports.
  int Claim(const fs::path& target) {
    // A hard link is never made over an existing name, whatever holds it (a
    // file, a folder, a dangling symbolic link), so of two writers racing for
    // one name exactly one gets it. The temporary name goes with this object.
    if (::link(path_.c_str(), target.c_str()) == 0) return 0;
    const int linkError = errno;
    if (linkError != EPERM && linkError != EOPNOTSUPP) return linkError;
    // A file system without hard links (FAT, exFAT) says EPERM; those still
    // refuse to rename over an existing name when asked to. One that can do
    // neither (EINVAL) is told by the link's reason.
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
      return errno == EINVAL ? linkError : errno;
    }
    path_.clear();  // it is the target now, and stays
    return 0;
  }

 private:
  fs::path path_;  // set while this object owns a file of that name
  int fd_ = -1;
};

// The n-th name tried for a picture: the name itself, then the name with
// "_<n>" before its extension.
std::string NumberedName(const std::string& fileName, int n) {
  if (n == 1) return fileName;
  const std::size_t dot = fileName.rfind('.');
  const std::size_t stemEnd = dot == std::string::npos || dot == 0 ? fileName.size() : dot;
  return fileName.substr(0, stemEnd) + "_" + std::to_string(n) + fileName.substr(stemEnd);
}

// Far more pictures than one second of harvest can take: a folder that
// refuses this many names refuses them all.
constexpr int kMaxNumberedNames = 100000;

}  // namespace

std::string SnapshotFileName(const std::tm& utc) {
  char name[64];
  std::snprintf(name, sizeof name, "%04d%02d%02d%02d%02d%02d.jpg", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return name;
}

fs::path SnapshotFolder(const fs::path& root, const text::AnsiString& keyword) {
  if (text::IsBlank(keyword)) return root / "Temp";
  const std::string name = text::FromAnsi(keyword);
  if (IsPlainName(name)) return root / name;
  // Spelled out rather than joined with "/": a name starting with "/" would
  // replace the root, and the message should show what was typed.
  return fs::path((root / "").native() + name + "/");
}

std::optional<std::string> EncodeJpeg(const browser::RgbImage& image, int quality,
                                      std::string& error) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
    error = "the picture is empty or its size does not match its pixels";
    return std::nullopt;
  }
  JpegJob job;
  if (!Compress(job, image, quality)) {
    error = job.message;
    return std::nullopt;
  }
  return std::string(job.bytes.begin(), job.bytes.end());
}

fs::path SaveJpeg(const fs::path& folder, const std::string& fileName,
                  const browser::RgbImage& image) {
  const fs::path target = folder / fileName;
  if (!IsPlainName(folder.filename().native()) || !IsPlainName(fileName) ||
      folder.native().find('\0') != std::string::npos) {
    ThrowCannotCreate(target);
  }
  std::error_code ignored;
  fs::create_directory(folder, ignored);

  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
    ThrowCannotCreate(target, "the picture is empty or its size does not match its pixels");
  }
  JpegJob job;
  if (!Compress(job, image)) ThrowCannotCreate(target, job.message);

  // An exit that cannot wait for the run leaves no half-written picture
  // under a temporary name behind.
  const std::lock_guard whole(util::WholeWriteLock());
  TempFile file(target);
  if (!file.IsOpen()) ThrowCannotCreate(target);
  if (!file.WriteAll(job.bytes) || !file.Close()) ThrowCannotCreate(target, std::strerror(errno));
  for (int n = 1; n <= kMaxNumberedNames; ++n) {
    const fs::path candidate = folder / NumberedName(fileName, n);
    const int error = file.Claim(candidate);
    if (error == 0) return candidate;
    if (error != EEXIST) ThrowCannotCreate(candidate, std::strerror(error));
  }
  ThrowCannotCreate(
      target, "every numbered name up to _" + std::to_string(kMaxNumberedNames) + " is taken");
}
