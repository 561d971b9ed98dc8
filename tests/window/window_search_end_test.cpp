// How a search in the window ends when it ends early: the operator reads one
// line on the log pane for a site that does not answer, a wrong account, a
// page that never finishes and a stop, and gets an error box for what must be
// fixed before any search can work.
#include <functional>

#include "WindowTestSupport.h"

namespace {

using namespace windowtest;

enum class Ending {
  kSiteRefuses,
  kWrongAccount,
  kPageNeverFinishes,
  kOperatorStops,
  kPageTooLarge
};

struct EndingCase {
  const char* name;
  Ending ending;
  const char* line;  // the start of the line after the keyword, on the pane
  bool box;          // the same text in an error box
};

class SearchEndTest : public WindowTest, public ::testing::WithParamInterface<EndingCase> {
 protected:
  // The site's home page with the login form in its frame "main", whose
  // script submits the login into nothing: the site does not answer it.
  void ServeLoginThatLeadsNowhere() {
    auto home = fakes::FakeDocument::Create();
    auto main = home->AddFrame("main");
    main->Input("userid");
    main->Input("passwd", "password");
    main->Script("chkLoginSubmit", [] {});
    Browser().topDocument = home;
    Browser().OnNavigateComplete2("top", kSiteRoot);
    Browser().OnDocumentComplete("top", kSiteRoot);
  }
};

TEST_P(SearchEndTest, IsToldOnceOnThePane) {
  ui::WindowOptions options = Options();
  options.pageTimeoutMs = 300;
  ui::MainWindow& w = Open(std::move(options));
  const std::size_t linesBefore = PaneLines(w.mmURL).size();
  w.btnAuto.click();
  Pump();
  switch (GetParam().ending) {
    case Ending::kSiteRefuses:
      browsers.current->OnDocumentFailed(
          browser::DocumentFailure{.url = kSiteRoot, .what = "net::ERR_CONNECTION_REFUSED"});
      break;
    case Ending::kWrongAccount:
      ServeLoginThatLeadsNowhere();
      break;
    case Ending::kPageNeverFinishes:
      browsers.current->loading = true;
      break;
    case Ending::kOperatorStops:
      w.Button8.click();
      break;
    case Ending::kPageTooLarge:
      // The result page came, and its reading was refused for its size.
      Browser().OnDocumentComplete("main", kSiteRoot + "zorvik/search.jsp?qry=x");
      browsers.current->tooLarge = "the browser's answer was 3 MB, larger than the limit of 1 MB";
      nStep = STEP_SAVE;
      break;
  }
  const std::string told = "[\xEA\xBD\x83\xEB\x82\xA8] " + std::string(GetParam().line);
  auto toldLines = [&] {
    int count = 0;
    const auto lines = PaneLines(w.mmURL);
    for (std::size_t i = linesBefore; i < lines.size(); ++i) {
      if (lines[i].find(GetParam().line) != std::string::npos) count++;
    }
    return count;
  };
  ASSERT_TRUE(PumpUntil([&] { return toldLines() > 0; }))
      << "nothing told; the pane ends with: " << PaneLines(w.mmURL).back();
  Pump();
  EXPECT_EQ(toldLines(), 1);
  if (GetParam().ending != Ending::kPageNeverFinishes) {
    EXPECT_TRUE(PaneHasLineStartingWith(w.mmURL, told)) << told;
  }
  if (GetParam().box) {
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(GetParam().line), std::string::npos) << errors[0];
  } else {
    EXPECT_TRUE(errors.empty()) << errors.front();
  }
  for (const std::string& line : PaneLines(w.mmURL)) {
    EXPECT_EQ(line.find("s3cret-PW"), std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Window, SearchEndTest,
    ::testing::Values(
        EndingCase{"SiteRefuses", Ending::kSiteRefuses,
                   "the site http://site.test/ did not answer for its home page "
                   "(net::ERR_CONNECTION_REFUSED)",
                   true},
        EndingCase{"WrongAccount", Ending::kWrongAccount,
                   "the run rested at the login (step 20) before any result page", true},
        EndingCase{"PageNeverFinishes", Ending::kPageNeverFinishes,
                   "the site http://site.test/ did not finish loading a page within 300 ms", true},
        EndingCase{
            "OperatorStops", Ending::kOperatorStops,
            "search stopped by the operator (\xEC\xA1\xB0\xED\x9A\x8C\xEC\xA4\x91\xEC\xA7\x80) "
            "after 0 pages, 0 rows, 0 snapshots",
            false},
        EndingCase{"PageTooLarge", Ending::kPageTooLarge,
                   "the page http://site.test/zorvik/search.jsp?qry=x is too large to read: the "
                   "browser's answer was 3 MB",
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// A search that ends on its last page needs no word beyond the harvest's own
// lines: the window adds no warning line and no error.
TEST_F(WindowTest, ASearchThatHarvestedItsLastPageAddsNoWarning) {
  ui::MainWindow& w = Open();
  w.btnAuto.click();
  nStep = STEP_NEXT;  // as after the harvest of a last page
  const std::size_t linesBefore = PaneLines(w.mmURL).size();
  QElapsedTimer clock;
  clock.start();
  PumpUntil([&] { return clock.elapsed() > 1500; });
  EXPECT_EQ(PaneLines(w.mmURL).size(), linesBefore);
  EXPECT_TRUE(errors.empty());
}

}  // namespace
