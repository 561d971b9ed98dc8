// Screenshot decoding: PNG to RGB rows, and fitting to the area.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <string>
#include <vector>

#include "browser/cdp/Pixels.h"

namespace browser::cdp {
namespace {

// A PNG made with libpng itself, in the given format.
std::string EncodePng(int width, int height, png_uint_32 format,
                      const std::vector<std::uint8_t>& pixels) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  // libpng checks the version field and refuses the struct without it, so it is set after the
  // memset that clears the rest.
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  png_alloc_size_t size = 0;
  // Two calls are needed: with a null buffer libpng only reports in size how many bytes to
  // provide, and the second call writes into a string of that length. The row stride of 0 means
  // the rows are packed without gaps, so pixels must hold exactly width * height * channels bytes.
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr));
  // The second call sets size to the bytes really written, so the string is cut to that.
  out.resize(size);
  return out;
}

TEST(CdpDecodePng, GivesRgbRowsTopToBottom) {
  const std::vector<std::uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255,
                                         1,   2, 3, 4, 5,   6, 7, 8, 9};  // 3 x 2
  const auto image = DecodePng(EncodePng(3, 2, PNG_FORMAT_RGB, rgb));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 3);
  EXPECT_EQ(image->height, 2);
  EXPECT_EQ(image->pixels, rgb);
}

TEST(CdpDecodePng, TransparencyIsShownOnWhite) {
  // The first pixel is black with alpha 0: a decoder that merely dropped the alpha would give 0,
  // 0, 0 here instead of white.
  const std::vector<std::uint8_t> rgba = {0, 0, 0, 0, 0, 0, 255, 255};  // clear, opaque blue
  const auto image = DecodePng(EncodePng(2, 1, PNG_FORMAT_RGBA, rgba));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{255, 255, 255, 0, 0, 255}));
}

TEST(CdpDecodePng, RefusesWhatIsNotAPng) {
  EXPECT_FALSE(DecodePng(""));
  EXPECT_FALSE(DecodePng("GIF89a not a png"));
  // Half of a real PNG still begins with the right signature, so this refusal has to come from the
  // decoding itself.
  std::string truncated = EncodePng(2, 2, PNG_FORMAT_RGB, std::vector<std::uint8_t>(12, 7));
  truncated.resize(truncated.size() / 2);
  EXPECT_FALSE(DecodePng(truncated));
}

TEST(CdpFitToSize, CutsOrPadsWithWhiteKeepingTheTopLeft) {
  // Each pixel repeats one value, so the top row reads 1, 2 and the bottom row 3, 4.
  RgbImage two{2, 2, {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}};
  const RgbImage cut = FitToSize(two, 1, 1);
  EXPECT_EQ(cut.pixels, (std::vector<std::uint8_t>{1, 1, 1}));
  // One side grows while the other shrinks: the top row gets a white third pixel and the row 3, 4
  // is dropped.
  const RgbImage padded = FitToSize(two, 3, 1);
  EXPECT_EQ(padded.pixels, (std::vector<std::uint8_t>{1, 1, 1, 2, 2, 2, 255, 255, 255}));
  const RgbImage taller = FitToSize(two, 2, 3);
  EXPECT_EQ(taller.pixels, (std::vector<std::uint8_t>{1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 255, 255,
                                                      255, 255, 255, 255}));
  EXPECT_EQ(FitToSize(two, 2, 2).pixels, two.pixels);
}

}  // namespace
}  // namespace browser::cdp
