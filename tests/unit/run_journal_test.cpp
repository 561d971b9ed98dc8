// The journal of an unattended run: what it records, what a kill leaves of
// it, and where a resumed run takes up.
#include <gtest/gtest.h>

#include <fstream>

#include "fakes/TempDir.h"
#include "journal/Journal.h"

namespace {

namespace fs = std::filesystem;

const run::JournalIdentity kIdentity{"http://site.test/", {"a", "b", "c"}};

class JournalTest : public ::testing::Test {
 protected:
  fs::path file() const { return work.path() / run::kJournalFile; }
  fs::path result() const { return work.path() / "Result.txt"; }

  // Appends `row` to Result.txt and records it, as the harvest does.
  void Write(run::Journal& journal, int keyword, int page, int ordinal, const std::string& row) {
    std::ofstream(result(), std::ios::binary | std::ios::app) << row;
    written += row;
    journal.Row(keyword, page, ordinal, "http://site.test/p" + std::to_string(page), row,
                run::OutputLengths{static_cast<std::int64_t>(written.size()), -1, -1});
  }

  run::JournalContents Read() {
    std::string error;
    auto contents = run::ReadJournal(file(), error);
    EXPECT_TRUE(contents) << error;
    return contents.value_or(run::JournalContents{});
  }

  fakes::ScopedWorkDir work;
  std::string written;
};

TEST_F(JournalTest, RecordsEachKeywordsRowsPicturesAndEnd) {
  std::string error;
  auto journal = run::Journal::Start(file(), kIdentity, error);
  ASSERT_TRUE(journal) << error;
  Write(*journal, 0, 1, 0, "1,x,\r\n");
  Write(*journal, 0, 1, 1, "2,y,\r\n");
  journal->Picture(0, 1, 3, "shots/a/1.jpg", run::OutputLengths{12, 40, 90});
  Write(*journal, 0, 2, 0, "3,z,\r\n");
  journal->KeywordEnded(0, 0);
  Write(*journal, 1, 1, 0, "4,w,\r\n");
  journal->ExportsFlushed(1, run::OutputLengths{24, 70, 150});
  journal->Sync();
  EXPECT_EQ(journal->failure(), "");

  const run::JournalContents contents = Read();
  EXPECT_EQ(contents.identity.site, kIdentity.site);
  EXPECT_EQ(contents.identity.keywords, kIdentity.keywords);
  ASSERT_EQ(contents.keywords.size(), 3u);
  const run::KeywordProgress& a = contents.keywords[0];
  EXPECT_TRUE(a.ended);
  EXPECT_EQ(a.rows, (std::map<int, int>{{1, 2}, {2, 1}}));
  EXPECT_TRUE(a.PictureTaken(1, 3));
  EXPECT_FALSE(a.PictureTaken(2, 3));
  // Export lines are whole up to the picture: page 2's row came after it.
  EXPECT_TRUE(a.RowExported(1, 1));
  EXPECT_FALSE(a.RowExported(2, 0));
  const run::KeywordProgress& b = contents.keywords[1];
  EXPECT_FALSE(b.ended);
  EXPECT_TRUE(b.RowWritten(1, 0));
  EXPECT_FALSE(b.RowWritten(1, 1));
  EXPECT_TRUE(b.RowExported(1, 0));
  EXPECT_TRUE(contents.keywords[2].empty());
  EXPECT_EQ(contents.exportsWhole.csv, 70);
  EXPECT_EQ(contents.exportsWhole.jsonl, 150);
  EXPECT_EQ(contents.rows.size(), 4u);
}

// A table whose capture failed has no picture: its rows' export lines are
// out, but a run that goes over its page takes the picture again, and the
// file written since the capture began (the blank one) is never adopted.
TEST_F(JournalTest, APictureWhoseCaptureFailedIsTakenAgain) {
  std::string error;
  auto journal = run::Journal::Start(file(), kIdentity, error);
  ASSERT_TRUE(journal) << error;
  Write(*journal, 0, 1, 0, "1,x,\r\n");
  journal->PictureTaking(0, 1, 2, 1000);
  journal->PictureFailed(0, 1, 2, "the browser gave no picture of the page",
                         run::OutputLengths{6, -1, 80});
  Write(*journal, 0, 2, 0, "2,y,\r\n");
  journal->PictureTaking(0, 2, 2, 2000);
  journal->Picture(0, 2, 2, "shots/a/2.jpg", run::OutputLengths{12, -1, 160});
  journal.reset();

  const std::string records = fakes::ReadFile(file());
  EXPECT_NE(records.find(R"("capture_failed":"the browser gave no picture of the page")"),
            std::string::npos)
      << records;
  EXPECT_NE(records.find(R"("picture":null)"), std::string::npos) << records;
  const run::KeywordProgress& a = Read().keywords[0];
  EXPECT_FALSE(a.PictureTaken(1, 2));
  EXPECT_TRUE(a.PictureTaken(2, 2));
  EXPECT_TRUE(a.picturesTaking.empty());
  EXPECT_TRUE(a.RowExported(1, 0));
  EXPECT_EQ(Read().exportsWhole.jsonl, 160);

  // Cut off right after the failed capture: the exports are whole up to it.
  std::string shorter = records.substr(0, records.find("\n", records.find("capture_failed")) + 1);
  std::ofstream(file(), std::ios::binary | std::ios::trunc) << shorter;
  const run::JournalContents cut = Read();
  EXPECT_EQ(cut.exportsWhole.jsonl, 80);
  EXPECT_TRUE(cut.keywords[0].picturesTaking.empty());
  EXPECT_FALSE(cut.keywords[0].PictureTaken(1, 2));
}

// A kill in the middle of a record leaves half a line: it never happened,
// and going on cuts it off before the next record.
TEST_F(JournalTest, ATornLastRecordIsDroppedAndCutOffWhenGoingOn) {
  std::string error;
  auto journal = run::Journal::Start(file(), kIdentity, error);
  ASSERT_TRUE(journal) << error;
  Write(*journal, 0, 1, 0, "1,x,\r\n");
  journal.reset();
  std::ofstream(file(), std::ios::binary | std::ios::app) << R"({"k":0,"p":1,"r":1,"n":6,"cr)";

  run::JournalContents contents = Read();
  EXPECT_EQ(contents.keywords[0].rows, (std::map<int, int>{{1, 1}}));
  auto more = run::Journal::Continue(file(), contents, error);
  ASSERT_TRUE(more) << error;
  Write(*more, 0, 1, 1, "2,y,\r\n");
  more.reset();
  contents = Read();
  EXPECT_EQ(contents.keywords[0].rows, (std::map<int, int>{{1, 2}}));
}

TEST_F(JournalTest, WhatIsNoJournalOrAnotherRunsIsRefused) {
  std::string error;
  std::ofstream(file()) << "Result.txt is not this\n";
  EXPECT_FALSE(run::ReadJournal(file(), error));
  EXPECT_NE(error.find("is not a journal"), std::string::npos) << error;
  std::ofstream(file(), std::ios::trunc) << "";
  EXPECT_FALSE(run::ReadJournal(file(), error));
  EXPECT_NE(error.find("empty"), std::string::npos) << error;
  EXPECT_FALSE(run::ReadJournal(work.path() / "missing", error));

  ASSERT_TRUE(run::Journal::Start(file(), kIdentity, error)) << error;
  const run::JournalContents contents = Read();
  EXPECT_EQ(run::JournalMismatch(contents, kIdentity), "");
  EXPECT_NE(run::JournalMismatch(contents, {"http://other.test/", kIdentity.keywords})
                .find("a run on http://site.test/, not on http://other.test/"),
            std::string::npos);
  EXPECT_NE(run::JournalMismatch(contents, {kIdentity.site, {"a", "c", "b"}})
                .find("other keywords (a, b, c)"),
            std::string::npos);
}

// Where a resumed run takes up: the last row whose bytes are in Result.txt
// as recorded. A kill keeps them all; a power cut may have kept records of
// rows that never reached the disk.
TEST_F(JournalTest, ResumesAfterTheLastRowThatStandsInResultTxt) {
  std::string error;
  const std::string before = "an earlier run's row\r\n";
  std::ofstream(result(), std::ios::binary) << before;
  written = before;
  auto journal = run::Journal::Start(file(), kIdentity, error);
  ASSERT_TRUE(journal) << error;
  Write(*journal, 0, 1, 0, "1,x,\r\n");
  Write(*journal, 0, 1, 1, "2,y,\r\n");
  Write(*journal, 0, 2, 0, "3,z,\r\n");
  journal.reset();
  const run::JournalContents contents = Read();
  const auto full = static_cast<std::int64_t>(written.size());

  const struct {
    const char* name;
    std::string file;  // Result.txt as found
    std::int64_t cutTo;
    std::map<int, int> rows;
  } cases[] = {
      {"every row stands", written, full, {{1, 2}, {2, 1}}},
      {"a row after the last record (killed before its record)",
       written + "4,q,\r\n",
       full,
       {{1, 2}, {2, 1}}},
      {"the last row never reached the disk",
       written.substr(0, written.size() - 6),
       full - 6,
       {{1, 2}}},
      {"the last row's bytes are zeros",
       written.substr(0, written.size() - 6) + std::string(6, '\0'),
       full - 6,
       {{1, 2}}},
      {"no row of this run stands", before, static_cast<std::int64_t>(before.size()), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(result(), std::ios::binary | std::ios::trunc) << c.file;
    const run::ResumePoint point = run::FindResumePoint(contents, result());
    EXPECT_EQ(point.lengths.result, c.cutTo);
    EXPECT_EQ(point.keywords[0].rows, c.rows);
  }
}

}  // namespace
