// Which network events are a page the site failed, for the run to tell the
// operator: a document that came with an HTTP error status or whose load broke
// off; not an image or a script that failed, a load given up for another one,
// or events of an odd shape.
#include <gtest/gtest.h>

#include "browser/cdp/DocumentFailures.h"

namespace {

using browser::cdp::DocumentFailures;
using nlohmann::json;

// Feeds sequences of network events to a DocumentFailures and checks what it reports. The object
// remembers requests between calls: a requestWillBeSent event supplies the address, frame and
// method that a later event with the same requestId may lack. Events therefore have to be observed
// in the order the browser sends them, on one object. The table covers which events count as a
// failed page, and the separate test at the end covers the details needed to load the page again.
struct NetworkEvent {
  const char* method;
  json params;
};

// One row: the events in order and the failure expected from the last of them. The url is compared
// only when a failure is expected, so rows without one leave it empty.
struct FailureCase {
  const char* name;
  std::vector<NetworkEvent> events;
  const char* what;  // nullptr: no failure from the last event
  const char* url;
};

class DocumentFailureCases : public ::testing::TestWithParam<FailureCase> {};

// One object sees all events of a row, so what an earlier event told it is still known at the last
// one.
TEST_P(DocumentFailureCases, ReportsOnlyDocumentsTheSiteFailed) {
  const FailureCase& c = GetParam();
  browser::cdp::DocumentFailures failures;
  std::optional<browser::DocumentFailure> last;
  // Each event overwrites the result, so only the answer to the last one is judged; a failure
  // reported earlier in the row would go unnoticed.
  for (const auto& e : c.events) last = failures.Observe(e.method, e.params);
  if (!c.what) {
    EXPECT_FALSE(last) << last->what;
    // Without this return the checks below would read a result that is rightly absent.
    return;
  }
  ASSERT_TRUE(last);
  EXPECT_EQ(last->what, c.what);
  EXPECT_EQ(last->url, c.url);
}

// The request that the two loadingFailed rows for documents build on; their requestId is the same
// "7", which links the failure to this address.
const json kSent = {{"requestId", "7"},
                    {"type", "Document"},
                    {"request", {{"url", "http://s/zorvik/search.jsp?start=10"}}}};

// The address has two sources. Http500 has no request before it, so its address comes from the
// response; a loadingFailed event carries none, so the broken connection is named by the address
// in kSent. The superseded load differs from that row by its error text and the canceled flag. The
// odd row has an array where the params should be an object, and then a number as the response.
INSTANTIATE_TEST_SUITE_P(
    Events, DocumentFailureCases,
    ::testing::Values(
        FailureCase{"Http500",
                    {{"Network.responseReceived",
                      {{"requestId", "7"},
                       {"type", "Document"},
                       {"response", {{"status", 500}, {"url", "http://s/x"}}}}}},
                    "HTTP 500",
                    "http://s/x"},
        FailureCase{"Http200",
                    {{"Network.responseReceived",
                      {{"type", "Document"}, {"response", {{"status", 200}, {"url", "u"}}}}}},
                    nullptr,
                    ""},
        FailureCase{"ImageNotFoundIsNoPage",
                    {{"Network.responseReceived",
                      {{"type", "Image"}, {"response", {{"status", 404}, {"url", "u"}}}}}},
                    nullptr,
                    ""},
        FailureCase{"BrokenConnectionNamesTheRequestedPage",
                    {{"Network.requestWillBeSent", kSent},
                     {"Network.loadingFailed",
                      {{"requestId", "7"},
                       {"type", "Document"},
                       {"errorText", "net::ERR_CONTENT_LENGTH_MISMATCH"}}}},
                    "net::ERR_CONTENT_LENGTH_MISMATCH",
                    "http://s/zorvik/search.jsp?start=10"},
        FailureCase{"SupersededLoadIsNoFailure",
                    {{"Network.requestWillBeSent", kSent},
                     {"Network.loadingFailed",
                      {{"requestId", "7"},
                       {"type", "Document"},
                       {"errorText", "net::ERR_ABORTED"},
                       {"canceled", true}}}},
                    nullptr,
                    ""},
        FailureCase{"FailedScriptIsNoPage",
                    {{"Network.loadingFailed",
                      {{"requestId", "9"},
                       {"type", "Script"},
                       {"errorText", "net::ERR_CONNECTION_REFUSED"}}}},
                    nullptr,
                    ""},
        FailureCase{"OddParamsAreIgnored",
                    {{"Network.responseReceived", json::array({1, 2})},
                     {"Network.responseReceived", {{"type", "Document"}, {"response", 5}}}},
                    nullptr,
                    ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A failed page is tried again in the frame it was loading into, the way it
// was asked for, after the wait the site asked for.
TEST(DocumentFailures, CarryWhatARetryNeeds) {
  browser::cdp::DocumentFailures failures;
  // The method stands only in this event, so the GET expected below has to be remembered from here
  // under request "9".
  failures.Observe(
      "Network.requestWillBeSent",
      {{"requestId", "9"},
       {"type", "Document"},
       {"frameId", "MAIN"},
       {"request", {{"url", "http://s/zorvik/search.jsp?page=4"}, {"method", "GET"}}}});
  // Status, address and headers come from this event. The wait is kept as the text "7", just as
  // the header gives it, not as a number.
  const auto busy =
      failures.Observe("Network.responseReceived",
                       {{"requestId", "9"},
                        {"type", "Document"},
                        {"frameId", "MAIN"},
                        {"response",
                         {{"status", 503},
                          {"url", "http://s/zorvik/search.jsp?page=4"},
                          {"headers", {{"content-type", "text/html"}, {"retry-after", "7"}}}}}});
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->frameId, "MAIN");
  EXPECT_EQ(busy->method, "GET");
  EXPECT_EQ(busy->status, 503);
  EXPECT_EQ(busy->retryAfter, "7") << "the header's name in any case";

  failures.Observe("Network.requestWillBeSent",
                   {{"requestId", "10"},
                    {"type", "Document"},
                    {"frameId", "MAIN"},
                    {"request", {{"url", "http://s/login.jsp"}, {"method", "POST"}}}});
  // This event has no address, frame or method, so all three must come from request "10". An
  // object that remembered only its first request would answer with the GET of request "9".
  const auto dropped = failures.Observe(
      "Network.loadingFailed",
      {{"requestId", "10"}, {"type", "Document"}, {"errorText", "net::ERR_CONNECTION_RESET"}});
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->url, "http://s/login.jsp");
  EXPECT_EQ(dropped->frameId, "MAIN");
  EXPECT_EQ(dropped->method, "POST");
  // No response came, so the status is 0 and there is no wait; neither the 503 nor the "7" of the
  // earlier failure may be carried over.
  EXPECT_EQ(dropped->status, 0);
  EXPECT_EQ(dropped->retryAfter, "");
}

}  // namespace
