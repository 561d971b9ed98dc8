// The report's page: text from the site shown as text, never as markup, each
// piece in a bidirectional isolate of its own; a policy under which no
// script runs; new rows first and marked, the others folded; each page's
// picture embedded once beside its rows, as a thumbnail that opens the whole
// picture; a picture whose file changed, went, or is no file to read said so;
// headings that say what each column holds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "browser/cdp/Base64.h"
#include "fakes/TempDir.h"
#include "harvest/SnapshotFile.h"
#include "report/Columns.h"
#include "report/Html.h"
#include "report/HtmlReport.h"
#include "report/Pictures.h"
#include "report/Thumbnail.h"
#include "util/Sha256.h"

namespace {

namespace fs = std::filesystem;
using report::Html;

TEST(ReportHtml, TextFromElsewhereNeverBecomesMarkup) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {.text = "<script>alert(1)</script>", .shown = "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {.text = "<img src=x onerror=\"alert(1)\">",
       .shown = "&lt;img src=x onerror=&quot;alert(1)&quot;&gt;"},
      {.text = "\" onmouseover='x' a=\"", .shown = "&quot; onmouseover=&#39;x&#39; a=&quot;"},
      {.text = "Tom &amp; Jerry & co", .shown = "Tom &amp;amp; Jerry &amp; co"},
      {.text = "꽃남 OST\tVol.1", .shown = "꽃남 OST\tVol.1"},
      // Direction controls stay; a pop that closes no isolate of the text
      // would close the report's, and does not.
      {.text = "\u2067abc\u2069\u202Edef", .shown = "\u2067abc\u2069\u202Edef"},
      {.text = "abc\u2069\u202Edef", .shown = "abc\uFFFD\u202Edef"},
      // Malformed UTF-8, an overlong "<", a surrogate, NUL and other controls.
      {.text = "a\xFF"
               "b\xC0\xBC"
               "c\xED\xA0\x80"
               "d",
       .shown = "a\uFFFDb\uFFFD\uFFFDc\uFFFD\uFFFD\uFFFDd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Html::Text(c.text).markup(), c.shown);
  }
  EXPECT_EQ(Html::Text(std::string_view("x\0y\x1B", 4)).markup(), "x\uFFFDy\uFFFD");
  EXPECT_EQ(Html::Isolated("<b>\u202E").markup(), "<bdi>&lt;b&gt;\u202E</bdi>");
}

TEST(ReportHtml, ValuesGoInOnceAndAreNeverReadForPlaceholders) {
  const Html filled = report::Fill("<p title=\"{{a}}\">{{b}}</p>",
                                   {{"a", Html::Text("{{b}}")}, {"b", Html::Text("<b>")}});
  EXPECT_EQ(filled.markup(), "<p title=\"{{b}}\">&lt;b&gt;</p>");
  EXPECT_THROW(report::Fill("{{missing}}", {}), std::logic_error);
  EXPECT_THROW(report::Fill("{{a}}", {{"a", Html::Text("1")}, {"a", Html::Text("2")}}),
               std::logic_error);
}

// A picture of `width` x `height` written as the harvest writes one.
fs::path Picture(const fs::path& folder, const std::string& name, int width, int height) {
  browser::RgbImage image{width, height, {}};
  image.pixels.assign(static_cast<std::size_t>(width) * height * 3, 0x80);
  return SaveJpeg(folder, name, image);
}

TEST(ReportThumbnail, IsTheLargestScaledDecodingThatFits) {
  fakes::ScopedWorkDir work;
  fs::create_directories(work.path() / "shots");
  const std::string jpeg = fakes::ReadFile(Picture(work.path() / "shots", "a.jpg", 530, 634));
  std::string error;
  const auto thumbnail = report::MakeThumbnail(jpeg, 160, error);
  ASSERT_TRUE(thumbnail) << error;
  // 530 / 4, rounded up as libjpeg's scaled sizes are.
  EXPECT_EQ(thumbnail->width, 133);
  EXPECT_EQ(thumbnail->height, 159);
  const auto size = report::JpegSize(thumbnail->jpeg);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 133);
  EXPECT_FALSE(report::MakeThumbnail(jpeg.substr(0, 100) + "garbage", 160, error));
  EXPECT_FALSE(error.empty());
}

class ReportPage : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(work.path() / "shots");
    const fs::path shot = Picture(work.path() / "shots", "20090404003005.jpg", 530, 634);
    const fs::path changed = Picture(work.path() / "shots", "20090404003006.jpg", 530, 634);
    data.archive = "runs.db";
    archive::RunRecord run;
    run.id = 3;
    run.site = "http://site.test/";
    run.keywords = {"꽃남"};
    run.started = "2009-04-04T00:30:00Z";
    run.ended = "2009-04-04T00:31:00Z";
    run.outcome = "done";
    run.exitCode = 0;
    run.seconds = 61;
    run.figures = {.keywords = 1, .pages = 2, .rows = 2, .newRows = 1, .snapshots = 2};
    data.runs = {run};
    data.total = run.figures;
    data.seconds = run.seconds;
    sha = util::Sha256HexOfFile(shot);
    const archive::ReportPicture taken{7, {shot, "2009-04-04T00:30:05Z", sha}};
    const archive::ReportPicture since{8, {changed, "2009-04-04T00:30:06Z", std::string(64, '0')}};
    const archive::ReportPicture gone{
        9, {work.path() / "shots" / "gone.jpg", "2009-04-04T00:30:07Z", "ab"}};
    archive::KeywordRecord k;
    k.keyword = "꽃남";
    k.figures = run.figures;
    k.outcome = "done";
    data.keywords = {k};
    rows = {
        archive::ReportRow{.run = 3,
                           .page = 1,
                           .ordinal = 0,
                           .table = 2,
                           .pageUrl = "http://site.test/search.jsp?qry=<x>",
                           .cells = {"<script>alert(1)</script>", "<img src=x onerror=alert(2)>"},
                           .isNew = true,
                           .picture = taken},
        archive::ReportRow{.run = 3,
                           .page = 2,
                           .ordinal = 0,
                           .table = 2,
                           .pageUrl = "u2",
                           .cells = {"12", "꽃남 OST"},
                           .isNew = false,
                           .picture = since},
        archive::ReportRow{.run = 3,
                           .page = 3,
                           .ordinal = 1,
                           .table = 2,
                           .pageUrl = "u3",
                           .cells = {"13", "꽃남 1회"},
                           .isNew = false,
                           .picture = gone},
    };
  }

  std::string Render(std::size_t budget = report::kWholePicturesBudget) {
    std::ostringstream out;
    report::WriteReport(
        data,
        [&](const archive::KeywordRecord&, const archive::RowVisitor& visit) {
          for (const archive::ReportRow& row : rows) visit(row);
        },
        "2009-04-05T00:00:00Z", out, budget);
    return out.str();
  }

  static std::size_t Count(const std::string& page, const std::string& what) {
    std::size_t n = 0;
    for (auto at = page.find(what); at != std::string::npos; at = page.find(what, at + 1)) ++n;
    return n;
  }

  fakes::ScopedWorkDir work;
  archive::ReportData data;
  std::vector<archive::ReportRow> rows;
  std::string sha;
};

TEST_F(ReportPage, RunsNoScriptAndShowsTheSitesTextAsText) {
  const std::string page = Render();
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<img src=x"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("search.jsp?qry=&lt;x&gt;"), std::string::npos);
  // The policy lets no script run, fetches nothing, and allows only the
  // page's own style sheet, by its hash.
  std::smatch found;
  ASSERT_TRUE(std::regex_search(
      page, found, std::regex("http-equiv=\"Content-Security-Policy\" content=\"([^\"]*)\"")));
  // As the browser reads the attribute.
  const std::string policy = std::regex_replace(found[1].str(), std::regex("&#39;"), "'");
  EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
  EXPECT_EQ(policy.find("script-src"), std::string::npos);
  EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos);
  std::smatch style;
  ASSERT_TRUE(std::regex_search(page, style, std::regex("<style>([^<]*)</style>")));
  const std::string hash = browser::cdp::EncodeBase64(util::Sha256(style[1].str()));
  EXPECT_NE(policy.find("style-src 'sha256-" + hash + "'"), std::string::npos) << policy;
}

// A cell that holds a right-to-left override turns its own characters
// around, never the report's text beside it: every piece of text from
// elsewhere is in a <bdi> of its own.
TEST_F(ReportPage, EachCellIsABidirectionalIsolateOfItsOwn) {
  data.keywords[0].keyword = "\u202E꽃남";
  rows[1].cells = {"12", "\u202Eevil.exe", "\u2069\u202Eescape"};
  const std::string page = Render();
  EXPECT_NE(page.find("<td><bdi>\u202Eevil.exe</bdi></td>"), std::string::npos);
  EXPECT_NE(page.find("<td><bdi>\uFFFD\u202Eescape</bdi></td>"), std::string::npos);
  EXPECT_NE(page.find("<h2><bdi>\u202E꽃남</bdi></h2>"), std::string::npos);
  // No direction control outside an isolate of its own.
  std::size_t open = 0;
  for (std::size_t at = 0; at < page.size(); ++at) {
    if (page.compare(at, 5, "<bdi>") == 0) ++open;
    if (page.compare(at, 6, "</bdi>") == 0) --open;
    if (page.compare(at, 3, "\u202E") == 0) {
      EXPECT_EQ(open, 1u) << page.substr(at, 40);
    }
  }
}

TEST_F(ReportPage, NewRowsComeFirstMarkedAndTheOthersFolded) {
  const std::string page = Render();
  EXPECT_NE(page.find("<dd id=\"new-rows\">1</dd>"), std::string::npos);
  EXPECT_NE(page.find("<p class=\"keyword-figures\">2 pages, 2 rows, <strong class=\"new-count\">1 "
                      "new</strong>, 2 pictures; searched to its end</p>"),
            std::string::npos);
  const std::size_t firstNew = page.find(
      "<tr class=\"new\"><td class=\"mark\"><span class=\"new-mark\">new</span>"
      "</td><td><bdi>&lt;script&gt;");
  const std::size_t fold = page.find("<details class=\"seen\">\n<summary>2 rows seen before");
  const std::size_t firstSeen =
      page.find("<tr class=\"seen\"><td class=\"mark\"></td><td><bdi>12</bdi></td>");
  ASSERT_NE(firstNew, std::string::npos);
  ASSERT_NE(fold, std::string::npos);
  ASSERT_NE(firstSeen, std::string::npos);
  EXPECT_LT(firstNew, fold);
  EXPECT_LT(fold, firstSeen);
  EXPECT_LT(firstSeen, page.find("</details>"));
  EXPECT_EQ(Count(page, "<details"), 1u);
}

TEST_F(ReportPage, ShowsEachPageBesideItsPictureWhichOpensWhole) {
  const std::string page = Render();
  // The thumbnail opens the box of the whole picture, whose bytes are the
  // file's, as its SHA-256 says.
  std::smatch thumb;
  ASSERT_TRUE(
      std::regex_search(page, thumb,
                        std::regex("href=\"#(picture-7)\"[^>]*><img class=\"thumbnail\" "
                                   "src=\"data:image/jpeg;base64,([^\"]+)\" width=\"133\"")));
  std::smatch box;
  ASSERT_TRUE(std::regex_search(
      page, box,
      std::regex("<div class=\"lightbox\" id=\"picture-7\">\n<a class=\"close\" "
                 "href=\"#k1-page-1\">close</a>\n<figure>\n<img class=\"full\" "
                 "src=\"data:image/jpeg;base64,([^\"]+)\" width=\"530\" height=\"634\"")));
  const auto full = browser::cdp::DecodeBase64(box[1].str());
  ASSERT_TRUE(full);
  EXPECT_EQ(util::Sha256Hex(*full), sha);
  EXPECT_NE(page.find("SHA-256 " + sha), std::string::npos);

  // A picture of rows seen before shows its thumbnail, changed or not (with
  // a warning then); one that is gone is said to be gone.
  EXPECT_EQ(Count(page, "<img class=\"thumbnail\""), 2u);
  EXPECT_NE(page.find("has changed since it was taken"), std::string::npos);
  EXPECT_EQ(page.find("picture-8"), std::string::npos);
  EXPECT_NE(page.find("gone.jpg</bdi> is no longer there"), std::string::npos);
}

// Rows refer to their page's one picture: a page of many rows costs one
// thumbnail and one whole picture, however many rows it has.
TEST_F(ReportPage, APicturesBytesGoInOnceForAllTheRowsOfItsPage) {
  const archive::ReportRow first = rows[0];
  rows.clear();
  for (int i = 0; i < 500; ++i) {
    archive::ReportRow row = first;
    row.ordinal = i;
    row.cells = {std::to_string(i + 1), "TITLE " + std::to_string(i)};
    row.isNew = i % 2 == 0;
    rows.push_back(row);
  }
  std::stable_partition(rows.begin(), rows.end(), [](const auto& r) { return r.isNew; });
  const std::string page = Render();
  EXPECT_EQ(Count(page, "<tr class=\"new\">"), 250u);
  EXPECT_EQ(Count(page, "<tr class=\"seen\">"), 250u);
  EXPECT_EQ(Count(page, "data:image/jpeg"), 2u);
  EXPECT_EQ(Count(page, "<img class=\"thumbnail\""), 1u);
  EXPECT_NE(page.find("<a href=\"#k1-page-1\">its picture is above, with this page"),
            std::string::npos);
  // Far less than a thumbnail a row.
  EXPECT_LT(page.size(), 500 * 300 + 60'000u);
}

// The rows gone since the search before come first, with the picture they
// were last seen in, which the new rows of the same page share.
TEST_F(ReportPage, GoneRowsComeFirstBesideTheNewOnes) {
  archive::ReportRow gone = rows[0];
  gone.cells = {"11", "TAKEN DOWN"};
  gone.isNew = false;
  gone.isGone = true;
  data.keywords[0].gone = {.known = true, .why = "", .sinceRun = 2, .rows = {gone}};
  std::string page = Render();
  EXPECT_NE(page.find("<strong class=\"gone-count\">1 gone since run #2</strong>"),
            std::string::npos);
  const std::size_t taken = page.find(
      "<tr class=\"gone\"><td class=\"mark\"><span class=\"gone-mark\">gone</span></td>"
      "<td><bdi>11</bdi></td>");
  ASSERT_NE(taken, std::string::npos);
  EXPECT_LT(taken, page.find("<tr class=\"new\">"));
  EXPECT_EQ(Count(page, "href=\"#picture-7\""), 1u);
  EXPECT_NE(page.find("its picture is above, with this page's first rows"), std::string::npos);

  data.keywords[0].gone = {.known = false,
                           .why = "the search was stopped before its last page",
                           .sinceRun = 0,
                           .rows = {}};
  page = Render();
  EXPECT_NE(page.find("gone rows not known: the search was stopped before its last page"),
            std::string::npos);
  EXPECT_EQ(page.find("class=\"gone\""), std::string::npos);
}

// The whole pictures take no more than their budget; a picture left out
// says so, and names its file.
TEST_F(ReportPage, WholePicturesStayWithinTheirBudget) {
  rows[1].isNew = true;
  rows[1].picture->record.sha256 = util::Sha256HexOfFile(rows[1].picture->record.file);
  const std::size_t one = fs::file_size(rows[0].picture->record.file);
  const std::string page = Render(one + one / 2);
  EXPECT_EQ(Count(page, "<div class=\"lightbox\""), 1u);
  EXPECT_NE(page.find("20090404003006.jpg</bdi> is not in this report whole"), std::string::npos);
}

// The site's header row is not archived; each heading says what every value
// of its column is.
TEST(ReportColumns, HeadingsSayWhatEveryValueOfAColumnIs) {
  const struct {
    const char* name;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> headings;
  } cases[] = {
      {.name = "the demo site's rows",
       .rows = {{"112", "꽃남 OST", "12.3 MB", "2009-04-04"},
                {"111", "꽃남 1회", "700 KB", "2009-04-03"}},
       .headings = {"number", "text", "size", "date"}},
      {.name = "a value of another kind makes the column text",
       .rows = {{"1", "2009.04.04 12:30"}, {"x", "2009/4/4"}},
       .headings = {"text", "date"}},
      {.name = "kinds repeated, an empty column, a shorter row",
       .rows = {{"1", "A", "", "B"}, {"2", "C", " "}},
       .headings = {"number", "text", "", "text 2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    report::Columns columns;
    for (const auto& row : c.rows) columns.Add(row);
    EXPECT_EQ(columns.Headings(), c.headings);
  }
}

TEST_F(ReportPage, TheTablesAreHeadedByWhatTheirColumnsHold) {
  const std::string page = Render();
  EXPECT_NE(page.find("<tr><th class=\"mark\"></th><th title=\"what every value of the column is: "
                      "the site&#39;s header row is not in the archive\">text</th>"),
            std::string::npos);
}

// A picture the archive names is read only when it is a regular file of a
// sane size: anything else is said so, and neither hangs nor fills the
// memory.
TEST(ReportPictures, OnlyARegularFileOfASaneSizeIsRead) {
  fakes::ScopedWorkDir work;
  const fs::path jpeg = Picture(work.path(), "a.jpg", 530, 634);
  fs::create_directory(work.path() / "folder.jpg");
  fs::create_symlink("/dev/zero", work.path() / "zero.jpg");
  ASSERT_EQ(::mkfifo((work.path() / "fifo.jpg").c_str(), 0644), 0);
  std::ofstream(work.path() / "huge.jpg").close();
  fs::resize_file(work.path() / "huge.jpg", report::kPictureLimit + 1);  // sparse
  const struct {
    const char* name;
    const char* why;
  } cases[] = {
      {.name = "a.jpg", .why = ""},
      {.name = "folder.jpg", .why = "is a folder, not a file"},
      {.name = "zero.jpg", .why = "is not a regular file"},
      {.name = "fifo.jpg", .why = "is not a regular file"},
      {.name = "huge.jpg", .why = "is larger than 32 MB"},
      {.name = "gone.jpg", .why = "is no longer there"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const report::EmbeddedPicture picture =
        report::EmbedPicture({work.path() / c.name, "2009-04-04T00:30:05Z", ""});
    EXPECT_EQ(picture.why.rfind(c.why, 0), 0u) << picture.why;
    EXPECT_EQ(picture.thumbnail.empty(), *c.why != '\0');
  }
}

}  // namespace
