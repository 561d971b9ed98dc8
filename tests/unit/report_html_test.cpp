// The report's page: text from the site shown as text, never as markup; a
// policy under which no script runs; new rows first and marked; each row's
// picture as a thumbnail that opens the whole picture, and a picture whose
// file changed or went said so.
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "browser/cdp/Base64.h"
#include "fakes/TempDir.h"
#include "harvest/SnapshotFile.h"
#include "report/Html.h"
#include "report/HtmlReport.h"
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
    data.pictures[7] = {7, {shot, "2009-04-04T00:30:05Z", sha}};
    data.pictures[8] = {8, {changed, "2009-04-04T00:30:06Z", std::string(64, '0')}};
    data.pictures[9] = {9, {work.path() / "shots" / "gone.jpg", "2009-04-04T00:30:07Z", "ab"}};
    archive::KeywordRecord k;
    k.keyword = "꽃남";
    k.figures = run.figures;
    k.outcome = "done";
    k.rows = {
        archive::ReportRow{.run = 3,
                           .page = 1,
                           .ordinal = 0,
                           .table = 2,
                           .pageUrl = "http://site.test/search.jsp?qry=<x>",
                           .cells = {"<script>alert(1)</script>", "<img src=x onerror=alert(2)>"},
                           .isNew = true,
                           .picture = 7},
        archive::ReportRow{.run = 3,
                           .page = 2,
                           .ordinal = 0,
                           .table = 2,
                           .pageUrl = "u2",
                           .cells = {"12", "꽃남 OST"},
                           .isNew = false,
                           .picture = 8},
        archive::ReportRow{.run = 3,
                           .page = 2,
                           .ordinal = 1,
                           .table = 2,
                           .pageUrl = "u2",
                           .cells = {"13", "꽃남 1회"},
                           .isNew = false,
                           .picture = 9},
    };
    data.keywords = {k};
  }

  fakes::ScopedWorkDir work;
  archive::ReportData data;
  std::string sha;
};

TEST_F(ReportPage, RunsNoScriptAndShowsTheSitesTextAsText) {
  const std::string page = report::RenderReport(data, "2009-04-05T00:00:00Z");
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

TEST_F(ReportPage, MarksNewRowsAndShowsEachBesideItsPicture) {
  const std::string page = report::RenderReport(data, "2009-04-05T00:00:00Z");
  EXPECT_NE(page.find("<dd id=\"new-rows\">1</dd>"), std::string::npos);
  EXPECT_NE(page.find("<p class=\"keyword-figures\">2 pages, 2 rows, <strong class=\"new-count\">1 "
                      "new</strong>, 2 pictures; searched to its end</p>"),
            std::string::npos);
  EXPECT_NE(page.find("<tr class=\"new\"><td class=\"mark\"><span class=\"new-mark\">new</span>"
                      "</td><td class=\"page\">1</td><td>&lt;script&gt;"),
            std::string::npos);
  EXPECT_NE(page.find("<tr class=\"seen\"><td class=\"mark\"></td><td class=\"page\">2</td>"
                      "<td>12</td>"),
            std::string::npos);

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
                 "href=\"#keyword-1\">close</a>\n<figure>\n<img class=\"full\" "
                 "src=\"data:image/jpeg;base64,([^\"]+)\" width=\"530\" height=\"634\"")));
  const auto full = browser::cdp::DecodeBase64(box[1].str());
  ASSERT_TRUE(full);
  EXPECT_EQ(util::Sha256Hex(*full), sha);
  EXPECT_NE(page.find(sha), std::string::npos);

  // A picture changed since it was taken is still shown, with a warning; one
  // that is gone is said to be gone.
  EXPECT_NE(page.find("href=\"#picture-8\""), std::string::npos);
  EXPECT_NE(page.find("has changed since it was taken"), std::string::npos);
  EXPECT_EQ(page.find("picture-9"), std::string::npos);
  EXPECT_NE(page.find("gone.jpg is no longer there"), std::string::npos);
}

}  // namespace
