// `harvester report`: two archived runs of the demo site (the second after
// two uploads), made into one HTML file and opened in headless Chromium as a
// person would look at it: the counts, the new rows first and marked, each
// thumbnail shown and opening its whole picture, text from the site shown as
// text, and no script running whatever the page holds. The same page printed
// to PDF.
//
// HARVESTER_REPORT_SHOT=docs/report.png also writes what the browser shows,
// for the README.
#include <nlohmann/json.hpp>

#include "HarvesterRunFixture.h"
#include "archive/Sqlite.h"
#include "browser/cdp/Base64.h"
#include "browser/cdp/CdpBrowser.h"
#include "browser/cdp/PdfPrint.h"
#include "browser/cdp/RunLoop.h"

namespace {

using namespace harvester_e2e;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using browser::cdp::CdpBrowser;

// A row the site could never show, put into the archive's last run as if it
// had: "<script>" and an image whose failure would run a handler.
void AddHostileRow(const fs::path& file) {
  archive::Database db(file, archive::Database::Mode::kReadWrite);
  // Its title also ends in a right-to-left override, which may turn that
  // cell's text around and nothing beside it.
  const std::string cells =
      "999,<script>document.title='ran'</script> <img src=x onerror=\"document.title='ran'\"> "
      "\u202Egpj.exe,1.5 MB,2009-04-04,";
  archive::Statement identity(
      db,
      "INSERT INTO identities(key, site, keyword, cells, first_run, last_run) "
      "SELECT ?1, site, ?2, ?3, id, id FROM runs ORDER BY id DESC LIMIT 1");
  identity.BindBlob(1, "hostile-row-key").Bind(2, kKeyword).Bind(3, cells).Run();
  archive::Statement row(
      db,
      "INSERT INTO rows(search, page, ordinal, table_no, page_url, line, identity, new) "
      "SELECT s.id, 9, 0, 1, 'http://site.test/\"><script>x</script>', ?1, ?2, 1 "
      "FROM searches s ORDER BY s.id DESC LIMIT 1");
  row.BindBlob(1, cells).Bind(2, db.lastInsertId()).Run();
}

class ReportTest : public HarvesterRunTest {
 protected:
  // The page at `file` in a browser of its own, loaded.
  void Open(const fs::path& file) {
    CdpBrowser::Options options;
    options.width = 1280;
    options.height = 900;
    auto started = CdpBrowser::Launch(options);
    ASSERT_TRUE(started.browser) << started.error;
    page_ = std::move(started.browser);
    bool loaded = false;
    page_->OnDocumentComplete = [&](const std::string&, const std::string& url) {
      if (url != "about:blank") loaded = true;
    };
    ASSERT_TRUE(page_->Navigate(browser::cdp::FileUrl(fs::absolute(file))));
    ASSERT_TRUE(browser::cdp::RunUntil(
        *page_, [&] { return loaded; }, 30s));
    page_->OnDocumentComplete = nullptr;
  }
  Json Evaluate(const std::string& expression) {
    const auto r = page_->page().Evaluate(expression, true);
    return r ? r->value("value", Json()) : Json();
  }
  // Polls until `expression` is true; each look is one round trip.
  bool Eventually(const std::string& expression) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Evaluate(expression) == true) return true;
      browser::cdp::RunUntil(
          *page_, [] { return false; }, 50ms);
    }
    return false;
  }

  std::unique_ptr<CdpBrowser> page_;
};

TEST_F(ReportTest, APersonSeesTheCountsTheNewRowsFirstAndTheirPictures) {
  const fs::path archive = work.path() / "runs.db";
  const auto argv = Argv(site->rootUrl(), kKeyword, {"--archive", archive.string()});
  ASSERT_EQ(Run(argv).exitCode, 0);
  site->SetUploads(2);
  const auto second = Run(argv);
  ASSERT_EQ(second.exitCode, 0) << second.err;
  AddHostileRow(archive);

  const auto made = Run({(fakes::BinaryDir() / "harvester").string(), "report", "--archive",
                         archive.string(), "--out", "report.html", "--pdf", "report.pdf"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  EXPECT_NE(made.err.find("harvester: the report of 1 run (53 rows, 3 new) is in report.html"),
            std::string::npos)
      << made.err;

  Open(runDir / "report.html");
  const std::string title = Evaluate("document.title").get<std::string>();
  EXPECT_EQ(title, "harvester: run 2 on " + site->rootUrl());
  EXPECT_EQ(Evaluate("document.getElementById('new-rows').innerText"), "3");
  EXPECT_EQ(Evaluate("document.getElementById('rows').innerText"), "53");
  EXPECT_EQ(Evaluate("document.getElementById('pages').innerText"), "4");
  EXPECT_EQ(Evaluate("document.getElementById('failures').innerText"), "0");
  EXPECT_EQ(Evaluate("document.querySelector('section.keyword .keyword-figures').innerText"),
            "4 pages, 53 rows, 3 new, 0 gone since run #1, 4 pictures; searched to its end");
  EXPECT_EQ(Evaluate("document.querySelectorAll('table.rows tbody tr').length"), 53);

  // The new rows come first, marked, the upload listed first on the site at
  // top; the rows seen before are folded below them. The site's text is
  // there as a person reads it, under headings that say what each column
  // holds.
  // The title as the harvest writes it: the line's second cell.
  const std::string line = site::Catalogue::ExpectedResultLine(site->catalogue().uploads()[1]);
  const std::size_t from = line.find(',') + 1;
  const std::string firstTitle = line.substr(from, line.find(',', from) - from);
  EXPECT_EQ(Evaluate("[...document.querySelectorAll('table.rows tbody tr')].slice(0, 4)"
                     ".map(r => r.className).join(' ')"),
            "new new new seen");
  EXPECT_EQ(Evaluate("document.querySelector('table.rows tbody tr').innerText.includes('new')"),
            true);
  EXPECT_EQ(Evaluate("document.querySelector('table.rows tbody tr').cells[2].innerText"),
            firstTitle);
  EXPECT_EQ(Evaluate("[...document.querySelector('table.rows thead tr').cells]"
                     ".map(c => c.innerText).join(',')"),
            ",number,text,size,date");
  EXPECT_EQ(Evaluate("document.querySelectorAll('details.seen:not([open]) tr.seen').length"), 50);
  EXPECT_EQ(Evaluate("document.querySelectorAll('details.seen tr.new').length"), 0);
  // The rows of a page share its one thumbnail: four pages, four pictures.
  EXPECT_EQ(Evaluate("document.querySelectorAll('img.thumbnail').length"), 4);
  // Its thumbnail is shown, and opens the whole picture.
  const std::string thumb = "document.querySelector('section.keyword .page img.thumbnail')";
  EXPECT_TRUE(Eventually(thumb + ".complete && " + thumb + ".naturalWidth === 133"));
  EXPECT_EQ(Evaluate(thumb + ".getBoundingClientRect().height > 100"), true);
  ASSERT_TRUE(Evaluate(thumb + ".parentElement.click(), true") == true);
  const std::string box = "document.querySelector(location.hash)";
  EXPECT_TRUE(Eventually(box + " && getComputedStyle(" + box + ").display === 'flex' && " + box +
                         ".querySelector('img.full').naturalWidth === 530"));

  // Printed, the folded rows are there too.
  const std::string folded = "document.querySelector('details.seen tr.seen').checkVisibility()";
  EXPECT_EQ(Evaluate(folded), false);
  ASSERT_TRUE(page_->page().Call("Emulation.setEmulatedMedia", {{"media", "print"}}));
  EXPECT_EQ(Evaluate(folded), true);
  ASSERT_TRUE(page_->page().Call("Emulation.setEmulatedMedia", {{"media", ""}}));

  // A cell's override is kept inside the cell's own isolate.
  EXPECT_EQ(Evaluate("[...document.querySelectorAll('td bdi')].filter(b => "
                     "b.textContent.includes('\\u202E')).map(b => getComputedStyle(b).unicodeBidi)"
                     ".join(',')"),
            "isolate");

  // The hostile row shows its text, and nothing it holds ran.
  EXPECT_EQ(Evaluate("document.body.innerText.includes(\"<script>document.title='ran'</script>\")"),
            true);
  EXPECT_EQ(Evaluate("document.body.innerText.includes('<img src=x onerror=')"), true);
  EXPECT_EQ(Evaluate("document.querySelectorAll('script').length"), 0);
  EXPECT_EQ(Evaluate("document.querySelectorAll('img:not(.thumbnail):not(.full)').length"), 0);
  EXPECT_EQ(Evaluate("document.title"), title);
  // Even a script put in later does not run: the page's policy refuses it.
  Evaluate(
      "window.refused = [];"
      "document.addEventListener('securitypolicyviolation', e => "
      "refused.push(e.violatedDirective));"
      "const late = document.createElement('script');"
      "late.textContent = \"document.title = 'ran'\";"
      "document.body.append(late); true");
  EXPECT_TRUE(Eventually("refused.some(d => d.startsWith('script-src'))"))
      << Evaluate("JSON.stringify(refused)").dump();
  EXPECT_EQ(Evaluate("document.title"), title);

  if (const char* shot = std::getenv("HARVESTER_REPORT_SHOT")) {
    Evaluate("location.hash = ''; window.scrollTo(0, 0); true");
    const auto picture = page_->page().Call("Page.captureScreenshot", {{"format", "png"}});
    ASSERT_TRUE(picture);
    const auto png = browser::cdp::DecodeBase64(picture.result().value("data", ""));
    ASSERT_TRUE(png);
    // A relative name is the caller's: the test works in a folder of its own.
    fs::path file = shot;
    if (const char* from = std::getenv("PWD"); from && file.is_relative())
      file = fs::path(from) / file;
    std::ofstream(file, std::ios::binary) << *png;
  }

  const std::string pdf = fakes::ReadFile(runDir / "report.pdf");
  EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
  EXPECT_NE(pdf.find("%%EOF", pdf.size() - 16), std::string::npos);
  EXPECT_NE(pdf.find("/Type /Page"), std::string::npos);
  EXPECT_EQ(fakes::ReadFile(runDir / "report.html").find(options.password), std::string::npos);
}

}  // namespace
