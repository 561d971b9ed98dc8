// The document model over DevTools against a real Chromium: frames, the
// one-round-trip element collection, writes, clicks, script calls and handles
// that outlive their document.
#include <string>
#include <vector>

#include "cdp_e2e_fixture.h"

namespace browser::cdp::testing {
namespace {

using CdpDom = CdpE2ETest;

// Walks down one facet at a time: the top node offers only a document, its frames are found by
// name, a frame offers only a window, and the window leads to the document inside. Each step also
// checks that the other facets are null, because callers tell the kinds of node apart by which
// query answers.
TEST_F(CdpDom, FramesLeadToTheMainWindowAndItsDocument) {
  NavigateAndWait(site_.Url("/"));
  auto top = browser_->Document();
  ASSERT_TRUE(top);
  EXPECT_FALSE(top->QueryElement());
  EXPECT_FALSE(top->QueryWindow());
  auto document = top->QueryDocument();
  ASSERT_TRUE(document);
  auto frames = document->get_frames();
  ASSERT_TRUE(frames);
  EXPECT_EQ(frames->get_length(), 2);
  // An unknown frame name gives null, so a caller can probe for a frame by name.
  EXPECT_FALSE(frames->item("nosuch"));

  auto item = frames->item("main");
  ASSERT_TRUE(item);
  EXPECT_FALSE(item->QueryDocument());
  EXPECT_FALSE(item->QueryElement());
  auto window = item->QueryWindow();
  ASSERT_TRUE(window);
  auto main = window->get_document();
  ASSERT_TRUE(main);
  auto all = main->get_all();
  ASSERT_TRUE(all);
  auto inputs = all->tags("INPUT");
  ASSERT_EQ(inputs->get_length(), 2);
  EXPECT_EQ(inputs->item(0)->QueryInput()->get_name(), "qry");
  EXPECT_EQ(inputs->item(1)->QueryInput()->get_name(), "passwd");
  // With two inputs the valid indexes are 0 and 1; the first one past the end gives null.
  EXPECT_FALSE(inputs->item(2));

  // The frameset itself has no inputs: the documents are really different.
  auto topAll = document->get_all();
  ASSERT_TRUE(topAll);
  EXPECT_EQ(topAll->tags("INPUT")->get_length(), 0);
  EXPECT_EQ(topAll->tags("frame")->get_length(), 2) << "tags() ignores the case of its name";
}

// Finds one element of each tag in the main frame and asks it for every facet. FORM is the
// control: it is an element like the rest but has none of the special facets.
TEST_F(CdpDom, ElementFacetsFollowTheTagName) {
  NavigateAndWait(site_.Url("/"));
  auto main = MainDocument();
  ASSERT_TRUE(main);
  auto all = main->get_all();
  ASSERT_TRUE(all);
  auto any = [](const Node&) { return true; };
  // The rows below are filled in by position, so the order of these flags must stay that of the
  // columns in the table. A new facet needs a flag here, a column in every row and a check in the
  // loop.
  struct Facets {
    const char* tag;
    bool input, select, img, anchor, table, row, cell;
  };
  const Facets cases[] = {
      {"INPUT", true, false, false, false, false, false, false},
      {"SELECT", false, true, false, false, false, false, false},
      {"IMG", false, false, true, false, false, false, false},
      {"A", false, false, false, true, false, false, false},
      {"TABLE", false, false, false, false, true, false, false},
      {"TR", false, false, false, false, false, true, false},
      {"TD", false, false, false, false, false, false, true},
      {"FORM", false, false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    auto node = Find(*all, c.tag, any);
    ASSERT_TRUE(node);
    ASSERT_TRUE(node->QueryElement());
    EXPECT_EQ(node->QueryElement()->get_tagName(), c.tag);
    EXPECT_EQ(node->QueryInput() != nullptr, c.input);
    EXPECT_EQ(node->QuerySelect() != nullptr, c.select);
    EXPECT_EQ(node->QueryImg() != nullptr, c.img);
    EXPECT_EQ(node->QueryAnchor() != nullptr, c.anchor);
    EXPECT_EQ(node->QueryTable() != nullptr, c.table);
    EXPECT_EQ(node->QueryRow() != nullptr, c.row);
    EXPECT_EQ(node->QueryCell() != nullptr, c.cell);
    EXPECT_FALSE(node->QueryWindow());
    EXPECT_FALSE(node->QueryDocument());
  }
  auto img = Find(*all, "IMG", any)->QueryImg();
  EXPECT_EQ(img->get_href(), site_.Url("/img/search_bt_03.gif")) << "absolute";
  auto jsLink = Find(*all, "A", any)->QueryAnchor();
  EXPECT_EQ(jsLink->get_href(), "javascript:mark('link');") << "as written";
  // Not a cell: its markup is read on demand.
  EXPECT_EQ(Find(*all, "A", any)->QueryElement()->get_innerHTML(), "run");
}

// Walks a table page the way the harvest does and counts the round trips.
struct Walk {
  // Trips for the collection and the whole walk, link addresses left out.
  std::uint64_t roundTrips = 0;
  // Trips added by asking for the link addresses after the walk.
  std::uint64_t addressRoundTrips = 0;
  std::vector<std::string> cellHtml;  // every cell of every table, in walk order
  std::vector<std::string> hrefs;
  std::int32_t tables = 0;
};

// The counter is read before get_all, so fetching the collection counts as well. Lengths, tag
// names, rows, cells and markup are then all asked for one by one, and any of them that went back
// to the browser would raise the total. Without a collection the walk comes back empty, with no
// tables.
Walk WalkTables(CdpBrowser& browser, Document& document) {
  Walk walk;
  const auto before = browser.connection().roundTrips();
  auto all = document.get_all();
  if (!all) return walk;
  auto selects = all->tags("SELECT");
  for (std::int32_t i = 0; i < selects->get_length().value_or(0); ++i) {
    (void)selects->item(i)->QuerySelect()->get_name();
  }
  // One question per element: were tag names not part of the first reading, the cost would grow
  // with the page.
  for (std::int32_t i = 0; i < all->get_length().value_or(0); ++i) {
    (void)all->item(i)->QueryElement()->get_tagName();
  }
  auto tables = all->tags("TABLE");
  walk.tables = tables->get_length().value_or(0);
  for (std::int32_t t = 0; t < walk.tables; ++t) {
    auto rows = tables->item(t)->QueryTable()->get_rows();
    for (std::int32_t r = 0; r < rows->get_length().value_or(0); ++r) {
      auto cells = rows->item(r)->QueryRow()->get_cells();
      for (std::int32_t c = 0; c < cells->get_length().value_or(0); ++c) {
        auto cell = cells->item(c);
        if (!cell->QueryCell()) continue;
        // A failed read leaves a marker that differs from the expected markup, so it cannot pass
        // for an empty cell.
        walk.cellHtml.push_back(cell->QueryElement()->get_innerHTML().value_or("<failed>"));
      }
    }
  }
  // Has to be taken before the loop below, which asks for addresses and would add its own trip to
  // the walk's total.
  walk.roundTrips = browser.connection().roundTrips() - before;
  // The addresses of links cost one more call for all of them together.
  for (std::int32_t i = 0; i < all->get_length().value_or(0); ++i) {
    // Null for everything but links, so hrefs gets one entry per link, in collection order.
    if (auto anchor = all->item(i)->QueryAnchor()) {
      walk.hrefs.push_back(anchor->get_href().value_or(""));
    }
  }
  // With the counter at 10 before, 11 after the walk and 12 now, this gives 12 - 10 - 1 = 1.
  walk.addressRoundTrips = browser.connection().roundTrips() - before - walk.roundTrips;
  return walk;
}

// Reads the same kind of page with 20 and with 200 rows. A cost of one trip for the small page
// alone would not show that it is independent of size; the equal cost of the large one does.
TEST_F(CdpDom, TablePageIsReadInOneRoundTripWhateverItsSize) {
  std::vector<std::uint64_t> costs;
  for (int rows : {20, 200}) {
    SCOPED_TRACE(rows);
    NavigateAndWait(site_.Url("/table?rows=" + std::to_string(rows)));
    auto top = browser_->Document();
    ASSERT_TRUE(top);
    auto document = top->QueryDocument();
    // The walk is over, and its counts are fixed, before the page is asked for the expected
    // markup, so that question does not enter them.
    const Walk walk = WalkTables(*browser_, *document);
    costs.push_back(walk.roundTrips);
    EXPECT_EQ(walk.addressRoundTrips, 1u);
    EXPECT_EQ(walk.tables, 3);

    // The markup of every cell, as the page itself serializes it (lone
    // surrogates shown as U+FFFD).
    const Json expected = Evaluate(
        "Array.from(document.querySelectorAll('table')).flatMap(t => Array.from(t.rows)"
        ".flatMap(r => Array.from(r.cells, c => c.innerHTML.replace(/\\uD800/g, '\\uFFFD'))))");
    ASSERT_TRUE(expected.is_array());
    // Stops here on a mismatch, because the loop below indexes both lists by the same number.
    ASSERT_EQ(walk.cellHtml.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(walk.cellHtml[i], expected[i].get<std::string>()) << "cell " << i;
    }
    // The page has one link per row, so 200 rows mean 200 addresses, still for the single extra
    // trip checked above.
    EXPECT_EQ(walk.hrefs.size(), static_cast<std::size_t>(rows));
    EXPECT_EQ(walk.hrefs.front(), site_.Url("/view.jsp?id=1"));
    // Korean header, a number with a comma and &nbsp;, the lone surrogate.
    const auto has = [&](const std::string& html) {
      return std::find(walk.cellHtml.begin(), walk.cellHtml.end(), html) != walk.cellHtml.end();
    };
    EXPECT_TRUE(has("\xEB\xB2\x88\xED\x98\xB8"));  // 번호
    EXPECT_TRUE(has("1,21&nbsp;KB"));
    // The literal is in two parts because a hex escape takes in every hex digit that follows: with
    // the b joined on, it would be read as part of the last escape.
    EXPECT_TRUE(
        has("a\xEF\xBF\xBD"
            "b"));
    EXPECT_TRUE(has("\xEB\x8B\xA4\xEC\x9D\x8C"));  // 다음
  }
  ASSERT_EQ(costs.size(), 2u);
  EXPECT_EQ(costs[0], 1u);
  EXPECT_EQ(costs[1], costs[0]);
}

// The parameter is the path of the page to compare, so another table shape needs only a new page
// and its path in the list below.
class CdpDomShapes : public CdpDom, public ::testing::WithParamInterface<const char*> {};

// Every table's rows and every row's cells, as the page itself lists them.
TEST_P(CdpDomShapes, RowsAndCellsAreThoseThePageLists) {
  NavigateAndWait(site_.Url(GetParam()));
  // The page's list holds nested tables as entries of their own, in document order, while t.rows
  // leaves out the rows of tables nested inside t. The walk below must make the same distinction.
  const Json expected = Evaluate(
      "Array.from(document.getElementsByTagName('table'), t => Array.from(t.rows,"
      " r => Array.from(r.cells, c => c.innerHTML)))");
  ASSERT_TRUE(expected.is_array());
  auto document = browser_->Document()->QueryDocument();
  auto all = document->get_all();
  ASSERT_TRUE(all);
  auto tables = all->tags("TABLE");
  // A failed length becomes -1 and, once cast, a huge number, so it cannot match even a page with
  // no tables.
  ASSERT_EQ(static_cast<std::size_t>(tables->get_length().value_or(-1)), expected.size());
  // Built in the same nesting as the page's answer, table then row then cell, so one comparison
  // covers counts, order and markup. A single table with one row of cells a and b is
  // [[["a","b"]]].
  Json seen = Json::array();
  for (std::int32_t t = 0; t < tables->get_length().value_or(0); ++t) {
    auto rows = tables->item(t)->QueryTable()->get_rows();
    ASSERT_TRUE(rows);
    Json table = Json::array();
    for (std::int32_t r = 0; r < rows->get_length().value_or(0); ++r) {
      auto cells = rows->item(r)->QueryRow()->get_cells();
      ASSERT_TRUE(cells);
      Json row = Json::array();
      for (std::int32_t c = 0; c < cells->get_length().value_or(0); ++c) {
        row.push_back(cells->item(c)->QueryElement()->get_innerHTML().value_or("<failed>"));
      }
      table.push_back(std::move(row));
    }
    seen.push_back(std::move(table));
  }
  EXPECT_EQ(seen, expected);
  // The star matches every element in document order, so this checks that the collection leaves
  // none out, adds none and keeps that order.
  const Json tagNames = Evaluate("Array.from(document.getElementsByTagName('*'), e => e.tagName)");
  ASSERT_EQ(static_cast<std::size_t>(all->get_length().value_or(-1)), tagNames.size());
  for (std::int32_t i = 0; i < all->get_length().value_or(0); ++i) {
    EXPECT_EQ(all->item(i)->QueryElement()->get_tagName(), tagNames[i].get<std::string>()) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, CdpDomShapes, ::testing::Values("/odd-tables", "/odd-tables?deep"));

// Every write, click and call goes through handles from one reading of the main frame, and its
// effect is then looked up in the page itself. The steps build on each other: the checks on marks
// count what the earlier clicks and calls left there.
TEST_F(CdpDom, WritesClicksAndScriptCallsReachThePage) {
  NavigateAndWait(site_.Url("/"));
  auto main = MainDocument();
  ASSERT_TRUE(main);
  auto all = main->get_all();
  ASSERT_TRUE(all);
  const auto named = [](const char* name) {
    // Matches an input or a select by name. Each facet is tested before its name is read, since a
    // node has at most one of the two.
    return [name](const Node& n) {
      auto input = n.QueryInput();
      auto select = n.QuerySelect();
      return (input && input->get_name() == name) || (select && select->get_name() == name);
    };
  };
  // Evaluate is given expressions for the top document, so the form is reached through its frame.
  const std::string form = "frames['main'].document.forms[0]";

  const std::string keyword = "\xEA\xBD\x83\xEB\x82\xA8";  // 꽃남
  ASSERT_TRUE(Find(*all, "INPUT", named("qry"))->QueryInput()->put_value(keyword));
  EXPECT_EQ(Evaluate(form + ".qry.value"), keyword);
  ASSERT_TRUE(Find(*all, "INPUT", named("passwd"))->QueryInput()->put_value("p"));
  EXPECT_EQ(Evaluate(form + ".passwd.value"), "p");
  ASSERT_TRUE(Find(*all, "SELECT", named("rc"))->QuerySelect()->put_value("20"));
  EXPECT_EQ(Evaluate(form + ".rc.value"), "20");
  // Sent on without a wait, yet in place before anything asked after it.
  const auto tripsBefore = browser_->connection().roundTrips();
  Find(*all, "SELECT", named("rc"))->QuerySelect()->put_value_nowait("10");
  // Compared before the next Evaluate, which has to ask the page and wait for the answer. The
  // value was 20 until now, so finding 10 proves that this write arrived.
  EXPECT_EQ(browser_->connection().roundTrips(), tripsBefore);
  EXPECT_EQ(Evaluate(form + ".rc.value"), "10");

  auto cell = Find(*all, "TD", [](const Node&) { return true; });
  ASSERT_TRUE(cell->QueryElement()->click());
  // The joined list is exactly "cell", so the handler ran once; a second run would give
  // "cell,cell".
  EXPECT_EQ(Evaluate("frames['main'].marks.join()"), "cell") << "the onclick handler ran";

  auto link = Find(*all, "A", [](const Node& n) {
    return n.QueryAnchor()->get_href() == "javascript:mark('link');";
  });
  ASSERT_TRUE(link);
  ASSERT_TRUE(link->QueryElement()->click());
  // Polled, because the script of a javascript: link may run only after the click has returned.
  EXPECT_TRUE(EventuallyTrue("frames['main'].marks.includes('link')"))
      << "the javascript: link ran its script";

  auto script = main->get_Script();
  ASSERT_TRUE(script);
  const auto markId = script->GetIDsOfNames("mark");
  ASSERT_TRUE(markId);
  EXPECT_EQ(script->GetIDsOfNames("mark"), markId) << "one id per name";
  EXPECT_TRUE(script->Invoke(*markId));
  // The cell's click, the link's click and the one Invoke of mark make three; looking up an id,
  // even twice, adds nothing.
  EXPECT_EQ(Evaluate("frames['main'].marks.length"), 3);
  EXPECT_FALSE(script->GetIDsOfNames("nosuch"));
  // The name exists for the page but cannot be called, and is refused like an unknown one, so an
  // id stands for a function.
  EXPECT_FALSE(script->GetIDsOfNames("notAFunction"));
  const auto thrower = script->GetIDsOfNames("thrower");
  ASSERT_TRUE(thrower);
  EXPECT_FALSE(script->Invoke(*thrower)) << "the page's exception is a failed call";
  // An id that none of the lookups here returned has to fail instead of reaching some other
  // function.
  EXPECT_FALSE(script->Invoke(*thrower + 100));
  // A dialog would hold the page, and the call, until someone answered it.
  const auto alerter = script->GetIDsOfNames("alerter");
  ASSERT_TRUE(alerter);
  EXPECT_TRUE(script->Invoke(*alerter));
  // The mark made after the alert shows that the function ran to its end and was not cut off at
  // the dialog.
  EXPECT_EQ(Evaluate("frames['main'].marks.includes('after-alert')"), true);
  // The thrown exception and the unknown id were failed calls only; neither was recorded as a
  // failure of the browser.
  EXPECT_TRUE(failures_.empty());
}

// Takes handles to an element, an input, the document and its script, then has the page's own
// function submit the form so that the frame loads another document. Whatever needs the old
// document must then return false or null, while data already read stays available.
TEST_F(CdpDom, HandlesOfAReplacedDocumentFailWithoutHarm) {
  NavigateAndWait(site_.Url("/"));
  // Looked up before the form is sent, because the frame can no longer be found by this address
  // once it shows another page.
  const std::string mainFrame = FrameShowing("/form.html");
  auto oldMain = MainDocument();
  ASSERT_TRUE(oldMain);
  auto all = oldMain->get_all();
  ASSERT_TRUE(all);
  // The collection returned by tags() is a temporary and is gone after this statement; the element
  // handle has to work without it.
  auto target = all->tags("TD")->item(0)->QueryElement();  // kept like pTarget
  auto input = all->tags("INPUT")->item(0)->QueryInput();
  ASSERT_TRUE(target && input);

  // Without this, the completion recorded for the first load would end the wait below before the
  // new document is there.
  events_.clear();
  auto script = oldMain->get_Script();
  ASSERT_TRUE(script->Invoke(script->GetIDsOfNames("submitIt").value()));
  ASSERT_TRUE(Run([&] { return CompletionOf(mainFrame) >= 0; }));

  EXPECT_FALSE(target->click());
  EXPECT_FALSE(input->put_value("x"));
  EXPECT_FALSE(oldMain->get_all());
  EXPECT_FALSE(oldMain->get_frames());
  EXPECT_FALSE(script->GetIDsOfNames("mark"));
  EXPECT_EQ(target->get_tagName(), "TD") << "what was read stays readable";

  auto newMain = MainDocument();
  ASSERT_TRUE(newMain);
  auto fresh = newMain->get_all();
  ASSERT_TRUE(fresh);
  // The old form had two inputs and the new page has none, so this is really the new document and
  // not a stale reading.
  EXPECT_EQ(fresh->tags("INPUT")->get_length(), 0);
  EXPECT_TRUE(failures_.empty());
}

// A document read again while the page has not changed is not read twice;
// once it changes, the next reading is fresh and the old one stays usable by
// the handles that hold it. The page forgets a reading when its last handle,
// the document's included, goes.
TEST_F(CdpDom, ReadingsAreSharedUntilThePageChangesAndForgottenWithTheirLastHandle) {
  NavigateAndWait(site_.Url("/table?rows=3"));
  // A script expression for the number of readings the page still holds. The checks below follow
  // it through 1, 2, 2, 1, 1 and 0 as the page changes and handles go.
  const std::string store = "globalThis['" + browser_->page().storeKey() + "'].size";
  // Object.keys lists enumerable properties only, so the store can be reached by its name and
  // still be missing here.
  const std::string visible =
      "Object.keys(globalThis).includes('" + browser_->page().storeKey() + "')";
  auto document = browser_->Document()->QueryDocument();
  auto first = document->get_all();
  ASSERT_TRUE(first);
  const auto tripsBeforeSecond = browser_->connection().roundTrips();
  auto second = document->get_all();
  ASSERT_TRUE(second);
  // The second call still costs one trip, as only the page can tell whether it has changed, but no
  // second reading is stored.
  EXPECT_EQ(browser_->connection().roundTrips(), tripsBeforeSecond + 1);
  EXPECT_EQ(Evaluate(store), 1) << "an unchanged page is not read twice";
  EXPECT_EQ(Evaluate(visible), false) << "the page's own enumeration does not see it";
  const auto cellsBefore = second->tags("TD")->get_length().value_or(0);
  EXPECT_EQ(first->tags("TD")->get_length(), cellsBefore);

  // Adds one row with one cell, hence the single extra TD expected from the next reading.
  Evaluate("document.querySelector('table').insertRow().insertCell().textContent = 'new'");
  auto third = document->get_all();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->tags("TD")->get_length(), cellsBefore + 1) << "a changed page is read again";
  // The old reading, held by first and second, and the new one held by third.
  EXPECT_EQ(Evaluate(store), 2);
  auto cell = first->tags("TD")->item(1);  // outlives its collection
  EXPECT_TRUE(cell->QueryElement()->click()) << "the old reading still reaches its elements";

  first.reset();
  second.reset();
  // Both collections are gone, yet the count stays at 2: the cell taken from the old reading keeps
  // it alive.
  EXPECT_EQ(Evaluate(store), 2);
  // Both counters are read after the Evaluate above and compared before the one below, so that
  // only the release of the cell falls between.
  const auto postsBefore = browser_->connection().posts();
  const auto tripsBefore = browser_->connection().roundTrips();
  cell.reset();
  // The last handle's release is one message sent without waiting for a reply: posts rise by one
  // and round trips stay as they were.
  EXPECT_EQ(browser_->connection().posts(), postsBefore + 1);
  EXPECT_EQ(browser_->connection().roundTrips(), tripsBefore) << "a release waits for nothing";
  EXPECT_EQ(Evaluate(store), 1);
  third.reset();
  EXPECT_EQ(Evaluate(store), 1) << "the document keeps its last reading";
  // The document was the last holder of the newer reading, so the store ends up empty.
  document.reset();
  EXPECT_EQ(Evaluate(store), 0);
}

}  // namespace
}  // namespace browser::cdp::testing
