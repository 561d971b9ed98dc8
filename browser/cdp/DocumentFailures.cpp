#include "browser/cdp/DocumentFailures.h"

#include "browser/cdp/JsonText.h"

namespace browser::cdp {

std::optional<DocumentFailure> DocumentFailures::Observe(const std::string& method,
                                                         const nlohmann::json& params) {
  if (!params.is_object()) return std::nullopt;
  const std::string requestId = Text(params, "requestId");
  const bool document = Text(params, "type") == "Document";
  if (method == "Network.requestWillBeSent" && document) {
    const auto request = params.find("request");
    if (request != params.end() && request->is_object()) {
      documentUrls_[requestId] = Text(*request, "url");
    }
  } else if (method == "Network.responseReceived" && document) {
    const auto response = params.find("response");
    if (response == params.end() || !response->is_object()) return std::nullopt;
    const int status = response->value("status", 0);
    if (status >= 400)
      return DocumentFailure{Text(*response, "url"), "HTTP " + std::to_string(status)};
  } else if (method == "Network.loadingFinished") {
    documentUrls_.erase(requestId);
  } else if (method == "Network.loadingFailed") {
    const auto known = documentUrls_.find(requestId);
    if (known == documentUrls_.end() && !document) return std::nullopt;
    const std::string url = known != documentUrls_.end() ? known->second : std::string();
    if (known != documentUrls_.end()) documentUrls_.erase(known);
    const std::string error = Text(params, "errorText");
    // Superseded by another navigation: what the run did, not what the site did.
    if (params.value("canceled", false) || error == "net::ERR_ABORTED") return std::nullopt;
    return DocumentFailure{url, error.empty() ? "the load failed" : error};
  }
  return std::nullopt;
}

}  // namespace browser::cdp
