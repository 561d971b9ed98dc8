// A run killed outright (as a power cut or an OOM kill would end it) at many
// points of a two-keyword batch, then resumed with --resume: "Result.txt" and
// the CSV export end byte for byte as an unbroken run's, and no picture is
// taken twice. A journal of another run, or one that the files beside it do
// not bear out, is refused; a picture is taken up only when it is the one
// the killed run wrote.
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <tuple>

#include "HarvesterRunFixture.h"
#include "export/JsonlExport.h"

namespace {

using namespace harvester_e2e;
using namespace std::chrono_literals;

const std::string kHaeundae = "\xED\x95\xB4\xEC\x9A\xB4\xEB\x8C\x80";  // 해운대

struct KillPoint {
  const char* name;
  const char* failpoint;  // HARVESTER_FAILPOINT of the run that is killed
  site::SiteFaults faults;
  friend void PrintTo(const KillPoint& c, std::ostream* os) { *os << c.name; }
};

class ResumeTest : public HarvesterRunTest {
 protected:
  std::vector<std::string> Batch(const std::string& siteUrl,
                                 std::vector<std::string> extra = {}) const {
    extra.insert(extra.begin(), {"--keyword", kHaeundae, "--export", "rows.csv"});
    return Argv(siteUrl, kKeyword, extra);
  }

  // What an unbroken run writes: the rows of both keywords, and the CSV with
  // each row after its keyword and page (ten rows on the first page, twenty
  // on every page after it, as the harvest asks).
  std::string ExpectedRows() const { return ExpectedResult(kKeyword) + ExpectedResult(kHaeundae); }
  std::string ExpectedCsv() const {
    std::string csv = "\xEF\xBB\xBF";
    bool header = true;
    for (const std::string& keyword : {kKeyword, kHaeundae}) {
      int n = 0;
      for (const auto& item : site->catalogue().Search(keyword)) {
        std::string line = site::Catalogue::ExpectedResultLine(item);
        line.pop_back();  // the last cell's comma
        if (header) {
          const auto fields = std::count(line.begin(), line.end(), ',') + 1;
          csv += "keyword,page";
          for (int i = 1; i <= fields; ++i) csv += ",field" + std::to_string(i);
          csv += "\r\n";
          header = false;
        }
        const int page = n < 10 ? 1 : 2 + (n - 10) / 20;
        csv += keyword + "," + std::to_string(page) + "," + line + "\r\n";
        n++;
      }
    }
    return csv;
  }
  int Pictures() const {
    int n = 0;
    for (const auto& e : fs::recursive_directory_iterator(work.path() / "shots"))
      n += e.path().extension() == ".jpg";
    return n;
  }
};

class KillPointTest : public ResumeTest, public ::testing::WithParamInterface<KillPoint> {};

TEST_P(KillPointTest, ResumingEndsAsAnUnbrokenRun) {
  const KillPoint& c = GetParam();
  const auto served = StartSite(c.faults);
  extraEnv["HARVESTER_FAILPOINT"] = c.failpoint;
  const auto killed = Run(Batch(served->rootUrl()));
  ASSERT_FALSE(killed.timedOut) << killed.err;
  ASSERT_EQ(killed.exitCode, -1) << "the run was not killed at " << c.failpoint << ":\n"
                                 << killed.err;
  const std::string rowsBefore = fakes::ReadFile(runDir / "Result.txt");
  // Its browser dies with it, a moment later; its profile stays behind for
  // the next run to sweep.
  ASSERT_TRUE(KilledRunIsGone());

  extraEnv.erase("HARVESTER_FAILPOINT");
  const auto resumed = Run(Batch(served->rootUrl(), {"--resume", "--summary", "s.json"}));
  ASSERT_FALSE(resumed.timedOut) << resumed.err;
  EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
  // Each keyword counts all it has, the part of the run before included.
  const auto summary = nlohmann::json::parse(fakes::ReadFile(runDir / "s.json"), nullptr, false);
  ASSERT_TRUE(summary.is_object()) << resumed.err;
  int before = 0;
  for (const auto& [i, keyword, pages] : {std::tuple{0, kKeyword, 3}, {1, kHaeundae, 1}}) {
    const auto& k = summary["keywords"][i];
    SCOPED_TRACE(k.dump());
    EXPECT_EQ(k["rows"], ExpectedLines(keyword).size());
    EXPECT_EQ(k["pages"], pages);
    EXPECT_EQ(k["snapshots"], pages);
    before += k.value("rows_before", 0);
  }
  EXPECT_EQ(summary["totals"]["rows_before"], before);
  EXPECT_EQ(before + summary["totals"].value("rows", 0),
            static_cast<int>(ExpectedLines(kKeyword).size() + ExpectedLines(kHaeundae).size()));

  EXPECT_EQ(fakes::ReadFile(runDir / "Result.txt"), ExpectedRows())
      << "killed with " << rowsBefore.size() << " bytes written; resumed:\n"
      << resumed.err;
  EXPECT_EQ(fakes::ReadFile(runDir / "rows.csv"), ExpectedCsv()) << resumed.err;
  // One picture per table with rows: three pages of 꽃남, one of 해운대.
  EXPECT_EQ(Pictures(), 4) << resumed.err;
  ExpectNothingLeftBehind(resumed);
}

INSTANTIATE_TEST_SUITE_P(
    Batch, KillPointTest,
    ::testing::Values(KillPoint{"DuringAPageLoad", "page-loading:6", {}},
                      KillPoint{"BetweenARowAndItsRecord", "row-appended:5", {}},
                      KillPoint{"BetweenTwoRows", "row-journaled:5", {}},
                      KillPoint{"AfterAPagesLastRowBeforeItsPicture", "row-journaled:10", {}},
                      KillPoint{"DuringAPicture", "picture-taken:1", {}},
                      KillPoint{"BetweenTheFirstRowOfAPageAndItsRecord", "row-appended:11", {}},
                      KillPoint{"AtTheEndOfTheSecondPage", "row-journaled:30", {}},
                      KillPoint{"DuringTheLastPictureOfAKeyword", "picture-taken:3", {}},
                      KillPoint{"BetweenTwoKeywords", "keyword-ended:1", {}},
                      KillPoint{"InTheSecondKeyword", "row-appended:55", {}},
                      KillPoint{"BeforeTheLastKeywordEnded", "row-journaled:59", {}},
                      KillPoint{"AfterEveryKeywordEnded", "keyword-ended:2", {}},
                      // The site ends each session after two result pages.
                      KillPoint{"DuringANewLogin", "new-login:1", {.sessionPages = 2}}),
    [](const auto& info) { return std::string(info.param.name); });

// A journal is another run's when its site or its keywords differ: resuming
// it would cut back and continue the wrong file.
TEST_F(ResumeTest, AJournalOfAnotherRunIsRefused) {
  const auto first = Run(Batch(site->rootUrl(), {"--max-pages", "1"}));
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const std::string rows = fakes::ReadFile(runDir / "Result.txt");
  const struct {
    const char* name;
    std::vector<std::string> argv;
    const char* said;
  } cases[] = {
      {"other keywords", Argv(site->rootUrl(), kHaeundae, {"--resume"}),
       "cannot resume: the journal is of a run of other keywords"},
      {"another site", Batch("http://127.0.0.1:9/", {"--resume"}),
       "cannot resume: the journal is of a run on "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = Run(c.argv);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(CountLinesStartingWith(r.err, "harvester:"), 1) << r.err;
    EXPECT_EQ(fakes::ReadFile(runDir / "Result.txt"), rows) << "Result.txt was touched";
    ExpectNothingLeftBehind(r);
  }
}

// What a killed run left, with one fault each: --resume refuses it before
// anything is touched, naming the file and what is wrong, instead of going
// on with rows lost or written twice. Each check comes before the first cut:
// the half row, the half CSV line and the torn journal line the kill left,
// which a resume that goes on cuts away, are all still there.
TEST_F(ResumeTest, WhatTheFilesDoNotBearOutIsRefusedBeforeAnythingIsTouched) {
  extraEnv["HARVESTER_FAILPOINT"] = "row-journaled:30";  // the second page's last row
  const auto killed = Run(Batch(site->rootUrl()));
  extraEnv.erase("HARVESTER_FAILPOINT");
  ASSERT_FALSE(killed.timedOut) << killed.err;
  ASSERT_EQ(killed.exitCode, -1) << killed.err;
  ASSERT_TRUE(KilledRunIsGone());
  const std::vector<std::string> names = {"Result.txt", "rows.csv", "Result.txt.journal"};
  std::map<std::string, std::string> left;
  for (const auto& name : names) left[name] = fakes::ReadFile(runDir / name);
  // As a kill in the middle of the next writes leaves them.
  left["Result.txt"] += "31,half a row";
  left["rows.csv"] += kKeyword + ",3,31,half";
  left["Result.txt.journal"] += "{\"k\":0,\"p\":3,\"r\":";
  const auto journalWith = [&](int line, const std::function<std::string(std::string)>& change) {
    std::string journal = left["Result.txt.journal"];
    std::size_t start = 0;
    for (int n = 1; n < line; ++n) start = journal.find('\n', start) + 1;
    const std::size_t end = journal.find('\n', start);
    return journal.substr(0, start) + change(journal.substr(start, end - start)) +
           journal.substr(end);
  };
  const struct {
    const char* name;
    std::function<void()> damage;
    std::vector<std::string> extra;
    std::string said;
  } cases[] = {
      {"Result.txt deleted",
       [&] { fs::remove(runDir / "Result.txt"); },
       {},
       "cannot resume: Result.txt is missing, though the journal Result.txt.journal recorded "},
      {"Result.txt cut short",
       [&] { fs::resize_file(runDir / "Result.txt", 100); },
       {},
       "cannot resume: Result.txt is 100 bytes long, shorter than the "},
      {"the CSV deleted",
       [&] { fs::remove(runDir / "rows.csv"); },
       {},
       "cannot resume: rows.csv is missing, though the journal Result.txt.journal recorded "},
      {"the journal cut to its header",
       [&] {
         const std::string& journal = left["Result.txt.journal"];
         std::ofstream(runDir / "Result.txt.journal", std::ios::trunc)
             << journal.substr(0, journal.find('\n') + 1);
       },
       {},
       "cannot resume: the journal Result.txt.journal ends after its header"},
      {"a line of garbage in the journal",
       [&] {
         std::ofstream(runDir / "Result.txt.journal", std::ios::trunc)
             << journalWith(5, [](std::string) { return "garbage"; });
       },
       {},
       "cannot resume: the journal Result.txt.journal is damaged at line 5: it is not JSON"},
      {"a value of the wrong type in the journal",
       [&] {
         std::ofstream(runDir / "Result.txt.journal", std::ios::trunc)
             << journalWith(3, [](std::string line) {
                  return line.replace(line.find("\"p\":1"), 5, "\"p\":\"1\"");
                });
       },
       {},
       "is damaged at line 3: \"p\" is not a whole number"},
      {"another encoding",
       [] {},
       {"--encoding", "utf-8"},
       "cannot resume: the journal is of a run that wrote Result.txt in cp949; resume it with "
       "--encoding cp949"},
      {"the journal a symbolic link",
       [&] {
         fs::rename(runDir / "Result.txt.journal", runDir / "elsewhere");
         fs::create_symlink("elsewhere", runDir / "Result.txt.journal");
       },
       {},
       "cannot resume: the journal Result.txt.journal is a symbolic link"},
      {"the journal not a file",
       [&] {
         fs::remove(runDir / "Result.txt.journal");
         fs::create_directory(runDir / "Result.txt.journal");
       },
       {},
       "cannot resume: the journal Result.txt.journal "},
      {"an export added that cannot be written",
       [&] { fs::create_directory(runDir / "rows.jsonl"); },
       {"--export", "rows.jsonl"},
       "cannot resume: the export file rows.jsonl cannot be written (Is a directory)"},
  };
  // Whatever stands under each name, read as the run reads it: a link as
  // what it leads to.
  const auto bytes = [&](const std::string& name) {
    const fs::path file = runDir / name;
    return fs::is_directory(file) ? std::string("<folder>")
           : fs::exists(file)     ? fakes::ReadFile(file)
                                  : std::string("<none>");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : names) {
      fs::remove_all(runDir / name);
      std::ofstream(runDir / name, std::ios::binary) << left[name];
    }
    fs::remove(runDir / "elsewhere");
    fs::remove_all(runDir / "rows.jsonl");
    c.damage();
    std::map<std::string, std::string> damaged;
    for (const auto& name : names) damaged[name] = bytes(name);
    const std::string jsonl = bytes("rows.jsonl");
    const bool linked = fs::is_symlink(runDir / "Result.txt.journal");
    const std::size_t requested = site->AccessLog().size();
    std::vector<std::string> extra = c.extra;
    extra.push_back("--resume");
    const auto r = Run(Batch(site->rootUrl(), extra));
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("harvester: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(CountLinesStartingWith(r.err, "harvester:"), 1) << r.err;
    for (const auto& name : names) {
      EXPECT_EQ(bytes(name), damaged[name]) << name << " was touched";
    }
    EXPECT_EQ(bytes("rows.jsonl"), jsonl) << "rows.jsonl was touched";
    EXPECT_EQ(fs::is_symlink(runDir / "Result.txt.journal"), linked);
    EXPECT_EQ(site->AccessLog().size(), requested) << "the refused run reached the site";
    // The killed run's profile stays for a run that starts a browser to sweep.
    EXPECT_EQ(r.err.find(options.password), std::string::npos);
  }
}

// A parallel run killed with both keywords in their stages: a resume that
// one stage refuses leaves every file as it was, the run's and the other
// stage's (with the half row and the torn record the kill left in it, which a
// resume that goes on cuts away) as much as the refused one's.
TEST_F(ResumeTest, AParallelRunRefusedLeavesItsFilesAndEveryStageAsTheyWere) {
  extraEnv["HARVESTER_FAILPOINT"] = "row-journaled:15";
  const auto killed = Run(Batch(site->rootUrl(), {"--jobs", "2"}));
  extraEnv.erase("HARVESTER_FAILPOINT");
  ASSERT_FALSE(killed.timedOut) << killed.err;
  ASSERT_EQ(killed.exitCode, -1) << killed.err;
  ASSERT_TRUE(KilledRunIsGone());
  const fs::path first = runDir / "Result.txt.stage" / "0";
  const fs::path second = runDir / "Result.txt.stage" / "1";
  ASSERT_TRUE(fs::is_regular_file(first / "Result.txt.journal")) << killed.err;
  ASSERT_TRUE(fs::is_regular_file(second / "Result.txt.journal")) << killed.err;
  std::ofstream(first / "Result.txt", std::ios::binary | std::ios::app) << "99,half a row";
  std::ofstream(first / "Result.txt.journal", std::ios::binary | std::ios::app) << "{\"k\":0,";

  // Every file of the run's folder but the pictures and the browser's, by
  // its path: its bytes, or where a link leads.
  const auto files = [&] {
    std::map<std::string, std::string> all;
    for (auto it = fs::recursive_directory_iterator(runDir);
         it != fs::recursive_directory_iterator(); ++it) {
      const std::string name = fs::relative(it->path(), runDir).string();
      if (name == "shots" || name == "tmp") {
        it.disable_recursion_pending();
      } else if (it->is_symlink()) {
        all[name] = "-> " + fs::read_symlink(it->path()).string();
      } else if (it->is_regular_file()) {
        all[name] = fakes::ReadFile(it->path());
      }
    }
    return all;
  };
  const std::map<std::string, std::string> left = files();
  const struct {
    const char* name;
    std::function<void()> damage;
    std::string said;
  } cases[] = {
      {"a line of garbage in the second stage's journal",
       [&] {
         std::ofstream(second / "Result.txt.journal", std::ios::binary | std::ios::app)
             << "garbage\n";
       },
       "cannot resume: the journal Result.txt.stage/1/Result.txt.journal is damaged at line "},
      {"the second stage's journal a symbolic link",
       [&] {
         fs::rename(second / "Result.txt.journal", second / "elsewhere");
         fs::create_symlink("elsewhere", second / "Result.txt.journal");
       },
       "cannot resume: the journal Result.txt.stage/1/Result.txt.journal is a symbolic link"},
      {"the run's journal a symbolic link",
       [&] {
         fs::rename(runDir / "Result.txt.journal", runDir / "elsewhere");
         fs::create_symlink("elsewhere", runDir / "Result.txt.journal");
       },
       "cannot resume: the journal Result.txt.journal is a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, bytes] : files()) {
      if (!left.count(name)) fs::remove(runDir / name);
    }
    for (const auto& [name, bytes] : left) {
      fs::remove(runDir / name);
      std::ofstream(runDir / name, std::ios::binary) << bytes;
    }
    c.damage();
    const std::map<std::string, std::string> damaged = files();
    const auto r = Run(Batch(site->rootUrl(), {"--jobs", "2", "--resume"}));
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(CountLinesStartingWith(r.err, "harvester:"), 1) << r.err;
    EXPECT_EQ(files(), damaged) << "a file was touched";
  }
}

enum class PictureLeft { kAsWritten, kReplacedByAnother, kRewritten };

struct PictureCase {
  const char* name;
  PictureLeft left;
  friend void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }
};

class PictureAdoptionTest : public ResumeTest, public ::testing::WithParamInterface<PictureCase> {
 protected:
  // The pictures the JSON Lines rows of 꽃남's first page name.
  std::set<std::string> FirstPagePictures() const {
    std::set<std::string> named;
    std::istringstream lines(fakes::ReadFile(runDir / "rows.jsonl"));
    for (std::string line; std::getline(lines, line);) {
      const auto row = nlohmann::json::parse(line);
      if (row["keyword"] == kKeyword && row["page"] == 1 && row["snapshot"].is_string()) {
        named.insert(row["snapshot"].get<std::string>());
        // Each row's picture is the file it names, as it stands.
        std::tm any{};
        EXPECT_EQ(row["snapshot_sha256"],
                  exports::DescribePicture(row["snapshot"].get<std::string>(), any).sha256);
      }
    }
    return named;
  }
};

// Killed after the first picture was written and before it was in the
// exports: the resumed run takes that picture up when it still holds the
// bytes written, and takes a new one when it does not; a file that merely
// came into the folder since is never taken for it.
TEST_P(PictureAdoptionTest, TakesUpOnlyThePictureTheKilledRunWrote) {
  extraEnv["HARVESTER_FAILPOINT"] = "picture-taken:1";
  const auto killed = Run(Batch(site->rootUrl()));
  extraEnv.erase("HARVESTER_FAILPOINT");
  ASSERT_FALSE(killed.timedOut) << killed.err;
  ASSERT_EQ(killed.exitCode, -1) << killed.err;
  ASSERT_TRUE(KilledRunIsGone());
  const fs::path folder = work.path() / "shots" / kKeyword;
  std::vector<fs::path> pictures;
  for (const auto& e : fs::directory_iterator(folder)) pictures.push_back(e.path());
  ASSERT_EQ(pictures.size(), 1u);
  const fs::path written = pictures[0];
  const fs::path another = folder / "29991231235959.jpg";
  switch (GetParam().left) {
    case PictureLeft::kAsWritten:
      break;
    case PictureLeft::kReplacedByAnother:
      fs::remove(written);
      std::ofstream(another, std::ios::binary) << "a picture of something else";
      break;
    case PictureLeft::kRewritten:
      std::ofstream(written, std::ios::binary | std::ios::trunc) << "not what was written";
      break;
  }

  const auto resumed = Run(Batch(site->rootUrl(), {"--export", "rows.jsonl", "--resume"}));
  ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
  EXPECT_EQ(fakes::ReadFile(runDir / "Result.txt"), ExpectedRows());
  const std::set<std::string> named = FirstPagePictures();
  ASSERT_EQ(named.size(), 1u) << resumed.err;
  if (GetParam().left == PictureLeft::kAsWritten) {
    EXPECT_EQ(*named.begin(), written.string());
    EXPECT_EQ(Pictures(), 4);
  } else {
    // A new picture, holding the bytes its rows name (checked above). Where
    // the killed run's file was removed, the new one may take its name again
    // when it is taken within the same second.
    if (GetParam().left == PictureLeft::kRewritten) {
      EXPECT_NE(*named.begin(), written.string());
    }
    EXPECT_NE(*named.begin(), another.string());
    EXPECT_TRUE(fs::is_regular_file(*named.begin())) << *named.begin();
  }
  EXPECT_EQ(fs::exists(another), GetParam().left == PictureLeft::kReplacedByAnother);
  ExpectNothingLeftBehind(resumed);
}

INSTANTIATE_TEST_SUITE_P(Resume, PictureAdoptionTest,
                         ::testing::Values(PictureCase{"AsWritten", PictureLeft::kAsWritten},
                                           PictureCase{"ReplacedByAnother",
                                                       PictureLeft::kReplacedByAnother},
                                           PictureCase{"Rewritten", PictureLeft::kRewritten}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
