// The translation of DevTools frame and network events into the boundary's
// navigation events, on event streams written out in the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/cdp/FrameEvents.h"

namespace browser::cdp {
namespace {

struct Incoming {
  const char* method;
  Json params;
};

struct StreamCase {
  const char* name;
  std::vector<Incoming> events;
  std::vector<std::string> expected;  // "NAV id url", "DOC id url", "PROG p/max"
};

void PrintTo(const StreamCase& c, std::ostream* os) {
  *os << c.name;
}

Incoming Navigated(const char* id, const char* url, const char* parent = nullptr,
                   const char* fragment = nullptr) {
  Json frame = {{"id", id}, {"url", url}, {"loaderId", std::string("L-") + id}};
  if (parent) frame["parentId"] = parent;
  if (fragment) frame["urlFragment"] = fragment;
  return {"Page.frameNavigated", {{"frame", frame}, {"type", "Navigation"}}};
}
Incoming Lifecycle(const char* id, const char* name) {
  return {"Page.lifecycleEvent", {{"frameId", id}, {"name", name}, {"loaderId", "L"}}};
}
Incoming Detached(const char* id, const char* reason = "remove") {
  return {"Page.frameDetached", {{"frameId", id}, {"reason", reason}}};
}
Incoming Request(const char* id, const char* frame, const char* type, const char* loader) {
  return {"Network.requestWillBeSent",
          {{"requestId", id}, {"frameId", frame}, {"type", type}, {"loaderId", loader}}};
}
Incoming Finished(const char* id) {
  return {"Network.loadingFinished", {{"requestId", id}}};
}
Incoming Failed(const char* id) {
  return {"Network.loadingFailed", {{"requestId", id}}};
}

class CdpFrameEvents : public ::testing::TestWithParam<StreamCase> {};

TEST_P(CdpFrameEvents, TranslatesTheStream) {
  FrameEvents frames;
  std::vector<std::string> seen;
  frames.onNavigateComplete = [&](const std::string& id, const std::string& url) {
    seen.push_back("NAV " + id + " " + url);
  };
  frames.onDocumentComplete = [&](const std::string& id, const std::string& url) {
    seen.push_back("DOC " + id + " " + url);
  };
  frames.onProgress = [&](std::int32_t p, std::int32_t max) {
    seen.push_back("PROG " + std::to_string(p) + "/" + std::to_string(max));
  };
  frames.SetTopFrame("T", "about:blank");
  for (const auto& e : GetParam().events) frames.Handle(e.method, e.params);
  EXPECT_EQ(seen, GetParam().expected);
}

const StreamCase kStreams[] = {
    {"FramesetInTheBrowsersOrder",
     {Navigated("T", "http://s/"), Navigated("A", "http://s/a", "T"),
      Navigated("M", "http://s/m", "T"), Lifecycle("A", "load"), Lifecycle("M", "load"),
      Lifecycle("T", "load")},
     {"NAV T http://s/", "NAV A http://s/a", "NAV M http://s/m", "DOC A http://s/a",
      "DOC M http://s/m", "DOC T http://s/"}},
    {"OnlyTheLoadMilestoneCompletes",
     {Navigated("T", "http://s/"), Lifecycle("T", "init"), Lifecycle("T", "DOMContentLoaded"),
      Lifecycle("T", "networkIdle"), Lifecycle("T", "load")},
     {"NAV T http://s/", "DOC T http://s/"}},
    {"CompletionCarriesTheLastAddressOfItsFrame",
     {Navigated("T", "http://s/"), Navigated("M", "http://s/m", "T"),
      Navigated("M", "http://s/r?q=1", "T"), Lifecycle("M", "load")},
     {"NAV T http://s/", "NAV M http://s/m", "NAV M http://s/r?q=1", "DOC M http://s/r?q=1"}},
    {"LateLoadOfADetachedFrameIsDropped",
     {Navigated("M", "http://s/m", "T"), Detached("M"), Lifecycle("M", "load")},
     {"NAV M http://s/m"}},
    {"FrameMovedToAnotherProcessLivesOn",
     {Navigated("M", "http://s/m", "T"), Detached("M", "swap"), Lifecycle("M", "load")},
     {"NAV M http://s/m", "DOC M http://s/m"}},
    {"FrameNavigatedAgainAfterDetachIsBack",
     {Navigated("M", "http://s/m", "T"), Detached("M"), Navigated("M", "http://s/n", "T"),
      Lifecycle("M", "load")},
     {"NAV M http://s/m", "NAV M http://s/n", "DOC M http://s/n"}},
    {"LoadOfAFrameNeverSeenNavigatingIsDropped", {Lifecycle("X", "load")}, {}},
    {"FragmentBelongsToTheAddress",
     {Navigated("T", "http://s/p", nullptr, "#top"), Lifecycle("T", "load")},
     {"NAV T http://s/p#top", "DOC T http://s/p#top"}},
    {"AnchorJumpChangesTheAddressOfTheNextCompletion",
     {Navigated("T", "http://s/p"),
      {"Page.navigatedWithinDocument", {{"frameId", "T"}, {"url", "http://s/p#b"}}},
      Lifecycle("T", "load")},
     {"NAV T http://s/p", "DOC T http://s/p#b"}},
    {"NewTopFrameIdIsFollowed",
     {Navigated("T2", "http://s/"), Request("R", "T2", "Document", "R")},
     {"NAV T2 http://s/", "PROG 0/1"}},
    {"ProgressCountsStartedAndEndedRequests",
     {Request("D", "T", "Document", "D"), Request("I", "T", "Image", "D"), Finished("D"),
      Failed("I")},
     {"PROG 0/1", "PROG 0/2", "PROG 1/2", "PROG 2/2"}},
    {"RedirectIsStillOneRequest",
     {Request("D", "T", "Document", "D"), Request("D", "T", "Document", "D"), Finished("D")},
     {"PROG 0/1", "PROG 1/1"}},
    {"EndingTwiceOrUnknownCountsNothing",
     {Request("D", "T", "Document", "D"), Finished("D"), Finished("D"), Finished("Z")},
     {"PROG 0/1", "PROG 1/1"}},
    {"NewTopNavigationStartsCountingAfresh",
     {Request("D", "T", "Document", "D"), Finished("D"), Request("E", "T", "Document", "E")},
     {"PROG 0/1", "PROG 1/1", "PROG 0/1"}},
    {"FrameNavigationKeepsCounting",
     {Request("D", "T", "Document", "D"), Finished("D"), Request("F", "M", "Document", "F")},
     {"PROG 0/1", "PROG 1/1", "PROG 1/2"}},
    {"UnrelatedEventsAreIgnored",
     {{"Page.domContentEventFired", {{"timestamp", 1}}},
      {"Page.frameNavigated", Json::object()},
      {"Network.requestWillBeSent", Json::object()}},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Streams, CdpFrameEvents, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace browser::cdp
