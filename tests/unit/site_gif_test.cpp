// The site's GIF pictures decode: read back with an LZW decoder written from
// the GIF89a rules (variable code width, clear and end codes, sub-blocks).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "site/Gif.h"

namespace {

// Checks the encoder by reading its output back with an independent decoder. DecodeGif walks one
// GIF from header to trailer and gives nullopt as soon as the bytes break a rule it relies on, so
// the tests assert that a value came back before looking into it. The round-trip suite sends a
// made-up four-colour pattern through site::EncodeGif at several sizes; the other tests decode the
// site's own pictures and try pixel counts the encoder must refuse.
struct Decoded {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

int Le16(const std::string& s, std::size_t at) {
  return static_cast<std::uint8_t>(s[at]) | (static_cast<std::uint8_t>(s[at + 1]) << 8);
}

std::optional<Decoded> DecodeGif(const std::string& gif) {
  if (gif.size() < 13 || gif.compare(0, 6, "GIF89a") != 0) return std::nullopt;
  Decoded out;
  const auto flags = static_cast<std::uint8_t>(gif[10]);
  // Header and screen descriptor take 13 bytes, then comes the colour table if the top flag bit is
  // set. Low bits of 1 mean 3 * (2 << 1) = 12 bytes, so the image starts at 25.
  std::size_t pos = 13 + ((flags & 0x80) ? 3u * (2u << (flags & 7)) : 0u);
  // The image descriptor must follow at once: an extension block here counts as a failure.
  if (pos + 11 > gif.size() || gif[pos] != 0x2C) return std::nullopt;
  out.width = Le16(gif, pos + 5);
  out.height = Le16(gif, pos + 7);
  const int minCode = static_cast<std::uint8_t>(gif[pos + 10]);
  pos += 11;
  std::string data;
  while (pos < gif.size() && gif[pos] != 0) {
    const std::size_t n = static_cast<std::uint8_t>(gif[pos]);
    if (pos + 1 + n > gif.size()) return std::nullopt;
    // Codes may straddle two sub-blocks, so the blocks are joined before any bits are read.
    data.append(gif, pos + 1, n);
    pos += 1 + n;
  }
  // Also catches data that ran out without a zero length byte: pos then equals the size, and the
  // test fails before gif[pos + 1] is read.
  if (pos + 2 != gif.size() || gif[pos + 1] != 0x3B) return std::nullopt;

  const unsigned clear = 1u << minCode, end = clear + 1;
  std::vector<std::vector<std::uint8_t>> table;
  int width = minCode + 1;
  std::size_t bit = 0;
  std::optional<unsigned> previous;
  auto reset = [&] {
    // The clear and end slots stay empty, so the first learned entry gets number clear + 2.
    table.assign(clear + 2, {});
    for (unsigned i = 0; i < clear; ++i) table[i] = {static_cast<std::uint8_t>(i)};
    width = minCode + 1;
    previous.reset();
  };
  reset();
  while (true) {
    if (bit + width > data.size() * 8) return std::nullopt;  // no end code
    unsigned code = 0;
    for (int i = 0; i < width; ++i, ++bit) {
      code |= ((static_cast<std::uint8_t>(data[bit / 8]) >> (bit % 8)) & 1u) << i;
    }
    if (code == clear) {
      reset();
      continue;
    }
    if (code == end) break;
    std::vector<std::uint8_t> entry;
    if (code < table.size() && !table[code].empty()) {
      entry = table[code];
    } else if (code == table.size() && previous) {
      // The code may name the entry about to be added. Pixels 1, 1, 1 at minCode 2 can arrive as
      // codes 1 and 6; 6 is the table size, so it means {1} plus its own first byte.
      entry = table[*previous];
      entry.push_back(entry.front());
    } else {
      return std::nullopt;
    }
    if (previous) {
      std::vector<std::uint8_t> added = table[*previous];
      added.push_back(entry.front());
      table.push_back(added);
      // At minCode 2 codes start with 3 bits; adding entry 7 makes the size 8, so the next code
      // has 4.
      if (table.size() == (1u << width) && width < 12) ++width;
    }
    out.pixels.insert(out.pixels.end(), entry.begin(), entry.end());
    previous = code;
  }
  if (out.pixels.size() != static_cast<std::size_t>(out.width * out.height)) return std::nullopt;
  return out;
}

struct Picture {
  const char* name;
  int width, height;
};
void PrintTo(const Picture& c, std::ostream* os) {
  *os << c.name;
}

class SiteGifRoundTrip : public ::testing::TestWithParam<Picture> {};

TEST_P(SiteGifRoundTrip, DecodesToTheSamePixels) {
  const Picture& p = GetParam();
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(p.width * p.height));
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<std::uint8_t>((i * 7 + i / 5) % 4);
  const std::array<site::Rgb, 4> palette = {site::Rgb{0, 0, 0}, site::Rgb{255, 0, 0},
                                            site::Rgb{0, 255, 0}, site::Rgb{0, 0, 255}};
  const auto decoded = DecodeGif(site::EncodeGif(p.width, p.height, palette, pixels));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width, p.width);
  EXPECT_EQ(decoded->height, p.height);
  EXPECT_EQ(decoded->pixels, pixels);
}

// Sizes around the 255-byte sub-block limit and odd pixel counts.
INSTANTIATE_TEST_SUITE_P(Cases, SiteGifRoundTrip,
                         ::testing::Values(Picture{"OnePixel", 1, 1}, Picture{"OddCount", 3, 3},
                                           Picture{"OneSubBlock", 17, 20},
                                           Picture{"SeveralSubBlocks", 97, 31}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SiteGif, ServedPicturesDecode) {
  for (const auto& [gif, width, height] :
       {std::tuple{site::SearchButtonGif(), 40, 20}, std::tuple{site::LogoGif(), 48, 48}}) {
    const auto decoded = DecodeGif(gif);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, width);
    EXPECT_EQ(decoded->height, height);
    // A drawing, not a blank: at least three colours are used.
    std::set<std::uint8_t> colours(decoded->pixels.begin(), decoded->pixels.end());
    EXPECT_GE(colours.size(), 3u);
  }
}

TEST(SiteGif, RejectsPixelsThatDoNotFitTheSize) {
  const std::array<site::Rgb, 4> palette{};
  EXPECT_THROW(site::EncodeGif(2, 2, palette, std::vector<std::uint8_t>(3)), std::invalid_argument);
  // Here the pixel count does match 0 * 0, so the size itself must be refused.
  EXPECT_THROW(site::EncodeGif(0, 0, palette, {}), std::invalid_argument);
}

}  // namespace
