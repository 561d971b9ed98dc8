// Text made safe for the two places a web page takes it: an address
// (percent-encoding) and markup (character references).
#pragma once

#include <string>
#include <string_view>

namespace util {

// Every byte but the unreserved characters (letters, digits, "-", ".", "_",
// "~") and those of `keep` as "%XX".
std::string PercentEncode(std::string_view bytes, std::string_view keep = {});

// "&", "<", ">", '"' and "'" as character references: the text stays text in
// an element and in a quoted attribute alike.
std::string EscapeHtml(std::string_view text);

}  // namespace util
