#include "report/Thumbnail.h"

#include <csetjmp>
#include <cstdio>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "browser/WebBrowser.h"
#include "harvest/SnapshotFile.h"

namespace report {
namespace {

constexpr int kQuality = 80;

// libjpeg reports a failure through error_exit, which must not return and
// must not throw through its C frames: it longjmps back to the one function
// that called setjmp. Everything libjpeg touches lives in this job, owned by
// that function's caller, so the jump skips no destructor.
struct DecodeJob {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr errors{};
  std::jmp_buf failure{};
  char message[JMSG_LENGTH_MAX]{};

  DecodeJob() = default;
  DecodeJob(const DecodeJob&) = delete;
  DecodeJob& operator=(const DecodeJob&) = delete;
  ~DecodeJob() { jpeg_destroy_decompress(&cinfo); }  // safe on a never-created object
};

[[noreturn]] void OnJpegError(j_common_ptr cinfo) {
  auto& job = *static_cast<DecodeJob*>(cinfo->client_data);
  (*cinfo->err->format_message)(cinfo, job.message);
  std::longjmp(job.failure, 1);
}

void OnJpegMessage(j_common_ptr) {}  // warnings about a damaged file show in the picture

// Reads the header, and with `maxWidth` > 0 the scaled pixels into `image`;
// false with job.message set when libjpeg failed.
bool Decode(DecodeJob& job, std::string_view jpeg, int maxWidth, PictureSize& size,
            browser::RgbImage* image) {
  job.cinfo.client_data = &job;
  job.cinfo.err = jpeg_std_error(&job.errors);
  job.errors.error_exit = OnJpegError;
  job.errors.output_message = OnJpegMessage;
  if (setjmp(job.failure)) return false;
  jpeg_create_decompress(&job.cinfo);
  jpeg_mem_src(&job.cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()),
               static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&job.cinfo, TRUE);
  size = {static_cast<int>(job.cinfo.image_width), static_cast<int>(job.cinfo.image_height)};
  if (!image) return true;
  unsigned denominator = 1;
  while (denominator < 8 && job.cinfo.image_width > static_cast<unsigned>(maxWidth) * denominator)
    denominator *= 2;
  job.cinfo.scale_num = 1;
  job.cinfo.scale_denom = denominator;
  job.cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&job.cinfo);
  image->width = static_cast<int>(job.cinfo.output_width);
  image->height = static_cast<int>(job.cinfo.output_height);
  const std::size_t stride = static_cast<std::size_t>(image->width) * 3;
  image->pixels.assign(stride * job.cinfo.output_height, 0);
  while (job.cinfo.output_scanline < job.cinfo.output_height) {
    JSAMPROW row = image->pixels.data() + job.cinfo.output_scanline * stride;
    jpeg_read_scanlines(&job.cinfo, &row, 1);
  }
  jpeg_finish_decompress(&job.cinfo);
  return true;
}

}  // namespace

std::optional<PictureSize> JpegSize(std::string_view jpeg) {
  DecodeJob job;
  PictureSize size;
  if (!Decode(job, jpeg, 0, size, nullptr)) return std::nullopt;
  return size;
}

std::optional<Thumbnail> MakeThumbnail(std::string_view jpeg, int maxWidth, std::string& error) {
  browser::RgbImage image;
  {
    DecodeJob job;
    PictureSize size;
    if (!Decode(job, jpeg, maxWidth, size, &image)) {
      error = job.message;
      return std::nullopt;
    }
  }
  std::optional<std::string> encoded = EncodeJpeg(image, kQuality, error);
  if (!encoded) return std::nullopt;
  return Thumbnail{std::move(*encoded), image.width, image.height};
}

}  // namespace report
