// The window end to end: a real headless Chromium started by the window, the
// demo site on loopback, and the operator's two buttons.
#include <QDir>
#include <QEventLoop>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <chrono>
#include <cstdlib>

#include "WindowTestSupport.h"
#include "browser/cdp/ChromiumHost.h"
#include "site/DemoSite.h"
#include "util/UtcClock.h"

namespace windowtest {
namespace {

const std::string kKeyword = "\xEA\xBD\x83\xEB\x82\xA8";  // 꽃남, the window's keyword at start

// Runs the event loop until `done` holds at five checks in a row, 100 ms
// apart, or the time is up. True when it held.
bool RunLoopUntilSettled(const std::function<bool()>& done, std::chrono::seconds limit) {
  QEventLoop loop;
  bool settled = false;
  int quietChecks = 0;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, [&] {
    quietChecks = done() ? quietChecks + 1 : 0;
    if (quietChecks >= 5) {
      settled = true;
      loop.quit();
    }
  });
  QTimer::singleShot(limit, &loop, &QEventLoop::quit);
  check.start(100);
  loop.exec();
  return settled;
}

TEST(WindowEndToEnd, SearchHarvestsEveryPageUntilItRestsAndStopSetsSixty) {
  TestApp();
  fakes::ScopedWorkDir work;
  text::SetEncoding(text::Encoding::Cp949);
  nStep = 0;
  pTopDisp.reset();

  site::DemoSiteOptions siteOptions;
  siteOptions.userId = "window-user";
  siteOptions.password = "Pw-window-e2e-4b7d";
  site::DemoSite site(siteOptions);
  ASSERT_TRUE(site.Start()) << site.error();

  run::RunOptions settings;
  settings.site = site.rootUrl();
  settings.user = siteOptions.userId;
  settings.password = siteOptions.password;
  settings.snapshotDir = work.path() / "shots";
  std::filesystem::create_directories(settings.snapshotDir);
  settings.exports = {work.path() / "rows.csv"};
  const ui::WindowOptions options = ui::WindowOptionsFor(settings, util::UtcNow);

  std::vector<std::string> errors;
  ui::MainWindow w(options, browser::cdp::StartChromium);
  w.errorBox().present = [&](const QString& text) { errors.push_back(text.toStdString()); };
  // HARVESTER_WINDOW_SHOT=FILE also saves the window as it looks after the
  // first harvested page (the picture in the README).
  if (const char* shot = std::getenv("HARVESTER_WINDOW_SHOT")) {
    w.form().OnPageHarvested = [&w, path = std::string(shot)](const RunStats& stats) {
      if (stats.pagesHarvested == 1) w.grab().save(QString::fromStdString(path));
    };
  }
  w.show();
  Pump();
  ASSERT_NE(w.browserHost(), nullptr) << (errors.empty() ? "" : errors.front());
  browser::BrowserHost& host = *w.browserHost();

  QTest::mouseClick(&w.btnAuto, Qt::LeftButton);
  const bool rested = RunLoopUntilSettled(
      [&] {
        return nStep == STEP_NEXT && !w.Timer1.Enabled() && w.messageQueue().pending() == 0 &&
               !host.IsLoading();
      },
      std::chrono::seconds(90));
  ASSERT_TRUE(rested) << "the run did not rest at 50; nStep " << nStep
                      << (errors.empty() ? "" : ", error: " + errors.front());
  EXPECT_TRUE(errors.empty()) << errors.front();

  std::string expected;
  const auto items = site.catalogue().Search(kKeyword);
  ASSERT_GT(items.size(), 20u) << "the keyword should fill more than one result page";
  for (const auto& item : items)
    expected += text::ToAnsi(site::Catalogue::ExpectedResultLine(item)) + "\r\n";
  EXPECT_EQ(fakes::ReadFile(work.path() / "Result.txt"), expected);
  EXPECT_GE(w.form().stats().snapshots, 2);
  EXPECT_TRUE(std::filesystem::is_directory(options.snapshots.root / kKeyword));

  int harvestLines = 0;
  for (QTextBlock b = w.mmURL.document()->begin(); b.isValid(); b = b.next())
    harvestLines += b.text() == QStringLiteral("Timer1Timer:[SRH_RESULT] [btnResultSaveClick]");
  EXPECT_EQ(harvestLines, w.form().stats().pagesHarvested);
  EXPECT_FALSE(w.WebBrowser.frame().isNull()) << "the browser area never showed the page";

  // The end of the keyword's search is said once on the pane, and the export
  // holds the same rows as "Result.txt" (after its byte-order mark).
  const QString endLine = QString::fromStdString("keyword \"" + kKeyword + "\": ");
  int endLines = 0;
  for (QTextBlock b = w.mmURL.document()->begin(); b.isValid(); b = b.next()) {
    if (!b.text().startsWith(endLine)) continue;
    endLines++;
    EXPECT_TRUE(b.text().contains(QString(" %1 rows").arg(items.size()))) << b.text().toStdString();
    EXPECT_TRUE(b.text().endsWith(QStringLiteral("(no further \"다음\" page)")))
        << b.text().toStdString();
  }
  EXPECT_EQ(endLines, 1);
  const std::string csv = fakes::ReadFile(work.path() / "rows.csv");
  ASSERT_EQ(csv.rfind("\xEF\xBB\xBF", 0), 0u) << "UTF-8 byte-order mark";
  // A header row, then one record per row.
  EXPECT_EQ(static_cast<size_t>(std::count(csv.begin(), csv.end(), '\n')), items.size() + 1);

  QTest::mouseClick(&w.Button8, Qt::LeftButton);
  EXPECT_EQ(nStep, STEP_STOP);
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace windowtest
