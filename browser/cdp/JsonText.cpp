/*
 * Reads string members by checking types before the access, so get never meets a wrong type; Text
 * turns StringMember's nullopt into "".
 */
#include "browser/cdp/JsonText.h"

namespace browser::cdp {

std::optional<std::string> StringMember(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string Text(const Json& object, const char* key) {
  return StringMember(object, key).value_or(std::string());
}

}  // namespace browser::cdp
