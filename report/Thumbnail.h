// A small copy of a snapshot for the report's tables, decoded by libjpeg at
// a reduced scale (the decoder skips most of the work for 1/2, 1/4, 1/8)
// and encoded again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace report {

struct Thumbnail {
  std::string jpeg;  // the bytes of a JPEG file
  int width = 0;
  int height = 0;
};

// The size a JPEG file says it has; nothing when it is not one libjpeg reads.
struct PictureSize {
  int width = 0;
  int height = 0;
};
std::optional<PictureSize> JpegSize(std::string_view jpeg);

// The picture at the largest of 1/1, 1/2, 1/4 and 1/8 of its size that is at
// most `maxWidth` wide (1/8 when none is); nothing with `error` set when the
// bytes are no JPEG libjpeg can read.
std::optional<Thumbnail> MakeThumbnail(std::string_view jpeg, int maxWidth, std::string& error);

}  // namespace report
