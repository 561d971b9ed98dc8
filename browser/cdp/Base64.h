// The browser hands pictures over as base64 text: screenshots and the frames
// of the live view; a report embeds its pictures the same way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace browser::cdp {

// Standard base64, with or without the closing "=" padding. Nothing for a
// text that is not base64 (another character, white space included, or a
// length no encoding gives): a damaged picture is told apart from a picture
// instead of being decoded into garbage.
std::optional<std::string> DecodeBase64(std::string_view text);

// Standard base64 with "=" padding.
std::string EncodeBase64(std::string_view bytes);

}  // namespace browser::cdp
