// The site's two pictures, drawn and encoded in code so that the site needs no
// files beside its binary.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace site {

struct Rgb {
  std::uint8_t r, g, b;
};

// A GIF89a of width x height pixels, each pixel an index into the four-colour
// palette (row by row, top row first). The data is LZW-coded without actual
// compression: a clear code after every two pixels keeps every code three bits
// wide, which every decoder reads and which is plenty for pictures this small.
std::string EncodeGif(int width, int height, const std::array<Rgb, 4>& palette,
                      const std::vector<std::uint8_t>& pixels);

// img/search_bt_03.gif: a 40 x 20 button with a magnifying glass.
const std::string& SearchButtonGif();
// img/logo.gif: the 48 x 48 logo of the banner frame.
const std::string& LogoGif();

}  // namespace site
