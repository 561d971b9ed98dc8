/*
 * Paints small pictures as palette indices and encodes them as GIF bytes. SearchButtonGif and
 * LogoGif draw on a Canvas and pass its pixels to EncodeGif, which writes the header, the palette
 * and the codes packed by BitWriter. Each picture is built on the first call and kept in a
 * function-local static, so later calls return the same string.
 */
#include "site/Gif.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace site {
namespace {

constexpr int kMinCodeSize = 2;  // four colours
// Codes 0 to 3 are the colours themselves, so clear is 4 and end is 5.
constexpr unsigned kClear = 1u << kMinCodeSize;
constexpr unsigned kEnd = kClear + 1;
constexpr int kCodeBits = kMinCodeSize + 1;

// Packs three-bit codes lowest bit first, letting them run across byte borders. Codes 4, 1, 2 fill
// the first byte with 4 + 8 + 128 = 0x8C, and the top bit of the 2 starts the next byte.
class BitWriter {
 public:
  void Put(unsigned code) {
    for (int i = 0; i < kCodeBits; ++i) {
      // A new byte starts as zero, so the unused high bits of the last one need no flush.
      if (bit_ == 0) bytes_.push_back(0);
      if ((code >> i) & 1u) bytes_.back() = static_cast<char>(bytes_.back() | (1 << bit_));
      bit_ = (bit_ + 1) % 8;
    }
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  int bit_ = 0;
};

// Low byte first, as GIF stores its numbers: 300 becomes 2C 01. Higher bits are lost, which is why
// EncodeGif limits the sides to 0xFFFF.
void PutLe16(std::string& out, int value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// A canvas of palette indices with the few shapes the pictures need.
class Canvas {
 public:
  Canvas(int width, int height, std::uint8_t fill)
      : width_(width), height_(height), pixels_(static_cast<std::size_t>(width * height), fill) {}

  // Points off the canvas are ignored, so shapes may run over its edge.
  void Set(int x, int y, std::uint8_t colour) {
    if (x >= 0 && y >= 0 && x < width_ && y < height_) pixels_[y * width_ + x] = colour;
  }
  // A rectangle with corners cut by `radius`, filled, with a one-pixel border.
  void RoundRect(int radius, std::uint8_t border, std::uint8_t fill) {
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        // How far the pixel lies past the centre of the nearest corner's arc, 0 between the
        // corners. With radius 4, pixel (0,0) has distance 5.66 and is cut away, (1,1) has 4.24
        // and is border, (2,2) has 2.83 and is filled.
        const int dx = std::max({radius - x, x - (width_ - 1 - radius), 0});
        const int dy = std::max({radius - y, y - (height_ - 1 - radius), 0});
        const double d = std::sqrt(double(dx * dx + dy * dy));
        if (d > radius + 0.5) {
          Set(x, y, 0);
        } else if (d > radius - 0.5 || x == 0 || y == 0 || x == width_ - 1 || y == height_ - 1) {
          Set(x, y, border);
        } else {
          Set(x, y, fill);
        }
      }
    }
  }
  void Ring(double cx, double cy, double radius, double thickness, std::uint8_t colour) {
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        const double d = std::hypot(x - cx, y - cy);
        // A radius of 4 and a thickness of 1.6 colour the pixels at distances 3.2 to 4.8.
        if (std::abs(d - radius) <= thickness / 2) Set(x, y, colour);
      }
    }
  }
  void Line(int x0, int y0, int x1, int y1, int thickness, std::uint8_t colour) {
    // Stepping along the longer axis leaves no gaps in the line.
    const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int i = 0; i <= steps; ++i) {
      // The max keeps a line of a single point, where `steps` is 0, from dividing by zero.
      const int x = x0 + (x1 - x0) * i / std::max(steps, 1);
      const int y = y0 + (y1 - y0) * i / std::max(steps, 1);
      for (int dy = 0; dy < thickness; ++dy) {
        // The square grows right and down from the point, so a line ending at (24,15) with
        // thickness 2 also covers column 25 and row 16.
        for (int dx = 0; dx < thickness; ++dx) Set(x + dx, y + dy, colour);
      }
    }
  }
  const std::vector<std::uint8_t>& pixels() const { return pixels_; }

 private:
  int width_, height_;
  std::vector<std::uint8_t> pixels_;
};

}  // namespace

std::string EncodeGif(int width, int height, const std::array<Rgb, 4>& palette,
                      const std::vector<std::uint8_t>& pixels) {
  if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF ||
      pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    throw std::invalid_argument("GIF size does not match its pixels");
  }
  std::string out = "GIF89a";
  PutLe16(out, width);
  PutLe16(out, height);
  out.push_back(static_cast<char>(0x91));  // global table, 2-bit colour resolution, 4 entries
  out.push_back(0);                        // background colour index
  out.push_back(0);                        // square pixels
  for (const Rgb& c : palette) {
    out.push_back(static_cast<char>(c.r));
    out.push_back(static_cast<char>(c.g));
    out.push_back(static_cast<char>(c.b));
  }
  out.push_back(0x2C);  // image descriptor
  PutLe16(out, 0);
  PutLe16(out, 0);
  PutLe16(out, width);
  PutLe16(out, height);
  out.push_back(0);  // no local table, not interlaced
  out.push_back(kMinCodeSize);

  BitWriter codes;
  // Pixels 1, 2, 3 come out as the codes 4 1 2 4 3 5.
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    // Two literals after a clear leave the decoder's table one entry short of
    // the size where codes would widen to four bits.
    if (i % 2 == 0) codes.Put(kClear);
    // The mask keeps a stray index from turning into a clear or end code: 5 would be written as 1.
    codes.Put(pixels[i] & 0x03u);
  }
  codes.Put(kEnd);
  const std::string& data = codes.bytes();
  // Image data travels in blocks of at most 255 bytes, each led by its length. The 800 pixels of
  // the button make 3603 bits, or 451 bytes, sent as 255 and 196.
  for (std::size_t pos = 0; pos < data.size(); pos += 255) {
    const std::size_t n = std::min<std::size_t>(255, data.size() - pos);
    out.push_back(static_cast<char>(n));
    out.append(data, pos, n);
  }
  out.push_back(0);     // end of the image data
  out.push_back(0x3B);  // trailer
  return out;
}

const std::string& SearchButtonGif() {
  static const std::string gif = [] {
    // 0 white page, 1 dark blue border, 2 button blue, 3 white glyph
    const std::array<Rgb, 4> palette = {Rgb{0xFF, 0xFF, 0xFF}, Rgb{0x1F, 0x3F, 0x7A},
                                        Rgb{0x3A, 0x6E, 0xC8}, Rgb{0xFF, 0xFF, 0xFF}};
    Canvas c(40, 20, 0);
    c.RoundRect(4, 1, 2);
    c.Ring(17.5, 8.5, 4.0, 1.6, 3);
    // The handle starts about 3.5 pixels from the ring's centre, inside its band, so the two join.
    c.Line(20, 11, 24, 15, 2, 3);
    // The size must match the canvas above, or EncodeGif throws.
    return EncodeGif(40, 20, palette, c.pixels());
  }();
  return gif;
}

const std::string& LogoGif() {
  static const std::string gif = [] {
    // 0 banner background, 1 dark orange border, 2 orange, 3 white letter
    const std::array<Rgb, 4> palette = {Rgb{0x24, 0x3B, 0x6B}, Rgb{0xB8, 0x4A, 0x00},
                                        Rgb{0xF2, 0x8C, 0x1C}, Rgb{0xFF, 0xFF, 0xFF}};
    // Index 0 has the background colour of TopPage, so the cut corners blend into the banner;
    // change the two together.
    Canvas c(48, 48, 0);
    c.RoundRect(9, 1, 2);
    c.Line(13, 12, 31, 12, 4, 3);  // the Z of the site's name
    c.Line(31, 12, 13, 32, 4, 3);
    c.Line(13, 32, 31, 32, 4, 3);
    return EncodeGif(48, 48, palette, c.pixels());
  }();
  return gif;
}

}  // namespace site
