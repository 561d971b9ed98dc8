// The JSON Lines export and the export set: every line parses, every row
// names the snapshot of its own table (also when several are taken in one
// second), rows are on disk once their table is done, and the file kinds are
// checked before a run starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "export/ExportSet.h"
#include "fakes/DeskTest.h"
#include "fakes/TempDir.h"
#include "harvest/SnapshotFile.h"
#include "util/Text.h"

namespace {

// Kept in UTF-8 because that is what the JSON must show: Row() converts it to the code page for a
// cell, while as a keyword it is passed in unconverted.
const std::string kKkotnam = "\xEA\xBD\x83\xEB\x82\xA8";  // UTF-8

// Parses with exceptions turned off, so a broken line comes back as a discarded value and is
// reported with its text. It is still added to the result, which keeps the line count and the
// positions right for the caller.
std::vector<nlohmann::json> ReadLines(const std::filesystem::path& file) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(fakes::ReadFile(file));
  for (std::string line; std::getline(in, line);) {
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << line;
    lines.push_back(j);
  }
  return lines;
}

// The text uses the saved-row form in which every cell ends in a comma: "1,A," is two cells, and
// anything after the last comma would be lost. It goes through text::ToAnsi, so the encoding must
// be chosen before this is called.
SavedRow Row(const std::string& utf8, int table, int page) {
  return SavedRow{text::ToAnsi(utf8), table, page};
}

// The page number is part of the address, so a line that carried another page's address would fail
// the page_url check.
std::string Url(int page) {
  return "http://site.test/zorvik/search.jsp?page=" + std::to_string(page);
}

// 2009-04-04 00:30:05 UTC
const std::tm kTaken = [] {
  std::tm t{};
  // tm_year counts from 1900, so 109 is 2009, and tm_mon counts from 0, so 3 is April. The hour is
  // left at the zero of the initializer.
  t.tm_year = 109;
  t.tm_mon = 3;
  t.tm_mday = 4;
  t.tm_min = 30;
  t.tm_sec = 5;
  return t;
}();

class ExportSetTest : public ::testing::Test {
 protected:
  // The encoding is set through a free function and outlasts a test, so it is chosen again here
  // before any row is converted.
  void SetUp() override { text::SetEncoding(text::Encoding::Cp949); }
  // A picture file whose bytes are its name: its SHA-256 is known.
  std::filesystem::path Picture(const std::string& name) {
    // The name may carry a folder, as in "shots/a.jpg"; a folder that already exists is no error
    // here.
    std::filesystem::create_directories((dir.path() / name).parent_path());
    // The bytes are "abc" whatever the name is, so one digest fits every picture. The temporary
    // stream closes at the end of the statement, so the content is on disk before the path is
    // handed out.
    std::ofstream(dir.path() / name, std::ios::binary) << "abc";
    return dir.path() / name;
  }
  // A fixture object is made anew for each test, so each one starts in its own folder, and the
  // folder outlives the export sets that are local to a test body.
  fakes::ScopedWorkDir dir;
};

TEST_F(ExportSetTest, RowsNameTheSnapshotOfTheirOwnTableAndAreOnDiskWhenItIsTaken) {
  const auto file = dir.path() / "rows.jsonl";
  exports::ExportSet exports;
  std::string error;
  ASSERT_TRUE(exports.Open({file}, error)) << error;

  exports.Row(kKkotnam, 1, Url(1), Row("1," + kKkotnam + " OST,1234 MB,", 3, 1));
  exports.Row(kKkotnam, 1, Url(1), Row("2,B,5 KB,", 3, 1));
  // Held until the table's snapshot: its path is not known yet.
  EXPECT_TRUE(ReadLines(file).empty());
  // Nothing is flushed here: the snapshot alone releases both held rows of table 3, taking the
  // file from no lines to two.
  exports.Snapshot(Picture("shots/a.jpg"), kTaken);
  ASSERT_EQ(ReadLines(file).size(), 2u);

  // A table without a snapshot, ended by a row of the next page.
  exports.Row(kKkotnam, 1, Url(1), Row("3,C,", 4, 1));
  // The change of page and table releases row 3 without a snapshot, and row 4 is now the held one,
  // hence three lines and not four.
  exports.Row("other", 2, Url(2), Row("4,D,", 3, 2));
  ASSERT_EQ(ReadLines(file).size(), 3u);
  // The first snapshot is the held row's table's; the second finds nothing
  // held and so names no row.
  exports.Snapshot(Picture("shots/b.jpg"), kTaken);
  exports.Snapshot(Picture("shots/c.jpg"), kTaken);
  // Comes after a snapshot that found no held row. That picture must not be kept for later, so
  // this row is expected to have a null snapshot.
  exports.Row("other", 3, Url(3), Row("5,E,", 3, 3));
  // Neither a snapshot nor a further row follows row 5, so only the flush can bring it to the
  // file.
  exports.Flush();
  EXPECT_TRUE(exports.failure().empty());

  const auto lines = ReadLines(file);
  ASSERT_EQ(lines.size(), 5u);
  struct Want {
    std::string keyword;
    int page, table;
    std::vector<std::string> fields;
    // A JSON value and not a string, so that one field can hold either a path or null and be
    // compared directly with the parsed line.
    nlohmann::json snapshot;
  };
  const std::string a = (dir.path() / "shots/a.jpg").string();
  const std::string b = (dir.path() / "shots/b.jpg").string();
  const std::vector<Want> want = {
      {kKkotnam, 1, 3, {"1", kKkotnam + " OST", "1234 MB"}, a},
      {kKkotnam, 1, 3, {"2", "B", "5 KB"}, a},
      {kKkotnam, 1, 4, {"3", "C"}, nullptr},
      {"other", 2, 3, {"4", "D"}, b},
      {"other", 3, 3, {"5", "E"}, nullptr},
  };
  // SHA-256 of "abc".
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    // value() returns the given default when a key is missing, so an absent key shows as a
    // mismatch and does not throw.
    EXPECT_EQ(lines[i].value("keyword", ""), want[i].keyword);
    EXPECT_EQ(lines[i].value("page", 0), want[i].page);
    EXPECT_EQ(lines[i].value("page_url", ""), Url(want[i].page));
    EXPECT_EQ(lines[i].value("table", 0), want[i].table);
    EXPECT_EQ(lines[i].value("fields", std::vector<std::string>{}), want[i].fields);
    EXPECT_EQ(lines[i]["snapshot"], want[i].snapshot);
    if (want[i].snapshot.is_null()) {
      EXPECT_TRUE(lines[i]["snapshot_taken"].is_null());
      EXPECT_TRUE(lines[i]["snapshot_sha256"].is_null());
    } else {
      // This is kTaken written out as UTC: 1900 + 109, month 3 + 1, and the time 00:30:05.
      EXPECT_EQ(lines[i]["snapshot_taken"], "2009-04-04T00:30:05Z");
      EXPECT_EQ(lines[i]["snapshot_sha256"], abc);
    }
  }
}

TEST_F(ExportSetTest, BothFilesGetEveryRowAndACellTheCodePageCannotMapStillParses) {
  const auto csv = dir.path() / "rows.CSV";
  const auto jsonl = dir.path() / "rows.jsonl";
  exports::ExportSet exports;
  std::string error;
  // The files are told apart by extension, in either order and in either case: here the JSON Lines
  // file comes first and the other ends in ".CSV".
  ASSERT_TRUE(exports.Open({jsonl, csv}, error)) << error;
  // The cell holds its own quotes. In the CSV each is doubled and the whole is quoted, giving
  // """q"""; the parsed JSON must give back "q" with one quote on each side.
  exports.Row(kKkotnam, 1, Url(1), Row("1,\"q\",", 1, 1));
  // A lone lead byte of the code page: not text in any encoding.
  exports.Row(kKkotnam, 1, Url(1), SavedRow{"2,\xB2,", 1, 1});
  exports.Flush();

  const std::string csvText = fakes::ReadFile(csv);
  // rfind with position 0 tests for a prefix. The comparison stops after the first row, so the
  // form the unmappable cell takes in the CSV is left open.
  EXPECT_EQ(csvText.rfind("\xEF\xBB\xBF"
                          "keyword,page,field1,field2\r\n" +
                              kKkotnam + ",1,1,\"\"\"q\"\"\"\r\n",
                          0),
            0u)
      << csvText;
  const auto lines = ReadLines(jsonl);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["fields"][1], "\"q\"");
  // Only the first cell is compared; that the line with the stray byte parses at all was already
  // checked by ReadLines.
  EXPECT_EQ(lines[1]["fields"][0], "2");
}

// A harvest whose clock stands still takes every picture in the same second.
struct SameSecondCase {
  const char* why;
  std::vector<std::string> before;  // in the keyword's folder from an earlier run
  std::vector<std::string> taken;   // the names of tables 1, 2 and 3's pictures
};

// GoogleTest finds this by argument lookup; without it a failing case would be shown as the raw
// bytes of the struct.
void PrintTo(const SameSecondCase& c, std::ostream* os) {
  *os << c.why;
}

// Split from the parameterized class so that the failed-capture test, which has no parameter, can
// use the same desk through TEST_F.
class PicturesOfOneSecondBase : public fakes::DeskTest {};
class PicturesOfOneSecond : public PicturesOfOneSecondBase,
                            public ::testing::WithParamInterface<SameSecondCase> {};

TEST_P(PicturesOfOneSecond, EachTableKeepsItsOwnFileAndItsRowsNameIt) {
  const SameSecondCase& c = GetParam();
  const auto folder = workDir.path() / "kw";
  std::filesystem::create_directory(folder);
  // Each earlier file holds its own name, so an overwritten or swapped one is noticed when the
  // contents are read back.
  for (const auto& name : c.before) std::ofstream(folder / name) << "earlier " << name;

  desk.keyword.text = "kw";
  // The first cell of each row is its table's number, which later ties a line of the export to the
  // table it came from.
  main->AddTable().Row({"1", "A"});
  main->AddTable().Row({"2", "B"});
  main->AddTable().Row({"3", "C"});
  exports::ExportSet exports;
  std::string error;
  ASSERT_TRUE(exports.Open({workDir.path() / "rows.jsonl"}, error)) << error;
  // The callbacks join the form to the export set and must be in place before the click that
  // saves. They capture by reference, so the set has to live until the saving is over.
  desk.form->OnRowSaved = [&](const SavedRow& row) { exports.Row("kw", row.page, "", row); };
  desk.form->OnSnapshotSaved = [&](const std::filesystem::path& file, const std::tm& taken) {
    exports.Snapshot(file, taken);
  };
  Complete("http://site.test/zorvik/search.jsp");
  desk.form->btnResultSaveClick();
  exports.Flush();

  // The whole folder is compared, so a missing file and an extra one both fail. In the second case
  // that is 2 earlier and 3 new names, 5 in all.
  std::vector<std::string> expected = c.before;
  expected.insert(expected.end(), c.taken.begin(), c.taken.end());
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> onDisk;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    onDisk.push_back(e.path().filename());
  // A directory iterator gives entries in no specified order, so both lists are sorted before they
  // are compared.
  std::sort(onDisk.begin(), onDisk.end());
  EXPECT_EQ(onDisk, expected);
  EXPECT_EQ(desk.form->stats().snapshots, 3);
  for (const auto& name : c.before)
    EXPECT_EQ(fakes::ReadFile(folder / name), "earlier " + name) << name;

  const auto lines = ReadLines(workDir.path() / "rows.jsonl");
  ASSERT_EQ(lines.size(), 3u);
  for (int table = 1; table <= 3; ++table) {
    SCOPED_TRACE(table);
    // Tables count from 1, while the lines and the expected names count from 0.
    const auto& line = lines[table - 1];
    EXPECT_EQ(line.value("fields", std::vector<std::string>{}).at(0), std::to_string(table));
    const std::filesystem::path named = folder / c.taken[table - 1];
    EXPECT_EQ(line["snapshot"], named.string());
    // The file holds this table's capture: the same bytes as that capture
    // written on its own.
    const std::string alone = std::to_string(table) + ".jpg";
    // Written to a separate folder under a plain name, to serve as the reference for this table's
    // picture.
    SaveJpeg(workDir.path() / "alone", alone,
             fakes::FakeWebBrowser::CaptureNumber(table, 530, 634));
    // Compared inside EXPECT_TRUE so that a failure does not print two whole binary pictures.
    EXPECT_TRUE(fakes::ReadFile(named) == fakes::ReadFile(workDir.path() / "alone" / alone))
        << named << " does not hold table " << table << "'s picture";
  }
}

// The first free name is the bare time, then _2, _3 and so on. With the bare name and _2 already
// taken, the three new pictures get _3, _4 and _5.
INSTANTIATE_TEST_SUITE_P(
    Snapshots, PicturesOfOneSecond,
    ::testing::Values(
        SameSecondCase{"empty_folder",
                       {},
                       {"20090404000000.jpg", "20090404000000_2.jpg", "20090404000000_3.jpg"}},
        SameSecondCase{"an_earlier_runs_pictures_stay",
                       {"20090404000000.jpg", "20090404000000_2.jpg"},
                       {"20090404000000_3.jpg", "20090404000000_4.jpg", "20090404000000_5.jpg"}}),
    [](const auto& info) { return std::string(info.param.why); });

// The browser gives no picture of table 2: a blank file is written all the
// same, but only after the rows were told they have none, and they name
// none.
TEST_F(PicturesOfOneSecondBase, ACaptureThatFailsNamesNoPictureAndSaysWhy) {
  const auto folder = workDir.path() / "kw";
  desk.keyword.text = "kw";
  desk.browser.failCapture = 2;
  main->AddTable().Row({"1", "A"});
  // The failing table has two rows, so the test also shows that the failure reaches every held row
  // and not just the last.
  main->AddTable().Row({"2", "B"}).Row({"3", "C"});
  main->AddTable().Row({"4", "D"});
  exports::ExportSet exports;
  std::string error;
  ASSERT_TRUE(exports.Open({workDir.path() / "rows.jsonl"}, error)) << error;
  desk.form->OnRowSaved = [&](const SavedRow& row) { exports.Row("kw", row.page, "", row); };
  std::vector<std::filesystem::path> saved;
  desk.form->OnSnapshotSaved = [&](const std::filesystem::path& file, const std::tm& taken) {
    saved.push_back(file);
    exports.Snapshot(file, taken);
  };
  std::vector<std::string> failures;
  std::size_t filesAtFailure = 0;
  desk.form->OnSnapshotFailed = [&](const std::string& why) {
    failures.push_back(why);
    // Counts the folder's entries at the moment of the callback. Only table 1's picture may exist
    // then; a count of 2 would mean the blank file came first.
    filesAtFailure = static_cast<std::size_t>(std::distance(
        std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
    exports.SnapshotFailed(why);
  };
  Complete("http://site.test/zorvik/search.jsp");
  desk.form->btnResultSaveClick();
  exports.Flush();

  EXPECT_EQ(failures, std::vector<std::string>{"the browser gave no picture of the page"});
  EXPECT_EQ(filesAtFailure, 1u) << "the blank picture was written before the failure was told";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                          std::filesystem::directory_iterator()),
            3)
      << "the blank picture is written all the same";
  // The blank file is not announced as a saved snapshot, so two are reported although the folder
  // holds three files.
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(desk.form->stats().snapshots, 2);
  EXPECT_EQ(desk.form->stats().capturesFailed, 1);
  const auto lines = ReadLines(workDir.path() / "rows.jsonl");
  ASSERT_EQ(lines.size(), 4u);
  // One entry for each row, not for each table: the two nulls are the two rows of table 2, and
  // saved[1] is table 3's picture.
  const std::vector<nlohmann::json> pictures = {saved[0].string(), nullptr, nullptr,
                                                saved[1].string()};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i]["snapshot"], pictures[i]);
    if (pictures[i].is_null()) {
      EXPECT_EQ(lines[i]["snapshot_error"], "the browser gave no picture of the page");
      EXPECT_TRUE(lines[i]["snapshot_sha256"].is_null());
      EXPECT_TRUE(lines[i]["snapshot_taken"].is_null());
    } else {
      EXPECT_TRUE(lines[i]["snapshot_error"].is_null());
    }
  }
}

struct FilesCase {
  const char* why;
  std::vector<std::filesystem::path> files;
  bool accepted;
};

class ExportFiles : public ::testing::TestWithParam<FilesCase> {};

TEST_P(ExportFiles, AreOneOfEachKindAtMost) {
  const auto& c = GetParam();
  // An empty message means the list is accepted. The cases rest on the names alone, since none of
  // these files is created.
  const std::string error = exports::CheckExportFiles(c.files);
  EXPECT_EQ(error.empty(), c.accepted) << error;
}

// The kind comes from the extension without regard to case. A file named just "csv" has no
// extension and is refused, and naming one JSON Lines file twice counts as two.
INSTANTIATE_TEST_SUITE_P(
    Lists, ExportFiles,
    ::testing::Values(FilesCase{"none", {}, true}, FilesCase{"csv", {"a.csv"}, true},
                      FilesCase{"upper_case", {"A.CSV", "b.JsonL"}, true},
                      FilesCase{"one_of_each", {"out/a.csv", "out/a.jsonl"}, true},
                      FilesCase{"two_csv", {"a.csv", "b.csv"}, false},
                      FilesCase{"two_jsonl", {"a.jsonl", "a.jsonl"}, false},
                      FilesCase{"json_is_not_jsonl", {"a.json"}, false},
                      FilesCase{"no_extension", {"csv"}, false}),
    [](const auto& info) { return std::string(info.param.why); });

TEST_F(ExportSetTest, AFileThatCannotBeCreatedFailsTheOpen) {
  exports::ExportSet exports;
  std::string error;
  // The parent folder does not exist, so the file cannot be created; the message has to name the
  // file that failed.
  EXPECT_FALSE(exports.Open({dir.path() / "no-such-folder" / "x.jsonl"}, error));
  EXPECT_NE(error.find("x.jsonl"), std::string::npos) << error;
}

}  // namespace

namespace {

// A resumed run goes on with the lines a killed one wrote, cut back to what
// the journal recorded as whole.
TEST_F(ExportSetTest, JsonLinesContinueACutBackFile) {
  const auto file = dir.path() / "rows.jsonl";
  std::string error;
  std::int64_t whole = 0;
  {
    exports::ExportSet exports;
    ASSERT_TRUE(exports.Open({file}, error)) << error;
    exports.Row("kw", 1, Url(1), Row("1,A,", 1, 1));
    exports.Flush();
    // Taken after the flush, so it covers row 1 in full and ends just before the line of row 2.
    whole = exports.jsonlLength();
    exports.Row("kw", 1, Url(1), Row("2,B,", 2, 1));  // written, never recorded
    exports.Flush();
    ASSERT_EQ(ReadLines(file).size(), 2u);
  }
  exports::ExportSet exports;
  // The first set went out of scope above, so the file is no longer open there. The JSON Lines
  // length is the last number; -1 stands in the CSV's place, as no CSV is among the files.
  ASSERT_TRUE(exports.Continue({file}, -1, whole, error)) << error;
  exports.Row("kw", 1, Url(1), Row("2,B,", 2, 1));
  exports.Flush();
  const auto lines = ReadLines(file);
  // If the file were not cut back, the old line of row 2 would stay and there would be three
  // lines.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["fields"][0], "1");
  EXPECT_EQ(lines[1]["fields"][0], "2");
  // The length counts the kept part as well as what was added, so it can again serve as the point
  // to cut back to.
  EXPECT_EQ(exports.jsonlLength(), static_cast<std::int64_t>(fakes::ReadFile(file).size()));
}

}  // namespace
