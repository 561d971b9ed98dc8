// The table walk on the test double: the order of what it visits, where a
// failed call or a visitor's stop ends it, and that it releases every handle.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "actions/TableWalk.h"
#include "fakes/FakeDom.h"

namespace actions {

// Names the walk's end in a failure message.
void PrintTo(TableWalkEnd end, std::ostream* os) {
  *os << (end == TableWalkEnd::Finished  ? "Finished"
          : end == TableWalkEnd::Stopped ? "Stopped"
                                         : "Failed");
}

}  // namespace actions

namespace {

using actions::TableWalkEnd;
using actions::WalkControl;
using Trace = std::vector<std::string>;

// Writes down every hook the walk calls, and stops at the one named `stopAt`.
class Recorder final : public actions::TableVisitor {
 public:
  explicit Recorder(std::string stopAt = "") : stopAt_(std::move(stopAt)) {}

  void TableCount(std::int32_t count) override { trace.push_back("tables " + N(count)); }
  WalkControl EnterTable(std::int32_t t) override { return Note("table " + N(t)); }
  WalkControl EnterRow(std::int32_t t, std::int32_t r) override {
    return Note("row " + N(t) + "." + N(r));
  }
  WalkControl Cell(browser::Ref<browser::Element>& cell) override {
    const WalkControl control = Note("cell " + cell->get_innerHTML().value_or("?"));
    if (control == WalkControl::Stop) kept = std::move(cell);
    return control;
  }
  WalkControl LeaveRow(std::int32_t t, std::int32_t r) override {
    return Note("/row " + N(t) + "." + N(r));
  }
  WalkControl LeaveTable(std::int32_t t) override { return Note("/table " + N(t)); }

  Trace trace;
  browser::Ref<browser::Element> kept;  // the cell it stopped at

 private:
  static std::string N(std::int32_t n) { return std::to_string(n); }
  WalkControl Note(std::string event) {
    trace.push_back(std::move(event));
    return trace.back() == stopAt_ ? WalkControl::Stop : WalkControl::Continue;
  }
  std::string stopAt_;
};

// Two tables: the first with two rows of two cells, the second with one
// row of one cell.
class TableWalkTest : public ::testing::Test {
 protected:
  void SetUp() override { Describe(); }
  // A fresh page, with call counts and injected failures of its own.
  void Describe() {
    doc = fakes::FakeDocument::Create();
    doc->AddTable().Row({"1", "A"}).Row({"2", "B"});
    doc->AddTable().Row({"C"});
  }
  void TearDown() override {
    EXPECT_EQ(doc->ledger().liveHandles, 0) << "every handle is released on every path";
  }
  TableWalkEnd Walk(Recorder& recorder) {
    browser::Ref<browser::ElementCollection> all = doc->DocumentRef()->get_all();
    browser::Ref<browser::ElementCollection> tables = all->tags("TABLE");
    return actions::WalkTables(*tables, recorder);
  }

  std::shared_ptr<fakes::FakeDocument> doc;
  const Trace whole = {"tables 2", "table 0", "row 0.0",  "cell 1",   "cell A",   "/row 0.0",
                       "row 0.1",  "cell 2",  "cell B",   "/row 0.1", "/table 0", "table 1",
                       "row 1.0",  "cell C",  "/row 1.0", "/table 1"};
  // The whole trace up to and including its event `last`.
  Trace Until(const std::string& last) const {
    Trace t;
    for (const auto& e : whole) {
      t.push_back(e);
      if (e == last) break;
    }
    return t;
  }
};

TEST_F(TableWalkTest, VisitsTablesRowsAndCellsInDocumentOrder) {
  Recorder recorder;
  EXPECT_EQ(Walk(recorder), TableWalkEnd::Finished);
  EXPECT_EQ(recorder.trace, whole);
}

struct FailureCase {
  const char* op;
  int nth;           // the call of `op` that fails, from 0
  const char* last;  // the last event the visitor hears
};

TEST_F(TableWalkTest, AFailedCallEndsTheWalkWhereItStands) {
  // item() serves the tables, the rows and the cells alike: in walk order its
  // calls are table 0, row 0.0, cells 1 and A, row 0.1, cells 2 and B, ...
  const FailureCase cases[] = {
      {"item", 0, "table 0"}, {"QueryTable", 1, "table 1"}, {"get_rows", 0, "table 0"},
      {"item", 1, "row 0.0"}, {"QueryRow", 1, "row 0.1"},   {"get_cells", 1, "row 0.1"},
      {"item", 3, "cell 1"},  {"QueryCell", 1, "cell 1"},   {"QueryElement", 3, "cell 2"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " #" + std::to_string(c.nth));
    Describe();
    doc->FailNth(c.op, c.nth);
    Recorder recorder;
    EXPECT_EQ(Walk(recorder), TableWalkEnd::Failed);
    EXPECT_EQ(recorder.trace, Until(c.last));
    EXPECT_EQ(doc->ledger().liveHandles, 0);
  }
}

TEST_F(TableWalkTest, ALengthThatCannotBeReadCountsAsZero) {
  struct Case {
    int nth;  // get_length's calls: the tables, then each table's rows, then each row's cells
    Trace trace;
  } cases[] = {
      {0, {"tables 0"}},
      {1,
       {"tables 2", "table 0", "/table 0", "table 1", "row 1.0", "cell C", "/row 1.0", "/table 1"}},
      {2,
       {"tables 2", "table 0", "row 0.0", "/row 0.0", "row 0.1", "cell 2", "cell B", "/row 0.1",
        "/table 0", "table 1", "row 1.0", "cell C", "/row 1.0", "/table 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nth);
    Describe();
    doc->FailNth("get_length", c.nth);
    Recorder recorder;
    EXPECT_EQ(Walk(recorder), TableWalkEnd::Finished);
    EXPECT_EQ(recorder.trace, c.trace);
  }
}

TEST_F(TableWalkTest, AStopEndsTheWalkAtTheHookThatAskedForIt) {
  const char* stops[] = {"table 1", "row 0.1", "cell A", "/row 0.0", "/table 0", "/table 1"};
  for (const char* stop : stops) {
    SCOPED_TRACE(stop);
    Recorder recorder(stop);
    EXPECT_EQ(Walk(recorder), TableWalkEnd::Stopped);
    EXPECT_EQ(recorder.trace, Until(stop));
    recorder.kept.reset();
  }
}

TEST_F(TableWalkTest, ACellTheVisitorKeepsOutlivesTheWalk) {
  Recorder recorder("cell B");
  ASSERT_EQ(Walk(recorder), TableWalkEnd::Stopped);
  ASSERT_NE(recorder.kept, nullptr);
  EXPECT_EQ(doc->ledger().liveHandles, 1) << "only the kept cell is still held";
  EXPECT_TRUE(recorder.kept->click());
  EXPECT_EQ(doc->ledger().journal, Trace{"click TD B"});
  recorder.kept.reset();
}

}  // namespace
