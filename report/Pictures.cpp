/*
 * Turns a recorded picture file into what the report embeds: its bytes, a thumbnail and their
 * sizes. EmbedPicture checks in order of cost, from reading to pixel count to decoding to hash,
 * and the first check that rules the picture out returns with a reason and no bytes. A changed
 * file is still shown, with its reason.
 */
#include "report/Pictures.h"

#include <cerrno>

#include "browser/cdp/Base64.h"
#include "report/Thumbnail.h"
#include "util/RegularFile.h"
#include "util/Sha256.h"

namespace report {

std::string DataAddress(std::string_view jpeg) {
  return "data:image/jpeg;base64," + browser::cdp::EncodeBase64(jpeg);
}

EmbeddedPicture EmbedPicture(const archive::PictureRecord& record) {
  EmbeddedPicture picture;
  util::RegularFileRead read = util::ReadRegularFile(record.file, kPictureLimit);
  if (read.problem == util::RegularFileRead::Problem::kCannotOpen && read.errorNumber == ENOENT) {
    picture.state = EmbeddedPicture::State::kMissing;
    picture.why = "is no longer there";
    return picture;
  }
  if (read.problem != util::RegularFileRead::Problem::kNone) {
    picture.state = EmbeddedPicture::State::kUnreadable;
    picture.why = util::Described(read, kPictureLimit);
    return picture;
  }
  const std::string& bytes = read.content;
  std::string error;
  const std::optional<PictureSize> size = JpegSize(bytes);
  // The size is checked before decoding, which is what costs memory. The product is taken in long
  // long because 50000 x 50000 exceeds a 32-bit int.
  if (size && static_cast<long long>(size->width) * size->height > kPixelLimit) {
    picture.state = EmbeddedPicture::State::kUnreadable;
    picture.why = "is a picture of " + std::to_string(size->width) + " x " +
                  std::to_string(size->height) + " pixels, too large to show";
    return picture;
  }
  std::optional<Thumbnail> thumbnail =
      size ? MakeThumbnail(bytes, kThumbnailWidth, error) : std::nullopt;
  if (!thumbnail) {
    picture.state = EmbeddedPicture::State::kUnreadable;
    picture.why = "cannot be read as a JPEG" + (error.empty() ? std::string() : " (" + error + ")");
    return picture;
  }
  // Without a recorded hash there is nothing to compare, and the picture counts as shown.
  picture.state = !record.sha256.empty() && util::Sha256Hex(bytes) != record.sha256
                      ? EmbeddedPicture::State::kChanged
                      : EmbeddedPicture::State::kShown;
  if (picture.state == EmbeddedPicture::State::kChanged) {
    picture.why = "has changed since it was taken: its SHA-256 is no longer the one recorded";
  }
  // `bytes` refers to this content, so the move must follow its last use.
  picture.bytes = std::move(read.content);
  picture.thumbnail = DataAddress(thumbnail->jpeg);
  picture.width = size->width;
  picture.height = size->height;
  picture.thumbWidth = thumbnail->width;
  picture.thumbHeight = thumbnail->height;
  return picture;
}

}  // namespace report
