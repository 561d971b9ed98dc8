// Form filling, script calls, element lookup and activation on the test double.
#include <gtest/gtest.h>

#include "fakes/DeskTest.h"

namespace {

using fakes::FakeDesk;

const std::string kRoot = "http://site.test/";
const std::string kNext = "\xEB\x8B\xA4\xEC\x9D\x8C";  // "다음" in UTF-8, as the browser gives it

// Gives the main document a chkLoginSubmit with an empty body, so that a login submit shows only
// as a count in scriptCalls().
class ActionsTest : public fakes::DeskTest {
 protected:
  void SetUp() override {
    DeskTest::SetUp();
    main->Script("chkLoginSubmit", [] {});
  }
  // Resolves pMainDoc the way a completed load does.
  void Load() {
    Complete(kRoot);
    // A failed ASSERT leaves only Load, not the test that called it.
    ASSERT_NE(desk.form->pMainDoc, nullptr);
    // Drops what the load left queued, so that the test's own calls are what acts from here on.
    desk.loop.queue.clear();
  }
  // The lookup adds a zero entry when the script never ran, so a test that expects scriptCalls()
  // to be empty must check that before calling this.
  int LoginScriptCalls() { return main->scriptCalls()["chkLoginSubmit"]; }
};

// Names must match to the letter: another case or a trailing space is enough to leave a field
// empty. ValuesOf also lists elements never written, as empty strings, which is how the untouched
// text area shows up as the third passwd value.
TEST_F(ActionsTest, LoginFillsExactlyNamedInputsOfAnyTypeAndCallsTheScript) {
  main->Input("userid");
  main->Input("passwd", "hidden");
  main->Input("passwd", "password");
  main->Input("USERID");
  main->Input("userid ");
  main->Add("TEXTAREA").name = "passwd";
  Load();
  desk.form->btnLoginClick();
  EXPECT_EQ(nStep, STEP_LOGIN);
  EXPECT_EQ(main->ValuesOf("userid"), std::vector<std::string>{"operator"});
  EXPECT_EQ(main->ValuesOf("passwd"), (std::vector<std::string>{"s3cret-PW", "s3cret-PW", ""}))
      << "every input named passwd, and the text area not";
  EXPECT_EQ(main->ValuesOf("USERID"), std::vector<std::string>{""});
  EXPECT_EQ(main->ValuesOf("userid "), std::vector<std::string>{""});
  EXPECT_EQ(LoginScriptCalls(), 1);
}

TEST_F(ActionsTest, LoginWithoutFieldsStillSetsTheStepAndSubmits) {
  Load();
  desk.form->btnLoginClick();
  EXPECT_EQ(nStep, STEP_LOGIN);
  EXPECT_EQ(LoginScriptCalls(), 1);
}

// Load is left out, so there is no pMainDoc. The step is set to STEP_MAIN first so that a change
// to STEP_LOGIN would show.
TEST_F(ActionsTest, LoginWithoutDocumentChangesNothing) {
  nStep = STEP_MAIN;
  desk.form->btnLoginClick();
  EXPECT_EQ(nStep, STEP_MAIN);
  EXPECT_EQ(LoginScriptCalls(), 0);
}

TEST_F(ActionsTest, LoginStopsBeforeTheScriptWhenTheCollectionFails) {
  main->Input("userid");
  Load();
  // FailNth counts from now, so it is armed after Load; otherwise a get_all made during the load
  // could use the failure up.
  main->FailNth("get_all", 0);
  desk.form->btnLoginClick();
  EXPECT_EQ(nStep, STEP_LOGIN);
  EXPECT_EQ(LoginScriptCalls(), 0);
  EXPECT_EQ(main->ValuesOf("userid"), std::vector<std::string>{""});
}

struct LoginOriginCase {
  const char* name;
  std::string url;  // the address of the document in frame "main"
  bool urlReadable;
  std::string refused;  // the origin named to the operator; empty: the login goes ahead
};

TEST_F(ActionsTest, LoginGoesOnlyIntoADocumentOfTheSitesOrigin) {
  const LoginOriginCase cases[] = {
      {"the site's own page", kRoot + "main.jsp", true, ""},
      {"explicit default port", "http://site.test:80/main.jsp", true, ""},
      {"scheme and host in another case", "HTTP://Site.TEST/main.jsp", true, ""},
      {"another scheme", "https://site.test/main.jsp", true, "https://site.test:443"},
      {"another host", "http://site.test.elsewhere.test/main.jsp", true,
       "http://site.test.elsewhere.test:80"},
      {"another port", "http://site.test:8080/main.jsp", true, "http://site.test:8080"},
      {"the site's address only in the query", "http://127.0.0.1:9/?from=" + kRoot, true,
       "http://127.0.0.1:9"},
      {"no origin at all", "about:blank", true,
       "the login page: it is at an address of scheme \"about\""},
      {"an address that cannot be read", kRoot, false, "the login page"},
  };
  main->Input("userid");
  main->Input("passwd", "password");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    main->url = kRoot;
    Load();
    // The page moves only after the load, so every case starts from the same resolved document and
    // the login alone meets the new address.
    main->url = c.url;
    if (!c.urlReadable) main->FailNth("get_URL", 0);
    main->scriptCalls().clear();
    main->ledger().journal.clear();
    desk.errors.shown.clear();
    desk.pane.lines.clear();
    nStep = STEP_MAIN;
    // Guarded is expected to turn a refusal into one shown error and the same single line in the
    // pane.
    desk.form->Guarded([&] { desk.form->btnLoginClick(); });
    EXPECT_EQ(nStep, STEP_LOGIN) << "the step is set as before";
    if (c.refused.empty()) {
      EXPECT_EQ(main->ValuesOf("passwd"), std::vector<std::string>{"s3cret-PW"});
      EXPECT_EQ(LoginScriptCalls(), 1);
      EXPECT_TRUE(desk.errors.shown.empty());
      continue;
    }
    // The journal is checked rather than the field values, because values typed in an earlier
    // accepted case may still stand in the elements.
    EXPECT_TRUE(main->ledger().journal.empty()) << "nothing written, no script run";
    EXPECT_EQ(LoginScriptCalls(), 0);
    ASSERT_EQ(desk.errors.shown.size(), 1u);
    EXPECT_NE(desk.errors.shown[0].find("refused " + c.refused), std::string::npos)
        << desk.errors.shown[0];
    EXPECT_EQ(desk.errors.shown[0].find("s3cret-PW"), std::string::npos);
    EXPECT_EQ(desk.pane.lines, std::vector<std::string>{desk.errors.shown[0]});
    for (auto& e : main->elements()) e->value.clear();
  }
}

// Each case breaks a different call on the way from the collection to the input's name, for the
// middle one of three inputs only. The last input must still be filled, which proves that the walk
// goes on past a failure instead of ending there.
TEST_F(ActionsTest, WalkSkipsElementsWhoseItemOrFacetFails) {
  struct Case {
    const char* failing;
  } cases[] = {{"item"}, {"QueryElement"}, {"get_tagName"}, {"QueryInput"}, {"input.get_name"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    main->elements().clear();
    main->Input("qry");
    main->Input("qry").failing.insert(c.failing);
    main->Input("qry");
    Load();
    desk.keyword.text = "kw";
    desk.form->btnKeywordInputClick();
    EXPECT_EQ(main->ValuesOf("qry"), (std::vector<std::string>{"kw", "", "kw"}));
  }
}

TEST_F(ActionsTest, KeywordGoesIntoEveryQryInputOnlyAndIsConvertedFromTheCodePage) {
  main->Input("qry");
  main->Add("TEXTAREA").name = "qry";
  main->Select("qry");
  main->Input("qry");
  Load();
  // Two double-byte characters, B2C9 and B3B2, must arrive as two three-byte UTF-8 ones, EABD83
  // and EB82A8.
  desk.keyword.text = "\xB2\xC9\xB3\xB2";  // CP949
  desk.form->btnKeywordInputClick();
  const std::string kw = "\xEA\xBD\x83\xEB\x82\xA8";
  EXPECT_EQ(main->ValuesOf("qry"), (std::vector<std::string>{kw, "", "", kw}));
  // An empty keyword is written too, so it clears the kw typed before rather than leaving it in
  // place.
  desk.keyword.text = "";
  desk.form->btnKeywordInputClick();
  EXPECT_EQ(main->ValuesOf("qry"), (std::vector<std::string>{"", "", "", ""}));
  EXPECT_EQ(nStep, 0) << "typing the keyword leaves the step alone";
}

TEST_F(ActionsTest, ScriptCallsOnlyWhatThePageDefines) {
  Load();
  desk.form->CallScript("noSuchFunction");
  EXPECT_TRUE(main->scriptCalls().empty());
  // Only the next get_Script fails: the first click runs nothing, and the second brings the count
  // to 1.
  main->FailNth("get_Script", 0);
  desk.form->btnCallScriptClick();
  EXPECT_EQ(LoginScriptCalls(), 0);
  desk.form->btnCallScriptClick();
  EXPECT_EQ(LoginScriptCalls(), 1);
  // A null document is accepted and does nothing, so the count stays at 1.
  TForm1::InvokeScriptFunction(nullptr, "chkLoginSubmit");
  EXPECT_EQ(LoginScriptCalls(), 1);
}

// The AREA comes first and its address matches, yet the search must pass over it.
TEST_F(ActionsTest, FindElementByHrefComparesAsciiCaseInsensitivelyInDocumentOrder) {
  main->Add("AREA").href = "javascript:qrychk();";
  auto& link = main->Anchor("JavaScript:QryChk();");
  main->Img("javascript:qrychk();");
  Load();
  auto all = desk.form->pMainDoc->get_all();
  auto found = desk.form->FindElementByHref(*all, "javascript:qrychk();");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->get_tagName(), "A") << "areas do not count; the earlier of link and image wins";
  // Clicking through the returned handle and counting on the described element proves that both
  // are the same link.
  found->click();
  EXPECT_EQ(link.clicks, 1);
}

// An address that cannot be read counts as empty. The search for an empty address therefore stops
// at the second image and never gets to the anchor, whose address really is empty.
TEST_F(ActionsTest, FindElementByHrefEmptyMatchesFirstUnreadableAddress) {
  main->Img("http://site.test/a.gif");
  auto& unreadable = main->Img("x");
  unreadable.failing.insert("img.get_href");
  main->Anchor("");
  Load();
  auto all = desk.form->pMainDoc->get_all();
  auto found = desk.form->FindElementByHref(*all, "");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->get_tagName(), "IMG");
  EXPECT_EQ(desk.form->FindElementByHref(*all, "nowhere"), nullptr);
}

TEST_F(ActionsTest, SearchSubmitTypesClicksAndSetsTheStepEvenWithoutLink) {
  main->Input("qry");
  desk.keyword.text = "kw";
  Load();
  desk.form->btnSrhSubmitClick();
  EXPECT_EQ(nStep, STEP_SRH);
  EXPECT_EQ(main->ValuesOf("qry"), std::vector<std::string>{"kw"});
  EXPECT_EQ(desk.form->pTarget, nullptr);

  // The link joins the document already loaded, so the second click finds it without another Load.
  auto& link = main->Anchor("javascript:qrychk();");
  desk.form->btnSrhSubmitClick();
  EXPECT_EQ(link.clicks, 1);
  ASSERT_NE(desk.form->pTarget, nullptr);
}

// Login and next page leave nStep alone when there is no document; the search sets it regardless.
TEST_F(ActionsTest, SearchSubmitWithoutDocumentOnlySetsTheStep) {
  desk.form->btnSrhSubmitClick();
  EXPECT_EQ(nStep, STEP_SRH);
}

TEST_F(ActionsTest, AnchorSearchRemembersWithoutClickOrStep) {
  auto& link = main->Anchor("javascript:qrychk();");
  Load();
  // Starts from a step other than STEP_SRH, so that a wrongly set search step would show.
  nStep = STEP_NEXT;
  desk.form->btnAncSrhClick();
  EXPECT_NE(desk.form->pTarget, nullptr);
  EXPECT_EQ(link.clicks, 0);
  EXPECT_EQ(nStep, STEP_NEXT);
}

// The first table holds near misses: the word in bold, after a space, inside a link and before a
// newline. None may match, since the cell's inner HTML must equal the word exactly. The four
// AddTable calls give the count of 4, nested table included, and the search follows their document
// order, so the nested table's second cell is clicked before the last table is reached.
TEST_F(ActionsTest, NextPageClicksOnlyAnExactCellInTableOrder) {
  main->AddTable().Row(
      {"<b>" + kNext + "</b>", " " + kNext, "<a href=#>" + kNext + "</a>", kNext + "\n"});
  auto outer = main->AddTable();
  outer.NestedTableRow();
  auto inner = main->AddTable();
  inner.Row({"1", kNext});
  auto later = main->AddTable();
  later.Row({kNext});
  Load();
  desk.form->btnNextPageClick();
  EXPECT_EQ(nStep, STEP_NEXT);
  EXPECT_EQ(desk.pane.lines.back(), "Table Count:[4]");
  EXPECT_EQ(inner.cell(0, 1).clicks, 1) << "the nested table's cell wins in its turn";
  EXPECT_EQ(later.cell(0, 0).clicks, 0);
  ASSERT_NE(desk.form->pTarget, nullptr);
}

TEST_F(ActionsTest, NextPageWithoutTablesOrCellClicksNothing) {
  Load();
  desk.form->btnNextPageClick();
  EXPECT_EQ(desk.pane.lines.back(), "Table Count:[0]");
  EXPECT_EQ(desk.form->pTarget, nullptr);
  EXPECT_EQ(nStep, STEP_NEXT);
}

// The cell is present in each round, so only the failed call can keep it from being clicked. No
// target may be remembered either.
TEST_F(ActionsTest, NextPageFailureInTheTableWalkClicksNothing) {
  const char* failing[] = {"item",      "QueryTable", "get_rows",    "QueryRow",
                           "get_cells", "QueryCell",  "QueryElement"};
  for (const char* op : failing) {
    SCOPED_TRACE(op);
    main->elements().clear();
    auto t = main->AddTable();
    t.Row({"x", kNext});
    Load();
    desk.form->btnAncSrhClick();  // leaves something to release
    // Armed after the load and the anchor search, so that 0 means the first such call made by the
    // next-page click itself.
    main->FailNth(op, 0);
    desk.form->btnNextPageClick();
    EXPECT_EQ(t.cell(0, 1).clicks, 0);
    EXPECT_EQ(desk.form->pTarget, nullptr);
  }
}

// The unattended run ends a keyword at once on a last page; a page whose
// walk broke off on a failed call may still have had a next page.
TEST_F(ActionsTest, NextPageTellsTheLastPageOnlyWhenEveryTableWasSearched) {
  struct Case {
    const char* name;
    std::vector<std::string> cells;  // one table with one row; none when empty
    const char* failing;             // a document call that fails, or nullptr
    bool lastPage;
  };
  const Case cases[] = {
      {"no table at all", {}, nullptr, true},
      {"tables without the cell", {"1", "<b>" + kNext + "</b>"}, nullptr, true},
      {"the cell is there", {"1", kNext}, nullptr, false},
      {"a failed call before the cell", {"1", "2"}, "get_cells", false},
      {"no collection", {"1", "2"}, "get_all", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    main->elements().clear();
    if (!c.cells.empty()) main->AddTable().Row(c.cells);
    Load();
    // Counted rather than flagged, so that being told twice would fail the test as well.
    int told = 0;
    desk.form->OnLastPage = [&] { told++; };
    if (c.failing) main->FailNth(c.failing, 0);
    desk.form->btnNextPageClick();
    EXPECT_EQ(told, c.lastPage ? 1 : 0);
  }
}

TEST_F(ActionsTest, NextPageWithoutDocumentKeepsTheStep) {
  // Any move to STEP_NEXT would show against STEP_SAVE, and the pane is expected to hold exactly
  // one line afterwards.
  nStep = STEP_SAVE;
  desk.form->btnNextPageClick();
  EXPECT_EQ(nStep, STEP_SAVE);
  EXPECT_EQ(desk.pane.lines.size(), 1u);
}

}  // namespace
