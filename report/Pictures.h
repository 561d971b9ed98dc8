// The pictures a report shows, read from the files the archive names: each
// made into a thumbnail, and its bytes (the bytes whose SHA-256 the archive
// recorded, so that a reader can check them) at hand for embedding whole, so
// that the report is one file that opens anywhere. A file is read only when
// it is a regular file of a sane size: a folder, a device, a FIFO or a huge
// file is said so beside its rows instead, as is a file that is gone or
// whose bytes are no longer those recorded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "archive/RunArchive.h"

namespace report {

struct EmbeddedPicture {
  enum class State { kShown, kChanged, kMissing, kUnreadable };
  State state = State::kMissing;
  std::string bytes;                    // the file's; empty unless shown (or changed)
  std::string thumbnail;                // data: address; empty unless shown
  int width = 0, height = 0;            // of the file
  int thumbWidth = 0, thumbHeight = 0;  // of the thumbnail
  // For a picture not shown, or changed: what is wrong with its file, said
  // after the file's name ("is no longer there").
  std::string why;
};

inline constexpr int kThumbnailWidth = 160;
// A snapshot is a JPEG of a browser's window, well under a megabyte; a file
// many times that is not one, and is not read.
inline constexpr std::size_t kPictureLimit = 32u << 20;
// Decoding costs memory with the pixels (a progressive JPEG holds all its
// coefficients), whatever the file's size: a picture larger than a very tall
// page's snapshot is not decoded.
inline constexpr long long kPixelLimit = 25'000'000;

EmbeddedPicture EmbedPicture(const archive::PictureRecord& record);

// A data: address of JPEG bytes.
std::string DataAddress(std::string_view jpeg);

}  // namespace report
