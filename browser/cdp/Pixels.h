// The browser's screenshots arrive as base64 PNG (see Base64.h); the boundary
// hands out raw 24-bit RGB rows of exactly the browser area's size.
#pragma once

#include <optional>
#include <string_view>

#include "browser/WebBrowser.h"

namespace browser::cdp {

// A PNG file to RGB rows; nothing when it is not a readable PNG.
std::optional<RgbImage> DecodePng(std::string_view png);

// The image cut or padded (with white) to width x height, keeping the top
// left corner where it is.
RgbImage FitToSize(const RgbImage& image, int width, int height);

}  // namespace browser::cdp
