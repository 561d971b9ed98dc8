#include "report/Pictures.h"

#include <fstream>
#include <iterator>

#include "browser/cdp/Base64.h"
#include "report/Thumbnail.h"
#include "util/Sha256.h"

namespace report {
namespace {

std::string DataAddress(const std::string& jpeg) {
  return "data:image/jpeg;base64," + browser::cdp::EncodeBase64(jpeg);
}

}  // namespace

EmbeddedPicture EmbedPicture(const archive::PictureRecord& record) {
  EmbeddedPicture picture;
  std::ifstream in(record.file, std::ios::binary);
  if (!in) {
    picture.state = EmbeddedPicture::State::kMissing;
    picture.why = "the picture " + record.file.string() + " is no longer there";
    return picture;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string error;
  const std::optional<PictureSize> size = JpegSize(bytes);
  std::optional<Thumbnail> thumbnail =
      size ? MakeThumbnail(bytes, kThumbnailWidth, error) : std::nullopt;
  if (!thumbnail) {
    picture.state = EmbeddedPicture::State::kUnreadable;
    picture.why = "the picture " + record.file.string() + " cannot be read as a JPEG" +
                  (error.empty() ? std::string() : " (" + error + ")");
    return picture;
  }
  picture.state = !record.sha256.empty() && util::Sha256Hex(bytes) != record.sha256
                      ? EmbeddedPicture::State::kChanged
                      : EmbeddedPicture::State::kShown;
  if (picture.state == EmbeddedPicture::State::kChanged) {
    picture.why =
        "the picture's file has changed since it was taken: its SHA-256 is no longer "
        "the one recorded";
  }
  picture.full = DataAddress(bytes);
  picture.thumbnail = DataAddress(thumbnail->jpeg);
  picture.width = size->width;
  picture.height = size->height;
  picture.thumbWidth = thumbnail->width;
  picture.thumbHeight = thumbnail->height;
  return picture;
}

}  // namespace report
