// Which page loads failed, from the browser's network events: a document
// (a page or a frame's page) that came with an HTTP error status, or whose
// load broke off (refused, reset, cut short). A load that was abandoned for
// another one is no failure.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "browser/BrowserHost.h"

namespace browser::cdp {

class DocumentFailures {
 public:
  // One event of the page's session; the failure it reports, if any.
  std::optional<DocumentFailure> Observe(const std::string& method, const nlohmann::json& params);

 private:
  struct Request {
    std::string url;
    std::string frameId;
    std::string method;
  };
  std::map<std::string, Request> documents_;  // by request id, while loading
};

}  // namespace browser::cdp
