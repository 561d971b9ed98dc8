// The pictures a report shows, read from the files the archive names: each
// embedded whole (the bytes whose SHA-256 the archive recorded, so a reader
// can check them) and as a thumbnail, so that the report is one file that
// opens anywhere. A file that is gone, or whose bytes are no longer those
// recorded, is said so beside its rows.
#pragma once

#include <optional>
#include <string>

#include "archive/RunArchive.h"

namespace report {

struct EmbeddedPicture {
  enum class State { kShown, kChanged, kMissing, kUnreadable };
  State state = State::kMissing;
  std::string full;                     // data: address of the file's bytes; empty unless shown
  std::string thumbnail;                // data: address; empty unless shown
  int width = 0, height = 0;            // of the file
  int thumbWidth = 0, thumbHeight = 0;  // of the thumbnail
  std::string why;                      // for a picture not shown, or changed
};

inline constexpr int kThumbnailWidth = 160;

EmbeddedPicture EmbedPicture(const archive::PictureRecord& record);

}  // namespace report
