#include "run/HeadlessRun.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <optional>
#include <ostream>

#include "browser/cdp/Endpoint.h"
#include "export/ExportSet.h"
#include "harvest/SnapshotRoot.h"
#include "run/Classify.h"
#include "run/PageRepeats.h"
#include "ui/Tmain.h"
#include "ui/loop/QtLoop.h"
#include "util/Tutil.h"

namespace run {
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

// The keyword box, typed into by the batch before each keyword.
class KeywordBox : public ui::TextBox {
 public:
  std::string Text() const override { return text_; }
  void Type(std::string ansi) { text_ = std::move(ansi); }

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
  int count = 0;

 private:
  std::ostream& err_;
};

std::tm UtcNow() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  gmtime_r(&now, &t);
  return t;
}

const char* StepName(int step) {
  switch (step) {
    case 0:
      return "not started";
    case STEP_MAIN:
      return "home page requested";
    case STEP_LOGIN:
      return "login submitted";
    case STEP_SRH:
      return "search submitted";
    case STEP_SAVE:
      return "harvest stopped before its end";
    case STEP_NEXT:
      return "no further \"\xEB\x8B\xA4\xEC\x9D\x8C\" page";
    case STEP_STOP:
      return "stopped";
    default:
      return "unknown";
  }
}

int BatchExitCode(const std::vector<KeywordReport>& keywords) {
  bool allOk = true, allAlike = true;
  for (const auto& k : keywords) {
    allOk = allOk && k.exitCode == kExitOk;
    allAlike = allAlike && k.exitCode == keywords.front().exitCode;
  }
  if (allOk) return kExitOk;
  return allAlike ? keywords.front().exitCode : kExitSomeFailed;
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

}  // namespace

RunReport RunHeadless(const RunOptions& options, const browser::BrowserFactory& startBrowser,
                      std::ostream& err, const StopSignals* stop) {
  const auto stopSignal = [stop] { return stop ? stop->signal() : 0; };
  RunReport report;
  const auto started = std::chrono::steady_clock::now();
  text::SetEncoding(options.encoding);

  const std::filesystem::path snapshotRoot =
      options.snapshotDir.empty() ? ProgramFolder() : options.snapshotDir;
  if (const auto problem = SnapshotRootProblem(snapshotRoot)) {
    err << "harvester: " << *problem << "\n";
    report.exitCode = kExitUsage;
    return report;
  }

  exports::ExportSet exports;
  if (std::string error; !exports.Open(options.exports, error)) {
    err << "harvester: " << error << "\n";
    report.exitCode = kExitUsage;
    return report;
  }

  browser::BrowserRequest request{options.browser.string(), options.viewportWidth,
                                  options.viewportHeight, options.browserEndpoint,
                                  static_cast<std::size_t>(options.maxMessageMb) << 20};
  std::string browserError;
  std::unique_ptr<browser::BrowserHost> host = startBrowser(request, browserError);
  if (!host) {
    err << "harvester: " << browserError << "\n";
    if (!request.endpoint.empty()) {
      err << "  check that the browser runs, that its DevTools port is reachable from here (its "
             "--remote-debugging-address, a firewall, a tunnel) and that the address is a ws:// "
             "DevTools address or http://host:port\n";
    } else if (browserError.find("chromium-headless-shell") == std::string::npos) {
      // Whatever kept it from starting, the way out is the same: the browser
      // the run is made for, or another one named on the command line.
      err << "  install the Debian package chromium-headless-shell or name a Chromium binary with "
             "--browser PATH\n";
    }
    report.exitCode = kExitNoBrowser;
    return report;
  }
  if (!request.endpoint.empty()) {
    err << "harvester: working in a browser context of our own in the browser at "
        << browser::cdp::RedactEndpoint(request.endpoint) << "\n";
  }

  bool browserFailed = false;
  host->Browser().OnBrowserFailed = [&](const std::string& message) {
    if (browserFailed) return;
    browserFailed = true;
    err << "harvester: " << message << "\n";
  };
  // The first page the site failed in the keyword in hand; none after the
  // operator's stop, whose last page may load or not.
  std::optional<browser::DocumentFailure> siteFailure;
  host->OnDocumentFailed = [&](const browser::DocumentFailure& failure) {
    if (!siteFailure && nStep != STEP_STOP) siteFailure = failure;
  };
  const long long logLostBefore = LostLogRecords();

  Settings settings;
  settings.SiteRoot = text::ToAnsi(options.site);
  settings.sUserId = options.user;
  settings.sPasswd = options.password;
  settings.StepDelayMs = options.delayMs;
  SnapshotOptions snapshots{snapshotRoot, UtcNow};

  StreamLogPane pane(err, options.verbose);
  NoProgressBar progress;
  KeywordBox keywordBox;
  StreamErrors errors(err);
  ui::QtTimer timer;
  std::unique_ptr<TForm1> form;
  ui::QtMessageQueue messages([&](unsigned m) {
    if (form) form->DeliverMessage(m);
  });
  form = std::make_unique<TForm1>(
      TForm1::Components{host->Browser(), pane, progress, timer, keywordBox, messages, errors},
      settings, snapshots);
  ui::BrowserEventPump pump(*host);

  // Since when pages have been loading without one completing. Loads follow
  // each other closely in a run, so the rest check alone may never see the
  // browser idle between two of them: every completed document restarts it.
  std::optional<std::chrono::steady_clock::time_point> loadingSince;
  // The address of the document completed last: the page a harvest reads,
  // which it only does once that page has completed.
  std::string lastPage;
  auto formDocumentComplete = host->Browser().OnDocumentComplete;
  host->Browser().OnDocumentComplete = [&loadingSince, &lastPage, formDocumentComplete](
                                           const browser::BrowserObjectId& id,
                                           const std::string& url) {
    loadingSince.reset();
    lastPage = url;
    if (formDocumentComplete) formDocumentComplete(id, url);
  };

  // What the keyword in hand started from: its counts are the run's minus these.
  std::string keyword;
  RunStats before;
  PageRepeats repeats;
  form->OnPageHarvested = [&](const RunStats& s) {
    err << "page " << s.pagesHarvested << ": " << s.rowsSaved << " rows, " << s.snapshots
        << " snapshots so far"
        << (s.rowsLost ? ", " + std::to_string(s.rowsLost) + " rows NOT written" : "");
    if (const auto same = repeats.EndPage(s.pagesHarvested)) {
      err << "; same rows as page " << *same
          << " \xE2\x80\x94 the site may be looping; --max-pages stops it";
    }
    err << "\n";
    if (options.maxPages > 0 && s.pagesHarvested - before.pagesHarvested >= options.maxPages) {
      // Pressed after the harvest returns, as an operator would: the page it
      // asked for still loads, but nothing more is harvested.
      QTimer::singleShot(0, [&] { form->Button8Click(); });
    }
  };
  form->OnRowSaved = [&](const SavedRow& row) {
    repeats.Row(row.sCell);
    exports.Row(keyword, row.page - before.pagesHarvested, row);
  };
  form->OnSnapshotSaved = [&](const std::filesystem::path& file) { exports.Snapshot(file); };
  form->StopRequested = [&] { return stopSignal() != 0; };

  // A keyword's run rests when nothing is pending: no tick, no message, no
  // browser event, no page loading, for a short settle time (a click's
  // navigation starts a moment after the click).
  QEventLoop loop;
  QTimer restCheck;
  int quietChecks = 0;
  // A page that keeps loading (a site that never answers) would keep the run
  // from resting for ever.
  const std::chrono::milliseconds pageTimeout(options.pageTimeoutMs);
  bool pageTimedOut = false;
  // Rest checks since the browser was asked whether it still answers; -1:
  // not asked while this page loads.
  int probeTicks = -1;
  // A signal is seen here as soon as the loop runs again; the harvest sees
  // it between two rows by itself.
  std::optional<QSocketNotifier> signalled;
  if (stop) {
    signalled.emplace(stop->wakeFd(), QSocketNotifier::Read);
    QObject::connect(&*signalled, &QSocketNotifier::activated, [&] {
      signalled->setEnabled(false);
      loop.exit(0);
    });
  }
  QObject::connect(&restCheck, &QTimer::timeout, [&] {
    const auto now = std::chrono::steady_clock::now();
    if (browserFailed || !host->IsLoading()) {
      loadingSince.reset();
      probeTicks = -1;
    } else if (!loadingSince) {
      loadingSince = now;
      probeTicks = -1;
    } else if (now - *loadingSince >= pageTimeout) {
      // A browser that stopped answering looks the same from here: asking it
      // something tells the two apart. Its verdict comes as an event of the
      // loop (the browser reported failed), so the site is blamed only once
      // the events queued meanwhile have been handled.
      if (probeTicks < 0) {
        (void)host->Browser().ReadyState();
        probeTicks = 0;
        return;
      }
      if (pump.busy() && ++probeTicks < 20) return;
      err << "harvester: the site " << options.site << " did not finish loading a page within "
          << options.pageTimeoutMs << " ms (--page-timeout-ms); the run stopped at step " << nStep
          << " while the page loaded; the rows harvested before stay in Result.txt, 0 rows "
             "lost\n";
      pageTimedOut = true;
      loop.exit(0);
      return;
    }
    const bool quiet = browserFailed || (!timer.Enabled() && messages.pending() == 0 &&
                                         !pump.busy() && !host->IsLoading());
    quietChecks = quiet ? quietChecks + 1 : 0;
    if (quietChecks >= 5) loop.exit(0);
  });

  const bool batch = options.keywords.size() > 1;
  bool searchFromHome = false;  // the keyword before rested on a page too large to read
  for (const std::string& next : options.keywords) {
    KeywordReport k;
    k.keyword = next;
    if (browserFailed || pageTimedOut || stopSignal()) {
      k.exitCode = stopSignal() ? 128 + stopSignal() : kExitFailed;
      report.keywords.push_back(k);
      continue;
    }
    keyword = next;
    before = form->stats();
    const int errorsBefore = errors.count;
    siteFailure.reset();
    (void)host->TakeAnswerTooLarge();  // another keyword's
    loadingSince.reset();
    repeats.Reset();
    // The operator types the keyword and presses "검색". After the first
    // keyword the step is past the login, so "검색" searches from the form
    // that every result page carries (the keyword box "qry" and the link
    // "javascript:qrychk();"): no new login, no home page.
    keywordBox.Type(text::ToAnsi(next));
    quietChecks = 0;
    restCheck.start(100);
    QTimer::singleShot(0, [&] {
      form->Guarded([&] {
        if (!searchFromHome) {
          form->btnAutoClick();
          return;
        }
        // The page the last keyword rested on is too large to read, and so
        // is its search form. The home page shows the form again to the
        // session that is logged in, as it does right after the login.
        nStep = STEP_LOGIN;
        form->GoToUrl(settings.SiteRoot);
      });
    });
    loop.exec();
    restCheck.stop();
    // A table whose snapshot never came is written without one.
    exports.Flush();

    const RunStats& now = form->stats();
    k.ran = true;
    k.pages = now.pagesHarvested - before.pagesHarvested;
    k.rows = now.rowsSaved - before.rowsSaved;
    k.rowsLost = now.rowsLost - before.rowsLost;
    k.snapshots = now.snapshots - before.snapshots;
    if (stopSignal()) {
      // As the operator's "조회중지": whatever the browser still does for
      // this run goes unanswered.
      form->Button8Click();
      k.restedAtStep = nStep;
      k.exitCode = 128 + stopSignal();
    } else {
      k.restedAtStep = nStep;
      std::optional<PageTooLarge> tooLarge;
      if (auto why = host->TakeAnswerTooLarge(); why && nStep == STEP_SAVE) {
        tooLarge = PageTooLarge{lastPage, std::move(*why), options.maxMessageMb};
      }
      searchFromHome = tooLarge.has_value();
      const Verdict verdict =
          Classify(k, browserFailed || pageTimedOut, errors.count - errorsBefore, siteFailure,
                   tooLarge, options.site, options.user);
      if (!verdict.message.empty()) err << "harvester: " << verdict.message << "\n";
      k.exitCode = verdict.exitCode;
    }
    report.keywords.push_back(k);
  }

  const RunStats stats = form->stats();
  report.pages = stats.pagesHarvested;
  report.rows = stats.rowsSaved;
  report.rowsLost = stats.rowsLost;
  report.snapshots = stats.snapshots;
  report.restedAtStep = nStep;
  report.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  form.reset();

  if (batch) {
    for (const auto& k : report.keywords) {
      err << "keyword \"" << k.keyword << "\": ";
      if (!k.ran) {
        err << "not searched, the run had ended (exit " << k.exitCode << ")\n";
        continue;
      }
      err << k.pages << " pages, " << k.rows << " rows, " << k.snapshots
          << " snapshots, rested at step " << k.restedAtStep << " (" << StepName(k.restedAtStep)
          << ")"
          << (k.exitCode == kExitOk ? "" : ", FAILED (exit " + std::to_string(k.exitCode) + ")")
          << "\n";
    }
  }
  err << "harvested " << report.pages << " pages, " << report.rows << " rows, " << report.snapshots
      << " snapshots, " << report.rowsLost << " rows not written, in " << Seconds(report.seconds)
      << " s";
  if (batch) err << " for " << report.keywords.size() << " keywords";
  err << "; the run rested at step " << report.restedAtStep << " (" << StepName(report.restedAtStep)
      << ")\n";

  report.exitCode = stopSignal() ? 128 + stopSignal() : BatchExitCode(report.keywords);
  if (const long long lost = LostLogRecords() - logLostBefore; lost > 0) {
    // Diagnostics only: the rows are not touched, so the exit code stands.
    err << "harvester: Log_File.txt could not be written in the current directory: " << lost
        << " log records lost, 0 rows lost\n";
  }
  if (!exports.failure().empty()) {
    err << "harvester: " << exports.failure() << "\n";
    if (report.exitCode == kExitOk) report.exitCode = kExitRowsLost;
  }
  return report;
}

}  // namespace run
