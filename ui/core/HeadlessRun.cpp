#include "ui/core/HeadlessRun.h"

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <ostream>

#include "ui/Tmain.h"

namespace app {
namespace {

// The log pane without a window: kept for the summary, echoed with --verbose.
class StreamLogPane : public ui::LogPane {
 public:
  StreamLogPane(std::ostream& err, bool echo) : err_(err), echo_(echo) {}
  void Add(const std::string& line) override {
    if (echo_) err_ << text::FromAnsi(line) << "\n";
  }

 private:
  std::ostream& err_;
  bool echo_;
};

class NoProgressBar : public ui::ProgressBar {
 public:
  void SetMax(int) override {}
  void SetPosition(int) override {}
};

class FixedText : public ui::TextBox {
 public:
  explicit FixedText(std::string ansi) : text_(std::move(ansi)) {}
  std::string Text() const override { return text_; }

 private:
  std::string text_;
};

// Without a window an error cannot wait for a click on OK: it is printed and
// ends the run once it rests.
class StreamErrors : public ui::ErrorDisplay {
 public:
  explicit StreamErrors(std::ostream& err) : err_(err) {}
  void ShowError(const std::string& t) override {
    err_ << "harvester: error: " << t << "\n";
    count++;
  }
  // Read after the loop ends: anything above zero makes the exit code kExitFailed.
  int count = 0;

 private:
  std::ostream& err_;
};

// gmtime_r fills the local tm, so the result does not depend on the C library's shared buffer.
std::tm UtcNow() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  gmtime_r(&now, &t);
  return t;
}

const char* StepName(int step) {
  switch (step) {
    case 0: return "not started";
    case STEP_MAIN: return "home page requested";
    case STEP_LOGIN: return "login submitted";
    case STEP_SRH: return "search submitted";
    case STEP_SAVE: return "harvest stopped before its end";
    case STEP_NEXT: return "no further \"\xEB\x8B\xA4\xEC\x9D\x8C\" page";
    case STEP_STOP: return "stopped";
    default: return "unknown";
  }
}

}  // namespace

RunReport RunHeadless(const RunOptions& options, const BrowserFactory& startBrowser, std::ostream& err) {
  RunReport report;
  const auto started = std::chrono::steady_clock::now();
  // Set ahead of the ToAnsi and FromAnsi calls below, which convert the site, the keyword and the
  // echoed log lines.
  text::SetEncoding(options.encoding);

  BrowserRequest request{options.browser.string(), options.viewportWidth, options.viewportHeight};
  std::string browserError;
  std::unique_ptr<BrowserHost> host = startBrowser(request, browserError);
  if (!host) {
    err << "harvester: " << browserError << "\n";
    report.exitCode = kExitNoBrowser;
    return report;
  }

  bool browserFailed = false;
  host->Browser().OnBrowserFailed = [&](const std::string& message) {
    // Only the first failure is printed; later ones, often consequences of it, are dropped.
    if (browserFailed) return;
    browserFailed = true;
    err << "harvester: " << message << "\n";
  };

  Settings settings;
  settings.SiteRoot = text::ToAnsi(options.site);
  settings.sUserId = options.user;
  settings.sPasswd = options.password;
  settings.StepDelayMs = options.delayMs;
  SnapshotOptions snapshots{options.snapshotDir.empty() ? ProgramFolder() : options.snapshotDir, UtcNow};

  StreamLogPane pane(err, options.verbose);
  NoProgressBar progress;
  // Only the first keyword is searched, and the list must not be empty, since front() on an empty
  // vector is undefined.
  FixedText keyword(text::ToAnsi(options.keywords.front()));
  StreamErrors errors(err);
  ui::QtTimer timer;
  // Declared before the queue because the two need each other: the queue's callback delivers to
  // the form, and the form's constructor takes the queue. Until the form exists, the null check
  // drops messages.
  std::unique_ptr<TForm1> form;
  ui::QtMessageQueue messages([&](unsigned m) {
    if (form) form->DeliverMessage(m);
  });
  form = std::make_unique<TForm1>(
      TForm1::Components{host->Browser(), pane, progress, timer, keyword, messages, errors}, settings, snapshots);
  ui::BrowserEventPump pump(*host);

  form->OnPageHarvested = [&](const RunStats& s) {
    err << "page " << s.pagesHarvested << ": " << s.rowsSaved << " rows, " << s.snapshots << " snapshots so far"
        << (s.rowsLost ? ", " + std::to_string(s.rowsLost) + " rows NOT written" : "") << "\n";
    // A maxPages of 0 means no limit. With 3, the stop is queued when the third page is reported.
    if (options.maxPages > 0 && s.pagesHarvested >= options.maxPages) {
      // Pressed after the harvest returns, as an operator would: the page it
      // asked for still loads, but nothing more is harvested.
      QTimer::singleShot(0, [&] { form->Button8Click(); });
    }
  };

  // The run rests when nothing is pending: no tick, no message, no browser
  // event, no page loading, for a short settle time (a click's navigation
  // starts a moment after the click).
  QTimer restCheck;
  // Consecutive quiet checks. One busy check sets it back to 0, so five quiet ones in a row, 100
  // ms apart, are needed: the loop ends roughly half a second after the last activity.
  int quietChecks = 0;
  QObject::connect(&restCheck, &QTimer::timeout, [&] {
    // A failed browser counts as quiet whatever is still pending, because the events that would
    // clear that work may never come.
    const bool quiet = browserFailed || (!timer.Enabled() && messages.pending() == 0 && !pump.busy() &&
                                         !host->IsLoading());
    quietChecks = quiet ? quietChecks + 1 : 0;
    if (quietChecks >= 5) QCoreApplication::exit(0);
  });
  restCheck.start(100);

  // The operator presses "검색".
  QTimer::singleShot(0, [&] { form->Guarded([&] { form->btnAutoClick(); }); });
  // The click queued above runs once this loop turns, well before the rest check can count to
  // five.
  QCoreApplication::exec();
  restCheck.stop();

  // Copied out before form.reset() destroys the form that holds the counters.
  const RunStats stats = form->stats();
  report.pages = stats.pagesHarvested;
  report.rows = stats.rowsSaved;
  report.rowsLost = stats.rowsLost;
  report.snapshots = stats.snapshots;
  report.restedAtStep = nStep;
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // The queue and the pump were declared after the form and would be destroyed before it at
  // return; resetting here ends the form while everything it was built with still exists.
  form.reset();

  char elapsed[32];
  // Formatted apart so that the stream's own precision stays untouched: 75.26 seconds prints as
  // 75.3.
  std::snprintf(elapsed, sizeof elapsed, "%.1f", report.seconds);
  err << "harvested " << report.pages << " pages, " << report.rows << " rows, " << report.snapshots
      << " snapshots, " << report.rowsLost << " rows not written, in " << elapsed << " s; the run rested at step "
      << report.restedAtStep << " (" << StepName(report.restedAtStep) << ")\n";

  // The first matching case wins, so a browser failure before any page gives kExitFailed and not
  // kExitSiteUnreachable. If none matches, exitCode keeps its default, kExitOk.
  if (browserFailed || errors.count > 0) {
    report.exitCode = kExitFailed;
  } else if (report.pages == 0 && report.restedAtStep <= STEP_MAIN) {
    err << "harvester: the site " << options.site
        << " did not show its home page with the frame \"main\"; check --site and that the site is up\n";
    report.exitCode = kExitSiteUnreachable;
  } else if (report.pages == 0 && report.restedAtStep != STEP_STOP) {
    err << "harvester: the run rested at the login (step " << report.restedAtStep
        << ") before any result page: the site did not show its search form after logging in as " << options.user
        << "; check the user id and password\n";
    report.exitCode = kExitRestedEarly;
  } else if (report.rowsLost > 0) {
    err << "harvester: " << report.rowsLost
        << " rows could not be written to Result.txt in the current directory; check its permissions and free space\n";
    report.exitCode = kExitRowsLost;
  }
  return report;
}

}  // namespace app
