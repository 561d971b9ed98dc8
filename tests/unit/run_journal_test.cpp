// The journal of an unattended run: what it records, what a kill leaves of
// it, what it refuses to be resumed from, and where a resumed run takes up.
#include <gtest/gtest.h>

#include <fstream>

#include "fakes/TempDir.h"
#include "journal/Journal.h"
#include "journal/Resume.h"

namespace {

namespace fs = std::filesystem;

const run::JournalIdentity kIdentity{"http://site.test/", {"a", "b", "c"}, false, "cp949"};
const std::string kEarlier = "an earlier run's row\r\n";

class JournalTest : public ::testing::Test {
 protected:
  fs::path file() const { return work.path() / run::kJournalFile; }
  fs::path result() const { return work.path() / "Result.txt"; }
  run::RunFiles files() const {
    return {result(), file(), {work.path() / "rows.csv", work.path() / "rows.jsonl"}};
  }

  std::unique_ptr<run::Journal> Start(const run::OutputLengths& atStart = {0, -1, -1}) {
    std::string error;
    auto journal = run::Journal::Start(file(), kIdentity, atStart, error);
    EXPECT_TRUE(journal) << error;
    return journal;
  }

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
  auto journal = Start();
  ASSERT_TRUE(journal);
  Write(*journal, 0, 1, 0, "1,x,\r\n");
  Write(*journal, 0, 1, 1, "2,y,\r\n");
  journal->PictureWritten(0, 1, 3, "20090404003005.jpg", "ab12", 1238805005);
  journal->Picture(0, 1, 3, "shots/a/20090404003005.jpg", run::OutputLengths{12, 40, 90});
  journal->PictureWritten(0, 2, 3, "20090404003006.jpg", "cd34", 1238805006);
  Write(*journal, 0, 2, 0, "3,z,\r\n");
  journal->KeywordEnded(0, 0);
  Write(*journal, 1, 1, 0, "4,w,\r\n");
  journal->ExportsFlushed(1, run::OutputLengths{24, 70, 150});
  journal->Sync();
  EXPECT_EQ(journal->failure(), "");

  const run::JournalContents contents = Read();
  EXPECT_EQ(contents.identity.site, kIdentity.site);
  EXPECT_EQ(contents.identity.keywords, kIdentity.keywords);
  EXPECT_EQ(contents.identity.encoding, "cp949");
  ASSERT_EQ(contents.keywords.size(), 3u);
  const run::KeywordProgress& a = contents.keywords[0];
  EXPECT_TRUE(a.ended);
  EXPECT_EQ(a.rows, (std::map<int, int>{{1, 2}, {2, 1}}));
  EXPECT_TRUE(a.PictureTaken(1, 3));
  EXPECT_FALSE(a.PictureTaken(2, 3));
  // A picture written but not yet in the exports is known by its name and
  // bytes; one that went into them is no longer pending.
  ASSERT_EQ(a.picturesWritten.size(), 1u);
  EXPECT_EQ(a.picturesWritten.at({2, 3}).name, "20090404003006.jpg");
  EXPECT_EQ(a.picturesWritten.at({2, 3}).sha256, "cd34");
  EXPECT_EQ(a.picturesWritten.at({2, 3}).takenUtc, 1238805006);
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
  EXPECT_FALSE(run::JournalFinished(contents));
}

// A table whose capture failed has no picture: its rows' export lines are
// out, but a run that goes over its page takes the picture again, and the
// file written since the capture began (the blank one) is never adopted.
TEST_F(JournalTest, APictureWhoseCaptureFailedIsTakenAgain) {
  auto journal = Start({0, -1, 0});
  ASSERT_TRUE(journal);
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
  EXPECT_TRUE(a.picturesWritten.empty());
  EXPECT_TRUE(a.RowExported(1, 0));
  EXPECT_EQ(Read().exportsWhole.jsonl, 160);

  // Cut off right after the failed capture: the exports are whole up to it.
  std::string shorter = records.substr(0, records.find("\n", records.find("capture_failed")) + 1);
  std::ofstream(file(), std::ios::binary | std::ios::trunc) << shorter;
  const run::JournalContents cut = Read();
  EXPECT_EQ(cut.exportsWhole.jsonl, 80);
  EXPECT_TRUE(cut.keywords[0].picturesWritten.empty());
  EXPECT_FALSE(cut.keywords[0].PictureTaken(1, 2));
}

// A kill in the middle of a record leaves half a line: it never happened,
// and going on cuts it off before the next record.
TEST_F(JournalTest, ATornLastRecordIsDroppedAndCutOffWhenGoingOn) {
  auto journal = Start();
  ASSERT_TRUE(journal);
  Write(*journal, 0, 1, 0, "1,x,\r\n");
  journal.reset();
  std::ofstream(file(), std::ios::binary | std::ios::app) << R"({"k":0,"p":1,"r":1,"n":6,"cr)";

  run::JournalContents contents = Read();
  EXPECT_EQ(contents.keywords[0].rows, (std::map<int, int>{{1, 1}}));
  std::string error;
  auto more = run::Journal::Continue(file(), contents.validBytes, error);
  ASSERT_TRUE(more) << error;
  Write(*more, 0, 1, 1, "2,y,\r\n");
  more.reset();
  contents = Read();
  EXPECT_EQ(contents.keywords[0].rows, (std::map<int, int>{{1, 2}}));
}

// Anything but a torn last record is damage: a journal that cannot be
// trusted is refused whole, naming the line and what is wrong with it,
// instead of being read up to there as if the rest had never been.
TEST_F(JournalTest, ADamagedJournalIsRefusedNamingTheLineAndTheFault) {
  auto journal = Start({5, 3, -1});
  ASSERT_TRUE(journal);
  Write(*journal, 0, 1, 0, "1,x,\r\n");
  journal->KeywordEnded(0, 0);
  journal.reset();
  std::string good;
  {
    std::ifstream in(file(), std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::size_t header = good.find('\n') + 1;
  const std::size_t start = good.find('\n', header) + 1;
  const std::string row = R"({"crc":1,"k":0,"len":11,"n":6,"p":1,"r":1,"u":"x"})";
  const struct {
    const char* name;
    std::string text;  // the journal as found
    const char* said;
  } cases[] = {
      {"not a journal", "Result.txt is not this\n", "is not a journal of harvester run"},
      {"empty", "", "is empty or cut off before its first record"},
      {"cut to its header", good.substr(0, header), "ends after its header: it was cut short"},
      {"a header without its keywords",
       R"({"journal":1,"site":"s"})"
       "\n",
       "a journal whose header is damaged"},
      {"another version's",
       R"({"journal":2,"site":"s","keywords":[]})"
       "\n",
       "a journal of another version"},
      {"a first record that is not the start", good.substr(0, header) + row + "\n",
       "damaged at line 2: it is not the record of where the outputs stood"},
      {"a line that is not JSON in the middle",
       good.substr(0, start) + "garbage\n" + good.substr(start),
       "damaged at line 3: it is not JSON"},
      {"a value of another type",
       good.substr(0, start) + R"({"crc":1,"k":0,"len":11,"n":6,"p":"1","r":1,"u":"x"})"
                               "\n",
       R"(damaged at line 3: "p" is not a whole number)"},
      {"a keyword the header does not have",
       good.substr(0, start) + R"({"end":0,"k":3})"
                               "\n",
       R"(damaged at line 3: "k" is out of range)"},
      {"a negative length",
       good.substr(0, start) + R"({"flush":true,"k":0,"len":-4})"
                               "\n",
       R"(damaged at line 3: "len" is out of range)"},
      {"a member missing",
       good.substr(0, start) + R"({"crc":1,"k":0,"len":11,"p":1,"r":1,"u":"x"})"
                               "\n",
       R"(damaged at line 3: "n" is missing)"},
      {"a record of no known kind",
       good.substr(0, start) + R"({"k":0,"what":1})"
                               "\n",
       "damaged at line 3: it is no record this version of harvester knows"},
      {"a picture named by a path",
       good.substr(0, start) +
           R"({"at":1,"k":0,"p":1,"sha256":"ab","t":1,"written":"../../etc/x.jpg"})"
           "\n",
       R"(damaged at line 3: "written" is not a file name)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << c.text;
    std::string error;
    EXPECT_FALSE(run::ReadJournal(file(), error));
    EXPECT_NE(error.find(file().string()), std::string::npos) << error;
    EXPECT_NE(error.find(c.said), std::string::npos) << error;
  }

  std::string error;
  fs::remove(file());
  fs::create_directory(file());
  EXPECT_FALSE(run::ReadJournal(file(), error));
  EXPECT_NE(error.find("is a folder"), std::string::npos) << error;
}

TEST_F(JournalTest, AJournalOfAnotherRunIsNamedAsSuch) {
  ASSERT_TRUE(Start());
  const run::JournalContents contents = Read();
  EXPECT_EQ(run::JournalMismatch(contents, kIdentity), "");
  const struct {
    const char* name;
    run::JournalIdentity identity;
    const char* said;
  } cases[] = {
      {"another site",
       {"http://other.test/", kIdentity.keywords, false, "cp949"},
       "a run on http://site.test/, not on http://other.test/"},
      {"other keywords",
       {kIdentity.site, {"a", "c", "b"}, false, "cp949"},
       "other keywords (a, b, c)"},
      {"with workers",
       {kIdentity.site, kIdentity.keywords, true, "cp949"},
       "resume it with --jobs 1"},
      {"another encoding",
       {kIdentity.site, kIdentity.keywords, false, "utf-8"},
       "wrote Result.txt in cp949; resume it with --encoding cp949"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(run::JournalMismatch(contents, c.identity).find(c.said), std::string::npos)
        << run::JournalMismatch(contents, c.identity);
  }
}

// Where a resumed run takes up: where the journal ends, when the outputs hold
// it; after a power cut that took back the writes since the last durable
// record, as of that record. Outputs that do not hold even that lost rows
// of this run: the run is refused, naming the file.
TEST_F(JournalTest, ResumesWhereTheOutputsStandOrRefusesNamingTheFile) {
  std::ofstream(result(), std::ios::binary) << kEarlier;
  written = kEarlier;
  const auto earlier = static_cast<std::int64_t>(kEarlier.size());
  auto journal = Start({earlier, 3, 0});
  ASSERT_TRUE(journal);
  Write(*journal, 0, 1, 0, "1,x,\r\n");
  Write(*journal, 0, 1, 1, "2,y,\r\n");
  const auto durable = static_cast<std::int64_t>(written.size());
  journal->Picture(0, 1, 1, "shots/a/1.jpg", run::OutputLengths{durable, 40, 90});
  journal->Durable(run::OutputLengths{durable, 40, 90});
  Write(*journal, 0, 2, 0, "3,z,\r\n");
  journal.reset();
  const run::JournalContents contents = Read();
  const auto full = static_cast<std::int64_t>(written.size());
  const std::string lastRowZeros = written.substr(0, written.size() - 6) + std::string(6, '\0');

  const struct {
    const char* name;
    std::optional<std::string> result;  // Result.txt as found; nothing: missing
    std::int64_t csv = 40;              // its length; -1: missing
    std::int64_t jsonl = 90;
    std::int64_t cutTo = -1;  // where the run takes up; -1: refused
    std::map<int, int> rows = {};
    const char* said = "";  // what the refusal says
  } cases[] = {
      {.name = "every row stands", .result = written, .cutTo = full, .rows = {{1, 2}, {2, 1}}},
      {.name = "a row written, killed before its record",
       .result = written + "4,q,\r\n",
       .cutTo = full,
       .rows = {{1, 2}, {2, 1}}},
      {.name = "a power cut took back the last row",
       .result = written.substr(0, durable),
       .cutTo = durable,
       .rows = {{1, 2}}},
      {.name = "a power cut left the last row's bytes zeros",
       .result = lastRowZeros,
       .cutTo = durable,
       .rows = {{1, 2}}},
      {.name = "Result.txt deleted",
       .result = std::nullopt,
       .said = "Result.txt is missing, though the journal"},
      {.name = "Result.txt cut short",
       .result = kEarlier + "1,x,\r\n",
       .said = "is 28 bytes long, shorter than the 34 bytes the journal"},
      {.name = "a durable row changed",
       .result = kEarlier + "1,x,\r\n2,Y,\r\n",
       .said = "does not hold at byte 28 the row the journal"},
      {.name = "the CSV deleted",
       .result = written,
       .csv = -1,
       .said = "rows.csv is missing, though the journal"},
      {.name = "the JSON Lines cut short",
       .result = written,
       .jsonl = 50,
       .said = "rows.jsonl is 50 bytes long, shorter than the 90 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(result());
    if (c.result) std::ofstream(result(), std::ios::binary) << *c.result;
    for (const auto& [path, length] :
         {std::pair{files().exports[0], c.csv}, std::pair{files().exports[1], c.jsonl}}) {
      fs::remove(path);
      if (length >= 0) std::ofstream(path, std::ios::binary) << std::string(length, 'e');
    }
    std::string error;
    const auto point = run::FindResumePoint(contents, files(), error);
    if (c.cutTo < 0) {
      EXPECT_FALSE(point);
      EXPECT_NE(error.find(c.said), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(point) << error;
    EXPECT_EQ(point->lengths.result, c.cutTo);
    EXPECT_EQ(point->keywords[0].rows, c.rows);
    EXPECT_EQ(point->lengths.csv, 40);
    EXPECT_EQ(point->lengths.jsonl, 90);
  }
}

// A run that did not finish is not thrown away by a new run that does not
// go on with it: its journal, or what it staged, stops the new one.
TEST_F(JournalTest, AnUnfinishedRunStopsANewOne) {
  const fs::path stage = work.path() / "Result.txt.stage";
  const struct {
    const char* name;
    std::vector<int> ended;  // the keywords whose end the journal records; {-1}: no journal
    bool staged = false;
    bool stageLeft = false;
    const char* said = "";  // "": the new run may start
  } cases[] = {
      {.name = "nothing there", .ended = {-1}},
      {.name = "a finished run's", .ended = {0, 1, 2}},
      {.name = "a run stopped in its second keyword",
       .ended = {0},
       .said = "is of a run that did not finish (1 of 3 keywords ended)"},
      {.name = "keywords staged without a journal",
       .ended = {-1},
       .stageLeft = true,
       .said = "holds keywords staged by a run that did not finish"},
      {.name = "a parallel run killed after its last merge",
       .ended = {0, 1, 2},
       .staged = true,
       .stageLeft = true},
      {.name = "a run with workers killed between merges",
       .ended = {0},
       .staged = true,
       .stageLeft = true,
       .said = "is of a run that did not finish (1 of 3 keywords ended)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(file());
    fs::remove_all(stage);
    if (c.ended != std::vector<int>{-1}) {
      std::string error;
      auto journal = run::Journal::Start(
          file(), {kIdentity.site, kIdentity.keywords, c.staged, "cp949"}, {0, -1, -1}, error);
      ASSERT_TRUE(journal) << error;
      for (int k : c.ended) journal->KeywordEnded(k, 0);
    }
    if (c.stageLeft) fs::create_directories(stage / "2");
    const std::string why = run::UnfinishedRun(files(), stage);
    if (*c.said == '\0') {
      EXPECT_EQ(why, "");
      continue;
    }
    EXPECT_NE(why.find(c.said), std::string::npos) << why;
    EXPECT_NE(why.find("--discard-unfinished"), std::string::npos) << why;
  }

  std::ofstream(file(), std::ios::binary | std::ios::trunc) << "garbage\n";
  const std::string why = run::UnfinishedRun(files(), stage);
  EXPECT_NE(why.find("is not a journal of harvester run"), std::string::npos) << why;
  EXPECT_NE(why.find("--discard-unfinished"), std::string::npos) << why;
}

// The journal goes on at the point the run resumes from: records after it,
// of writes a power cut took back, go; and it is continued by appending,
// whatever else holds it open.
TEST_F(JournalTest, GoingOnCutsTheJournalBackToWhereTheRunTakesUp) {
  auto journal = Start();
  ASSERT_TRUE(journal);
  Write(*journal, 0, 1, 0, "1,x,\r\n");
  journal->Durable(run::OutputLengths{6, -1, -1});
  Write(*journal, 0, 2, 0, "2,y,\r\n");
  journal.reset();
  const run::JournalContents contents = Read();
  std::string error;
  auto more = run::Journal::Continue(file(), contents.durableBytes, error);
  ASSERT_TRUE(more) << error;
  {
    // Another writer of the file (a second run, were it not locked out)
    // never has a record overwritten.
    std::ofstream other(file(), std::ios::binary | std::ios::in | std::ios::out);
    other.seekp(0, std::ios::end);
    other << R"({"k":1,"end":0})"
             "\n";
  }
  more->KeywordEnded(2, 0);
  more.reset();
  const run::JournalContents after = Read();
  EXPECT_EQ(after.keywords[0].rows, (std::map<int, int>{{1, 1}}));
  EXPECT_TRUE(after.keywords[1].ended);
  EXPECT_TRUE(after.keywords[2].ended);
}

// The temporary name a journal is written under is made afresh: a link
// someone left there is not followed.
TEST_F(JournalTest, ATemporaryFileLeftAsALinkIsNotFollowed) {
  const fs::path victim = work.path() / "victim";
  std::ofstream(victim) << "keep me\n";
  fs::create_symlink(victim, file().string() + ".new");
  ASSERT_TRUE(Start());
  EXPECT_EQ(fakes::ReadFile(victim), "keep me\n");
  EXPECT_FALSE(fs::is_symlink(file()));
  EXPECT_FALSE(fs::exists(file().string() + ".new"));
  Read();
}

}  // namespace
