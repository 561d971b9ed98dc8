// The result harvest on the test double: the rows written, the snapshots
// taken, and where it stops.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>

#include "fakes/DeskTest.h"

namespace {

using fakes::FakeDesk;

const std::string kRoot = "http://site.test/";
const std::string kSearch = kRoot + "zorvik/search.jsp";
const std::string kNext = "\xEB\x8B\xA4\xEC\x9D\x8C";  // "다음"
const std::string kTableDone(49, '-');

class HarvestTest : public fakes::DeskTest {
 protected:
  void Load() {
    Complete(kSearch);
    ASSERT_NE(desk.form->pMainDoc, nullptr);
    desk.loop.queue.clear();
    desk.pane.lines.clear();
  }
  std::string Result() const { return fakes::ReadFile(workDir.path() / "Result.txt"); }
  int SnapshotFiles() const {
    int n = 0;
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(workDir.path() / "kw", ec))
      if (e.path().extension() == ".jpg") n++;
    return n;
  }
};

TEST_F(HarvestTest, WithoutDocumentNothingHappens) {
  nStep = STEP_SRH;
  desk.form->btnResultSaveClick();
  EXPECT_EQ(nStep, STEP_SRH);
  EXPECT_EQ(desk.pane.lines, std::vector<std::string>{"mmURL"});
}

TEST_F(HarvestTest, EmptyPageCountsNothingAndStillAsksForTheNextPage) {
  Load();
  desk.form->btnResultSaveClick();
  EXPECT_EQ(desk.pane.lines,
            (std::vector<std::string>{"Select Count:[0]", "Table Count:[0]", "Table Count:[0]"}));
  EXPECT_FALSE(std::filesystem::exists(workDir.path() / "Result.txt"));
  EXPECT_EQ(nStep, STEP_NEXT);
  EXPECT_EQ(desk.form->stats().pagesHarvested, 1);
}

TEST_F(HarvestTest, SetsOnlyTheFirstSelectNamedRc) {
  main->Select("RC");
  main->Select("rc");
  main->Select("rc");
  Load();
  desk.form->btnResultSaveClick();
  EXPECT_EQ(main->ValuesOf("RC"), std::vector<std::string>{""});
  EXPECT_EQ(main->ValuesOf("rc"), (std::vector<std::string>{"20", ""}));
  EXPECT_EQ(desk.pane.lines.front(), "Select Count:[3]");
}

TEST_F(HarvestTest, WritesTheRowsThatPassTheRowTestExactly) {
  desk.keyword.text = "kw";
  main->AddTable()
      .Row({"<input type=checkbox name=c1>", "\xEB\xB2\x88\xED\x98\xB8",
            "\xEC\xA0\x9C\xEB\xAA\xA9"})  // header
      .Row({"<input type=checkbox>", "123", "<a href=view.jsp?id=123>Movie Title</a>", "700MB"})
      .Row({"1", "2"})
      .Row({"7"})
      .Row({"&nbsp;5", "x"})
      .Row({"5&nbsp;", "x"})
      .Row({"1,234", "\xEA\xBD\x83\xEB\x82\xA8 ost", "1,234&nbsp;KB"})
      .Row({"", "<br>", "<img src=a.gif>"});
  Load();
  desk.form->btnResultSaveClick();
  const std::string expected =
      "123,MOVIE TITLE,700MB,\r\n"
      " 5,X,\r\n"
      "1234,\xB2\xC9\xB3\xB2 OST,1234 KB,\r\n";
  EXPECT_EQ(Result(), expected);
  EXPECT_EQ(desk.form->stats().rowsSaved, 3);
  EXPECT_EQ(SnapshotFiles(), 1);
  EXPECT_EQ(nStep, STEP_NEXT);
}

TEST_F(HarvestTest, LayoutTableIsRefusedAndItsInnerTableHarvestedInItsTurn) {
  desk.keyword.text = "kw";
  auto outer = main->AddTable();
  outer.NestedTableRow("<table><tbody><tr><td>1</td><td>A</td></tr></tbody></table>");
  main->AddTable().Row({"1", "A"});
  auto second = main->AddTable();
  second.Row({"2", "B"});
  Load();
  desk.form->btnResultSaveClick();
  EXPECT_EQ(Result(), "1,A,\r\n2,B,\r\n");
  // Each table's separator and snapshot follow its own rows.
  EXPECT_EQ(std::count(desk.pane.lines.begin(), desk.pane.lines.end(), kTableDone), 2);
  EXPECT_EQ(desk.form->stats().snapshots, 2);
}

TEST_F(HarvestTest, AFailedDocumentCallStopsBeforeTheNextPage) {
  const char* failing[] = {"get_all", "tags", "QueryTable", "get_rows", "get_cells", "QueryCell"};
  for (const char* op : failing) {
    SCOPED_TRACE(op);
    main->elements().clear();
    main->AddTable().Row({"1", "A"}).Row({"2", "B"});
    main->AddTable().Row({kNext});
    Load();
    std::filesystem::remove(workDir.path() / "Result.txt");
    main->FailNth(op, op == std::string("get_cells") ? 1 : 0);
    desk.form->btnResultSaveClick();
    EXPECT_EQ(nStep, STEP_SAVE);
    EXPECT_EQ(main->elements().back()->clicks, 0) << "no next page";
    if (op == std::string("get_cells")) {
      EXPECT_EQ(Result(), "1,A,\r\n") << "a failure on the second row keeps the first row";
    }
  }
}

TEST_F(HarvestTest, FailedInnerHtmlEmptiesTheCellInsteadOfStopping) {
  main->AddTable().Row({"1", "A", "B"});
  main->elements().back()->failing.insert("get_innerHTML");
  Load();
  desk.form->btnResultSaveClick();
  EXPECT_EQ(Result(), "1,A,\r\n");
  EXPECT_EQ(nStep, STEP_NEXT);
}

TEST_F(HarvestTest, RowsThatCannotBeWrittenAreCountedAndReportedOnce) {
  std::filesystem::create_directory(workDir.path() / "Result.txt");
  desk.keyword.text = "kw";
  main->AddTable().Row({"1", "A"}).Row({"2", "B"});
  Load();
  desk.form->btnResultSaveClick();
  EXPECT_EQ(desk.form->stats().rowsLost, 2);
  EXPECT_EQ(desk.form->stats().rowsSaved, 0);
  int reports = 0;
  for (auto& l : desk.pane.lines)
    if (l.find("Result.txt could not be written") != std::string::npos) reports++;
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(SnapshotFiles(), 1) << "the table still gets its snapshot";
  EXPECT_EQ(nStep, STEP_NEXT);
}

TEST_F(HarvestTest, ARowIsWrittenWholeOrNotAtAllWhenTheDiskFills) {
  ASSERT_TRUE(desk.form->AppendResultText("1,FIRST,\n"));
  // A file-size limit stands in for a full disk: the write stops part-way.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit tight = old;
  tight.rlim_cur = 16;
  setrlimit(RLIMIT_FSIZE, &tight);
  const bool written = desk.form->AppendResultText("2,A ROW LONGER THAN THE LIMIT,\n");
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(written);
  EXPECT_EQ(Result(), "1,FIRST,\r\n") << "no half line is left behind";
}

// A stop (a signal) is asked before each row and before the next page: the
// harvest ends between two rows, never asks for another page, and takes no
// snapshot of a table it did not finish.
struct StopCase {
  const char* name;
  int stopAfterRows;  // -1: once the page has been harvested
  const char* result;
  int snapshots;
  int pages;
};

class HarvestStopTest : public HarvestTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(HarvestStopTest, EndsBetweenRowsWithoutTheNextPage) {
  const StopCase& c = GetParam();
  desk.keyword.text = "kw";
  main->AddTable().Row({"1", "A"}).Row({"2", "B"}).Row({"3", "C"});
  main->AddTable().Row({"4", "D"});
  main->AddTable().Row({kNext});
  Load();
  bool pageDone = false;
  desk.form->OnPageHarvested = [&](const RunStats&) { pageDone = true; };
  desk.form->StopRequested = [&] {
    return c.stopAfterRows < 0 ? pageDone : desk.form->stats().rowsSaved >= c.stopAfterRows;
  };
  desk.form->btnResultSaveClick();
  EXPECT_EQ(Result(), c.result);
  EXPECT_EQ(desk.form->stats().snapshots, c.snapshots);
  EXPECT_EQ(desk.form->stats().pagesHarvested, c.pages);
  EXPECT_EQ(main->elements().back()->clicks, 0) << "no next page";
  EXPECT_NE(nStep, STEP_NEXT);
}

INSTANTIATE_TEST_SUITE_P(
    Stop, HarvestStopTest,
    ::testing::Values(StopCase{"BeforeTheFirstRow", 0, "", 0, 0},
                      StopCase{"InTheMiddleOfATable", 2, "1,A,\r\n2,B,\r\n", 0, 0},
                      StopCase{"AfterAWholeTable", 3, "1,A,\r\n2,B,\r\n3,C,\r\n", 1, 0},
                      StopCase{"AfterTheWholePage", -1, "1,A,\r\n2,B,\r\n3,C,\r\n4,D,\r\n", 2, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HarvestTest, SnapshotErrorEndsTheHarvestBeforeTheNextPage) {
  desk.keyword.text = "a/b";
  main->AddTable().Row({"1", "A"});
  main->AddTable().Row({"2", "B"});
  main->AddTable().Row({kNext});
  Load();
  EXPECT_THROW(desk.form->btnResultSaveClick(), HarvesterError);
  EXPECT_EQ(Result(), "1,A,\r\n") << "the second table is not harvested";
  EXPECT_EQ(nStep, STEP_SAVE);
  EXPECT_FALSE(std::filesystem::exists(workDir.path() / "a"));
}

}  // namespace

namespace {

// A page gone over again by a run that wrote part of it before: the rows it
// wrote are passed (told, not written twice), the rest written; a table whose
// rows were all passed gets its picture only when it has none.
TEST_F(HarvestTest, RowsWrittenBeforeArePassedAndOnlyMissingPicturesTaken) {
  desk.keyword.text = "kw";
  main->AddTable().Row({"1", "one"}).Row({"2", "two"});     // table 1: both written before
  main->AddTable().Row({"3", "three"}).Row({"4", "four"});  // table 2: its first row written
  main->AddTable().Row({"5", "five"});                      // table 3: new
  Load();
  const struct {
    const char* name;
    bool table1HasPicture;
    int pictures;  // taken in this harvest
  } cases[] = {{"the first table's picture was taken", true, 2},
               {"the first table's picture is missing", false, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(workDir.path() / "Result.txt");
    std::filesystem::remove_all(workDir.path() / "kw");
    std::vector<int> passed, saved;
    std::vector<std::int64_t> lengths;
    desk.form->RowWrittenBefore = [](int ordinal) { return ordinal < 3; };
    desk.form->PictureTakenBefore = [&](std::int32_t table) {
      return table == 1 && c.table1HasPicture;
    };
    desk.form->OnRowPassed = [&](const SavedRow& row) {
      passed.push_back(row.ordinal);
      EXPECT_EQ(row.resultLength, -1);
    };
    desk.form->OnRowSaved = [&](const SavedRow& row) {
      saved.push_back(row.ordinal);
      lengths.push_back(row.resultLength);
    };
    const int picturesBefore = desk.form->stats().snapshots;
    desk.form->btnResultSaveClick();
    EXPECT_EQ(Result(), "4,FOUR,\r\n5,FIVE,\r\n");
    EXPECT_EQ(passed, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(saved, (std::vector<int>{3, 4}));
    EXPECT_EQ(lengths, (std::vector<std::int64_t>{9, 18})) << "Result.txt's length after each";
    EXPECT_EQ(desk.form->stats().snapshots - picturesBefore, c.pictures);
    EXPECT_EQ(SnapshotFiles(), c.pictures);
    nStep = STEP_NEXT;
  }
}

// A page gone over again to reach a later one counts once: when the search
// says it harvested the page before, its rows are told as always but the
// page is not counted again; and the question is asked only of a page read
// to its end.
TEST_F(HarvestTest, APageHarvestedBeforeIsNotCountedAgain) {
  desk.keyword.text = "kw";
  main->AddTable().Row({"1", "one"});
  main->AddTable().Row({kNext});
  Load();
  const struct {
    const char* name;
    bool before;  // the search harvested this page before
    bool stop;    // a stop signal ends the harvest before its end
    int counted;  // pages added
    int asked;    // times the search was asked
  } cases[] = {{"a new page", false, false, 1, 1},
               {"a page gone over again", true, false, 0, 1},
               {"a harvest stopped short", false, true, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int asked = 0, told = 0;
    desk.form->PageHarvestedBefore = [&] {
      asked++;
      return c.before;
    };
    desk.form->StopRequested = [&] { return c.stop; };
    desk.form->OnPageHarvested = [&](const RunStats&) { told++; };
    const RunStats before = desk.form->stats();
    desk.form->btnResultSaveClick();
    EXPECT_EQ(desk.form->stats().pagesHarvested - before.pagesHarvested, c.counted);
    EXPECT_EQ(desk.form->stats().rowsSaved - before.rowsSaved, c.stop ? 0 : 1);
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(told, c.stop ? 0 : 1) << "a page read to its end is told all the same";
    nStep = STEP_NEXT;
  }
}

}  // namespace
