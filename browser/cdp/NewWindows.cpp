#include "browser/cdp/NewWindows.h"

#include <utility>

#include "browser/cdp/EmbeddedScripts.h"
#include "browser/cdp/JsonText.h"

namespace browser::cdp {

std::optional<CdpError> NewWindowRequests::Setup(PageChannel& page, bool browserRefuses) {
  browserRefuses_ = browserRefuses;
  if (browserRefuses_) return std::nullopt;
  // The page may read its globals: a name of its own would tell it where
  // to report, or to shadow.
  binding_ = UnguessableName();
  const std::string script =
      "(" + std::string(js::refuse_new_windows) + ")(" + Json(binding_).dump() + ")";
  // A binding's calls are told only while the domain is on.
  const std::pair<const char*, Json> setup[] = {
      {"Runtime.enable", Json::object()},
      {"Runtime.addBinding", {{"name", binding_}}},
      {"Page.addScriptToEvaluateOnNewDocument", {{"source", script}}},
  };
  for (const auto& [method, params] : setup) {
    if (const CallResult r = page.Call(method, params); !r) return r.error();
  }
  return std::nullopt;
}

std::optional<std::string> NewWindowRequests::Requested(const Event& event) const {
  if (browserRefuses_) {
    // Another browser tells it too, for a window it then makes: that one is
    // the gate's.
    if (event.method == "Page.windowOpen") return Text(event.params, "url");
    return std::nullopt;
  }
  if (event.method != "Runtime.bindingCalled" || Text(event.params, "name") != binding_) {
    return std::nullopt;
  }
  const Json payload = Json::parse(Text(event.params, "payload"), nullptr, false);
  if (!payload.is_object()) return std::nullopt;
  return Text(payload, "url");
}

}  // namespace browser::cdp
