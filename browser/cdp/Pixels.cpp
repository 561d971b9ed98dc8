/*
 * Decodes PNG data into RGB rows and cuts or pads such an image to a given size. Both functions
 * keep rows packed, width * 3 bytes each with no filler, and their sizes and offsets rest on that.
 */
#include "browser/cdp/Pixels.h"

#include <png.h>

#include <algorithm>
#include <cstring>

namespace browser::cdp {

namespace {

// libpng's simplified reader keeps its state in one struct; this frees it on
// every way out.
class PngImage {
 public:
  // libpng wants the struct zeroed and its version set before reading begins.
  PngImage() {
    std::memset(&image_, 0, sizeof image_);
    image_.version = PNG_IMAGE_VERSION;
  }
  ~PngImage() { png_image_free(&image_); }
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;
  png_image* get() { return &image_; }

 private:
  png_image image_;
};

}  // namespace

std::optional<RgbImage> DecodePng(std::string_view png) {
  PngImage reader;
  if (!png_image_begin_read_from_memory(reader.get(), png.data(), png.size())) {
    return std::nullopt;
  }
  // Set between the two read calls: PNG_IMAGE_SIZE and the finishing read both go by it.
  reader.get()->format = PNG_FORMAT_RGB;
  RgbImage image;
  image.width = static_cast<int>(reader.get()->width);
  image.height = static_cast<int>(reader.get()->height);
  image.pixels.resize(PNG_IMAGE_SIZE(*reader.get()));
  // A transparent page is shown on white, as a window would show it.
  png_color white{255, 255, 255};
  if (!png_image_finish_read(reader.get(), &white, image.pixels.data(), 0, nullptr)) {
    return std::nullopt;
  }
  return image;
}

RgbImage FitToSize(const RgbImage& image, int width, int height) {
  if (image.width == width && image.height == height) return image;
  RgbImage fitted;
  fitted.width = std::max(width, 0);
  fitted.height = std::max(height, 0);
  // Filled with white first, so whatever the copy below doesn't reach is already padding.
  fitted.pixels.assign(static_cast<std::size_t>(fitted.width) * fitted.height * 3, 255);
  const int rows = std::min(fitted.height, image.height);
  const auto rowBytes = static_cast<std::size_t>(std::min(fitted.width, image.width)) * 3;
  for (int y = 0; y < rows; ++y) {
    // Source and target rows differ in length: from 100x50 to 80x60, row 1 is read at byte 300 and
    // written at 240, 240 bytes long, and rows 50 to 59 stay white.
    std::memcpy(fitted.pixels.data() + static_cast<std::size_t>(y) * fitted.width * 3,
                image.pixels.data() + static_cast<std::size_t>(y) * image.width * 3, rowBytes);
  }
  return fitted;
}

}  // namespace browser::cdp
