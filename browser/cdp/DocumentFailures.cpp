/*
 * Turns the browser's network events, fed in one at a time, into reports of document loads that
 * went wrong. A document's request is remembered under its request id, because later events carry
 * that id but not all the details a report needs. An error status is reported as soon as the
 * response arrives; the end of loading drops the entry, with a report if the load broke off.
 */
#include "browser/cdp/DocumentFailures.h"

#include <string_view>

#include "browser/cdp/JsonText.h"
#include "util/Text.h"

namespace browser::cdp {

namespace {

// A header's value by its name, which HTTP compares without regard to case.
std::string Header(const nlohmann::json& response, std::string_view name) {
  const auto headers = response.find("headers");
  if (headers == response.end() || !headers->is_object()) return {};
  for (const auto& [key, value] : headers->items()) {
    if (text::EqualIgnoringAsciiCase(key, name) && value.is_string()) {
      return value.get<std::string>();
    }
  }
  return {};
}

}  // namespace

std::optional<DocumentFailure> DocumentFailures::Observe(const std::string& method,
                                                         const nlohmann::json& params) {
  if (!params.is_object()) return std::nullopt;
  const std::string requestId = Text(params, "requestId");
  const bool document = Text(params, "type") == "Document";
  if (method == "Network.requestWillBeSent" && document) {
    const auto request = params.find("request");
    if (request != params.end() && request->is_object()) {
      // A redirect repeats the request id, so assigning replaces the entry and the latest URL and
      // method count.
      documents_[requestId] =
          Request{Text(*request, "url"), Text(params, "frameId"), Text(*request, "method")};
    }
  } else if (method == "Network.responseReceived" && document) {
    const auto response = params.find("response");
    if (response == params.end() || !response->is_object()) return std::nullopt;
    const int status = response->value("status", 0);
    // A 304 stops here, a 404 goes on. The entry stays either way until loading finishes or fails.
    if (status < 400) return std::nullopt;
    DocumentFailure failure;
    failure.url = Text(*response, "url");
    failure.what = "HTTP " + std::to_string(status);
    failure.frameId = Text(params, "frameId");
    if (const auto known = documents_.find(requestId); known != documents_.end()) {
      failure.method = known->second.method;
      if (failure.frameId.empty()) failure.frameId = known->second.frameId;
    }
    failure.status = status;
    failure.retryAfter = Header(*response, "Retry-After");
    return failure;
  } else if (method == "Network.loadingFinished") {
    documents_.erase(requestId);
  } else if (method == "Network.loadingFailed") {
    const auto known = documents_.find(requestId);
    // A failed image or script has no entry and another type, so it is ignored. A document without
    // an entry is still reported, with an empty URL.
    if (known == documents_.end() && !document) return std::nullopt;
    Request request = known != documents_.end() ? known->second : Request{};
    // Erasing invalidates the iterator, hence the copy above. It comes before the cancellation
    // check so that abandoned loads leave no entry behind.
    if (known != documents_.end()) documents_.erase(known);
    const std::string error = Text(params, "errorText");
    // Superseded by another navigation: what the run did, not what the site did.
    if (params.value("canceled", false) || error == "net::ERR_ABORTED") return std::nullopt;
    DocumentFailure failure;
    failure.url = request.url;
    failure.what = error.empty() ? "the load failed" : error;
    failure.frameId = request.frameId;
    failure.method = request.method;
    return failure;
  }
  return std::nullopt;
}

}  // namespace browser::cdp
