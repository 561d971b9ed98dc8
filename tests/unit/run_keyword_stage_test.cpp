// A parallel run's staged keywords: how a stage's files go into the run's
// (the exports' byte-order mark and header row only once), and where a
// resumed parallel run takes up.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fakes/TempDir.h"
#include "journal/KeywordStage.h"

namespace {

namespace fs = std::filesystem;

const std::string kBom = "\xEF\xBB\xBF";

void Append(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::app) << bytes;
}

class KeywordStageTest : public ::testing::Test {
 protected:
  // Keyword `index`'s stage, new, with the rows it "harvested" written into
  // its files as a run of that keyword would have.
  std::unique_ptr<run::KeywordStage> Staged(int index, const std::string& rows,
                                            const std::string& csvRecords,
                                            const std::string& jsonl) {
    run::KeywordTask task{"k" + std::to_string(index), index, {}, {}};
    std::ostringstream err;
    std::string error;
    auto stage = run::KeywordStage::Open(root(), index, "http://site.test/", task.keyword,
                                         runFiles().exports, false, task, err, error);
    EXPECT_TRUE(stage) << error;
    if (!stage) return nullptr;
    EXPECT_EQ(task.outputs, &stage->outputs());
    const fs::path folder = root() / std::to_string(index);
    Append(folder / "Result.txt", rows);
    if (!csvRecords.empty()) Append(folder / "rows.csv", "keyword,page,field1\r\n" + csvRecords);
    Append(folder / "rows.jsonl", jsonl);
    return stage;
  }
  fs::path root() const { return work.path() / "stage"; }
  run::RunFiles runFiles() const {
    return {work.path() / "Result.txt",
            work.path() / "journal",
            {work.path() / "rows.csv", work.path() / "rows.jsonl"}};
  }

  fakes::ScopedWorkDir work;
};

TEST_F(KeywordStageTest, StagesGoInWholeWithOneByteOrderMarkAndOneHeader) {
  // The run's files as a new run opens them: the CSV holds its mark only.
  Append(runFiles().exports[0], kBom);
  Append(runFiles().exports[1], "");
  auto none = Staged(0, "", "", "");  // a keyword without rows
  auto first = Staged(1, "a,\r\nb,\r\n", "k1,1,a\r\nk1,1,b\r\n", "{\"k\":1}\n");
  auto second = Staged(2, "c,\r\n", "k2,1,c\r\n", "{\"k\":2}\n");
  ASSERT_TRUE(none && first && second);

  for (auto* stage : {none.get(), first.get(), second.get()}) {
    run::OutputLengths after;
    std::string error;
    ASSERT_TRUE(stage->MergeInto(runFiles(), after, error)) << error;
    EXPECT_EQ(after.result, static_cast<std::int64_t>(fs::file_size(runFiles().result)));
    EXPECT_EQ(after.csv, static_cast<std::int64_t>(fs::file_size(runFiles().exports[0])));
    stage->Remove();
  }
  EXPECT_EQ(fakes::ReadFile(runFiles().result), "a,\r\nb,\r\nc,\r\n");
  EXPECT_EQ(fakes::ReadFile(runFiles().exports[0]),
            kBom + "keyword,page,field1\r\nk1,1,a\r\nk1,1,b\r\nk2,1,c\r\n");
  EXPECT_EQ(fakes::ReadFile(runFiles().exports[1]), "{\"k\":1}\n{\"k\":2}\n");
  EXPECT_TRUE(fs::is_empty(root())) << "a stage was left";
}

// The run's files cannot take a keyword (here Result.txt is a folder): the
// merge fails without a byte of it in any of them, as often as it is tried,
// and the stage stays whole for the run that can.
TEST_F(KeywordStageTest, AMergeThatFailsLeavesTheRunsFilesAndTheStageAsTheyWere) {
  Append(runFiles().exports[0], kBom + "keyword,page,field1\r\nk0,1,z\r\n");
  auto stage = Staged(1, "a,\r\n", "k1,1,a\r\n", "{\"k\":1}\n");
  ASSERT_TRUE(stage);
  fs::create_directory(runFiles().result);
  run::OutputLengths after;
  std::string error;
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_FALSE(stage->MergeInto(runFiles(), after, error));
    EXPECT_NE(error.find(runFiles().result.string()), std::string::npos) << error;
    EXPECT_EQ(fakes::ReadFile(runFiles().exports[0]), kBom + "keyword,page,field1\r\nk0,1,z\r\n");
    EXPECT_FALSE(fs::exists(runFiles().exports[1]));
    EXPECT_TRUE(fs::is_directory(runFiles().result));
  }
  // An export that cannot take it: Result.txt, which could, is cut back.
  fs::remove(runFiles().result);
  Append(runFiles().result, "z,\r\n");
  fs::create_directory(runFiles().exports[1]);
  EXPECT_FALSE(stage->MergeInto(runFiles(), after, error));
  EXPECT_EQ(fakes::ReadFile(runFiles().result), "z,\r\n");

  fs::remove(runFiles().exports[1]);
  ASSERT_TRUE(stage->MergeInto(runFiles(), after, error)) << error;
  EXPECT_EQ(fakes::ReadFile(runFiles().result), "z,\r\na,\r\n");
  EXPECT_EQ(fakes::ReadFile(runFiles().exports[0]),
            kBom + "keyword,page,field1\r\nk0,1,z\r\nk1,1,a\r\n");
  EXPECT_EQ(fakes::ReadFile(runFiles().exports[1]), "{\"k\":1}\n");
}

int OpenFiles() {
  return static_cast<int>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// A keyword waiting for its turn holds no file open; taken up again, it goes
// on where its journal says.
TEST_F(KeywordStageTest, AClosedStageHoldsNoFileAndReopensWhereItsJournalSays) {
  const int before = OpenFiles();
  run::KeywordTask task{"k3", 3, {}, {}};
  std::ostringstream err;
  std::string error;
  auto stage = run::KeywordStage::Open(root(), 3, "http://site.test/", task.keyword,
                                       runFiles().exports, false, task, err, error);
  ASSERT_TRUE(stage) << error;
  EXPECT_GT(OpenFiles(), before);
  Append(stage->resultFile(), "a,\r\n");
  stage->outputs().journal->Row(0, 1, 0, "http://site.test/p1", "a,\r\n",
                                run::OutputLengths{4, -1, -1});
  Append(stage->resultFile(), "half");  // written, never recorded
  stage->Close();
  EXPECT_FALSE(stage->open());
  EXPECT_EQ(OpenFiles(), before);
  EXPECT_EQ(stage->outputs().journal, nullptr);

  run::KeywordTask again{"k3", 3, {}, {}};
  ASSERT_TRUE(stage->Reopen(again, err, error)) << error;
  EXPECT_TRUE(stage->open());
  EXPECT_EQ(again.outputs, &stage->outputs());
  EXPECT_NE(stage->outputs().journal, nullptr);
  EXPECT_EQ(again.progress.rows, (std::map<int, int>{{1, 1}}));
  EXPECT_EQ(again.resumeAt, "http://site.test/p1");
  EXPECT_EQ(fakes::ReadFile(stage->resultFile()), "a,\r\n");
  stage->Remove();
  EXPECT_EQ(OpenFiles(), before);
}

// A resumed parallel run goes back to the files as of the last merge: a kill
// in the middle of a merge leaves bytes the journal does not know of. Files
// shorter than the last merge left them lost rows the journal counts as in.
TEST_F(KeywordStageTest, AResumeTakesUpAfterTheLastMerge) {
  const run::JournalIdentity identity{"http://site.test/", {"a", "b", "c"}, true};
  std::string error;
  {
    auto journal =
        run::Journal::Start(runFiles().journal, identity, run::OutputLengths{0, 3, 0}, error);
    ASSERT_TRUE(journal) << error;
    journal->KeywordMerged(0, 0, run::OutputLengths{8, 40, 10}, {.pages = 1, .rows = 2});
    journal->KeywordMerged(1, 5, run::OutputLengths{12, 60, 20},
                           {.pages = 3, .rows = 1, .snapshots = 2});
  }
  Append(runFiles().result, std::string(30, 'x'));  // 12 merged, then a merge cut short
  Append(runFiles().exports[0], std::string(70, 'c'));
  Append(runFiles().exports[1], std::string(20, 'j'));
  auto contents = run::ReadJournal(runFiles().journal, error);
  ASSERT_TRUE(contents) << error;
  EXPECT_EQ(run::JournalMismatch(*contents, identity), "");
  EXPECT_NE(run::JournalMismatch(*contents, {identity.site, identity.keywords, false}), "");

  const auto point = run::FindResumePoint(*contents, runFiles(), error);
  ASSERT_TRUE(point) << error;
  EXPECT_EQ(point->lengths.result, 12);
  EXPECT_EQ(point->lengths.csv, 60);
  EXPECT_EQ(point->lengths.jsonl, 20);
  ASSERT_EQ(point->keywords.size(), 3u);
  EXPECT_TRUE(point->keywords[0].ended);
  EXPECT_TRUE(point->keywords[1].ended);
  EXPECT_EQ(point->keywords[1].exitCode, 5);
  EXPECT_FALSE(point->keywords[2].ended);
  // What each had, for the summary of the resumed run: its rows are not
  // recorded one by one in the run's journal.
  EXPECT_EQ(point->keywords[1].Done(true), (run::KeywordFigures{3, 1, 2}));

  fs::resize_file(runFiles().result, 5);
  EXPECT_FALSE(run::FindResumePoint(*contents, runFiles(), error));
  EXPECT_NE(error.find("Result.txt is 5 bytes long, shorter than the 12 bytes the journal"),
            std::string::npos)
      << error;
}

}  // namespace
