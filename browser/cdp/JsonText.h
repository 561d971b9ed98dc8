// The text members of the browser's messages, read without surprises: a
// member that is missing, or of another type than a string, reads as nothing
// rather than throwing in the middle of an event.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace browser::cdp {

using Json = nlohmann::json;

// The string member `key` of `object`; nothing when `object` is no object or
// the member is missing or not a string.
[[nodiscard]] std::optional<std::string> StringMember(const Json& object, const char* key);

// The same, with "" for nothing: for the many fields where an empty text and
// a missing one mean the same.
[[nodiscard]] std::string Text(const Json& object, const char* key);

}  // namespace browser::cdp
