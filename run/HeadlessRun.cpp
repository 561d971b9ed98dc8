#include "run/HeadlessRun.h"

#include <chrono>
#include <ctime>
#include <ostream>

#include "archive/GoneRowsExport.h"
#include "archive/NewRowsExport.h"
#include "archive/RunArchive.h"
#include "browser/cdp/Endpoint.h"
#include "export/ExportSet.h"
#include "harvest/SnapshotRoot.h"
#include "journal/KeywordStage.h"
#include "journal/Resume.h"
#include "journal/RunFolderLock.h"
#include "keyword/BrowserRequestFor.h"
#include "keyword/KeywordRunner.h"
#include "keyword/WindowlessForm.h"
#include "run/Batch.h"
#include "run/Notify.h"
#include "settings/FileClash.h"
#include "summary/Summary.h"
#include "summary/SummaryFile.h"
#include "util/ResultFile.h"
#include "util/Tutil.h"
#include "util/UtcClock.h"
#include "workers/ParallelRun.h"
#include "workers/Workers.h"

namespace run {
namespace {

std::unique_ptr<browser::BrowserHost> StartBrowser(const RunOptions& options,
                                                   const browser::BrowserFactory& startBrowser,
                                                   std::ostream& err, std::string& error) {
  const browser::BrowserRequest request = BrowserRequestFor(options, options.browserEndpoint);
  std::unique_ptr<browser::BrowserHost> host = startBrowser(request, error);
  if (!host) {
    err << "harvester: " << error << "\n";
    if (!request.endpoint.empty()) {
      err << "  check that the browser runs, that its DevTools port is reachable from here (its "
             "--remote-debugging-address, a firewall, a tunnel) and that the address is a ws:// "
             "DevTools address or http://host:port\n";
    } else if (error.find("chromium-headless-shell") == std::string::npos) {
      // Whatever kept it from starting, the way out is the same: the browser
      // the run is made for, or another one named on the command line.
      err << "  install the Debian package chromium-headless-shell or name a Chromium binary with "
             "--browser PATH\n";
    }
    return nullptr;
  }
  if (!request.endpoint.empty()) {
    err << "harvester: working in a browser context of our own in the browser at "
        << browser::cdp::RedactEndpoint(request.endpoint) << "\n";
  }
  return host;
}

// What every end of a run tells besides standard error, when asked for.
struct Told {
  archive::RunArchive* archive = nullptr;
  std::optional<WebHook> hook;
  // False when the summary file cannot take the summary, or would replace
  // another of the run's files.
  bool summary = true;
};

// The summary file and the hook: a summary of a run before must never stand
// for this one, wherever it ended.
void Tell(const RunReport& report, const RunOptions& options, const Told& told, std::ostream& err) {
  if (told.summary && !options.summaryFile.empty()) {
    if (std::string error; !WriteSummaryFile(options.summaryFile, report, options.site, error)) {
      err << "harvester: " << error << "\n";
    }
  }
  if (told.hook)
    err << "harvester: " << Notify(*told.hook, SummaryJson(report, options.site)) << "\n";
}

// A run that ended before its first keyword, each keyword not searched.
RunReport NotStarted(int exitCode, std::string message, const std::vector<std::string>& keywords,
                     const RunOptions& options, const Told& told, std::ostream& err) {
  RunReport report;
  report.exitCode = exitCode;
  report.message = std::move(message);
  for (const std::string& keyword : keywords) {
    KeywordReport k;
    k.keyword = keyword;
    k.exitCode = exitCode;
    report.keywords.push_back(std::move(k));
  }
  Tell(report, options, told, err);
  return report;
}

// The hook's address, read first so that every later end can be told to it.
// Why it cannot be used; empty when it can (or there is none).
std::string ReadHook(const RunOptions& options, Told& told) {
  if (options.notify.empty()) return {};
  ParsedWebHook parsed = ParseWebHook(options.notify);
  if (!parsed.hook) return parsed.error + "; so it is not told that the run did not start";
  told.hook = std::move(parsed.hook);
  return {};
}

// The files the run keeps itself, beside Result.txt in the current folder.
std::vector<NamedFile> OwnFiles() {
  const std::string journal = kJournalFile;
  return {OwnFile(util::kResultFileName, "the run's own Result.txt"),
          OwnFile(journal, "the run's own journal " + journal),
          OwnFile(journal + ".new", journal + ".new, the temporary file of the run's own journal"),
          OwnFile(kStageRoot, std::string("the run's own stage folder ") + kStageRoot, true),
          // The file log (util/Tutil.h), when its switch is on.
          OwnFile("Log_File.txt", "the run's own log Log_File.txt")};
}

// New rows, and rows gone, are the archive's to tell.
std::optional<std::string> ArchiveMissing(const RunOptions& options) {
  if (!options.archive.empty()) return std::nullopt;
  if (!options.exportNew.empty()) {
    return "--export-new needs --archive FILE (or archive = in the config file): the archive is "
           "what tells new rows from rows seen before";
  }
  if (!options.exportGone.empty()) {
    return "--export-gone needs --archive FILE (or archive = in the config file): the archive is "
           "what tells the rows gone from those still listed";
  }
  return std::nullopt;
}

// The archive's part of the end: every keyword's new rows (those a resumed
// run skipped as ended before included), --export-new, the run's end.
void EndArchive(archive::RunArchive& archive, RunReport& report, const RunOptions& options,
                std::ostream& err) {
  int total = 0, gone = 0;
  for (KeywordReport& k : report.keywords) {
    if (!k.newRows) k.newRows = archive.NewRows(k.keyword);
    // A keyword that ended in the part before a --resume is told as well.
    if (!k.goneRows && k.goneUnknown.empty()) archive.TellGone(k);
    total += *k.newRows;
    gone += k.goneRows.value_or(0);
  }
  report.newRows = total;
  report.goneRows = gone;
  if (!options.exportNew.empty()) {
    if (std::string error; !archive::WriteNewRows(archive, options.exportNew, error)) {
      err << "harvester: " << error << "\n";
      if (report.exitCode == kExitOk) report.exitCode = kExitRowsLost;
    }
  }
  if (!options.exportGone.empty()) {
    if (std::string error; !archive::WriteGoneRows(archive, options.exportGone, error)) {
      err << "harvester: " << error << "\n";
      if (report.exitCode == kExitOk) report.exitCode = kExitRowsLost;
    }
  }
  // Told when it happened; rows the archive lacks are a loss all the same.
  if (!archive.failure().empty() && report.exitCode == kExitOk) report.exitCode = kExitRowsLost;
  archive.End(report, /*resumable=*/true);
}

// The summary, on standard error and in the summary file, and to the hook.
void Finish(RunReport& report, std::chrono::steady_clock::time_point started,
            const RunOptions& options, long long logLostBefore, Told& told, std::ostream& err) {
  report.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (told.archive) EndArchive(*told.archive, report, options, err);
  PrintSummary(report, err);
  if (const long long lost = LostLogRecords() - logLostBefore; lost > 0) {
    // Diagnostics only: the rows are not touched, so the exit code stands.
    err << "harvester: Log_File.txt could not be written in the current directory: " << lost
        << " log records lost, 0 rows lost\n";
  }
  Tell(report, options, told, err);
}

// The run's record in the archive and its journal name each other: a new
// run's record is made as its journal starts, a resumed one goes on with the
// record its journal names, and only while that run has not ended.
RunRecordBinding RecordBinding(archive::RunArchive& archive, std::ostream& err) {
  RunRecordBinding binding;
  const std::filesystem::path file = std::filesystem::absolute(archive.file()).lexically_normal();
  binding.problem = [&archive, file](const ArchivedRun& named) -> std::string {
    if (named.archive != file) {
      return "the journal's run was recorded in the archive " + named.archive.string() +
             ", not in " + file.string() + ": resume with --archive " + named.archive.string() +
             ", or without --archive";
    }
    return archive.ContinueProblem(named.run);
  };
  binding.bind = [&archive, file,
                  &err](const std::optional<ArchivedRun>& named) -> std::optional<ArchivedRun> {
    if (named && named->archive == file) {
      archive.Continue(named->run);
      return named;
    }
    try {
      return ArchivedRun{archive.Begin(), file};
    } catch (const archive::ArchiveError& error) {
      err << "harvester: the archive " << archive.file().string()
          << " could not record the run's start (" << error.what() << ")\n";
      return std::nullopt;
    }
  };
  return binding;
}

// --discard-unfinished: the run the journal names is thrown away in the
// archive too, so that its rows count as seen by no one.
void DiscardUnfinished(archive::RunArchive& archive, std::ostream& err) {
  std::string unreadable;
  const std::optional<JournalContents> contents = ReadJournal(kJournalFile, unreadable);
  if (!contents || !contents->archived) return;
  const std::filesystem::path file = std::filesystem::absolute(archive.file()).lexically_normal();
  if (contents->archived->archive != file) return;
  if (archive.Discard(contents->archived->run)) {
    err << "harvester: run #" << contents->archived->run << " of the archive "
        << archive.file().string() << " is thrown away with the journal\n";
  }
}

}  // namespace

void SummarizeRunNotStarted(const RunOptions& options, int exitCode, const std::string& message,
                            std::ostream& err) {
  // A run going on in this folder may own the summary file and the hook.
  const RunFolderLock::Taken folder = RunFolderLock::Take(".");
  if (!folder.error.empty()) return;
  Told told;
  ReadHook(options, told);
  told.summary = !options.summaryFile.empty() && SummaryFileProblem(options.summaryFile).empty();
  if (const auto clash = FindFileClash(FilesOfRun(options, OwnFiles()))) {
    told.summary = told.summary && !clash->Involves("--summary");
  }
  std::vector<std::string> ignored;
  NotStarted(exitCode, message, DistinctKeywords(options.keywords, ignored), options, told, err);
}

// A file of the run that clashes with another, or a summary file that cannot
// be written; `told` learns that the summary is then not to be written.
std::optional<std::string> FilesProblem(const RunOptions& options, Told& told) {
  if (const auto clash = FindFileClash(FilesOfRun(options, OwnFiles()))) {
    // Written, the summary would replace the file it clashes with.
    told.summary = !clash->Involves("--summary");
    return clash->message;
  }
  if (!options.summaryFile.empty()) {
    if (std::string problem = SummaryFileProblem(options.summaryFile); !problem.empty()) {
      told.summary = false;
      return problem;
    }
  }
  return std::nullopt;
}

// A run that did not finish is not thrown away by one that does not go on
// with it.
std::optional<std::string> UnfinishedProblem(const RunOptions& options) {
  if (options.resume || options.discardUnfinished) return std::nullopt;
  const RunFiles files{util::kResultFileName, kJournalFile, options.exports};
  if (std::string unfinished = UnfinishedRun(files, kStageRoot); !unfinished.empty()) {
    return unfinished;
  }
  return std::nullopt;
}

// The keywords one after another in one browser, and the run's figures.
void HarvestInOneBrowser(RunReport& report, browser::BrowserHost& host, const RunOptions& options,
                         const std::filesystem::path& snapshotRoot, exports::ExportSet& exports,
                         RunStart& start, std::ostream& err, const StopSignals* stop,
                         archive::RunArchive* archive) {
  WindowlessForm desk(host, FormSettings(options), SnapshotOptions{snapshotRoot, util::UtcNow}, err,
                      options.verbose);
  KeywordRunner runner(desk, host, options, exports, start.journal.get(), err, stop, archive);
  report.keywords = Batch(runner, std::move(start.tasks), stop).Run();
  std::vector<int> codes;
  for (const KeywordReport& k : report.keywords) codes.push_back(k.exitCode);
  const RunStats& stats = desk.form().stats();
  report.pages = stats.pagesHarvested;
  report.rows = stats.rowsSaved;
  report.rowsLost = stats.rowsLost;
  report.snapshots = stats.snapshots;
  report.capturesFailed = stats.capturesFailed;
  report.restedAtStep = desk.form().nStep;
  report.exitCode =
      runner.stopSignal() ? SignalExitCode(runner.stopSignal()) : BatchExitCode(codes);
}

RunReport RunHeadless(const RunOptions& options, const browser::BrowserFactory& startBrowser,
                      std::ostream& err, const StopSignals* stop,
                      const ContextsFactory& startContexts) {
  RunReport report;
  const auto started = std::chrono::steady_clock::now();
  text::SetEncoding(options.encoding);

  // The run's files are its own until it ends. Refused here, the run tells
  // nothing more: the summary file and the hook may be the running one's.
  const RunFolderLock::Taken folder = RunFolderLock::Take(".");
  if (!folder.error.empty()) {
    err << "harvester: " << folder.error << "\n";
    report.exitCode = kExitUsage;
    return report;
  }
  std::vector<std::string> warnings;
  const std::vector<std::string> keywords = DistinctKeywords(options.keywords, warnings);
  // From here on every end is told, in the summary file and to the hook.
  // Settings the operator must fix are told before a browser starts, and
  // before any file is made, cut or removed.
  Told told;
  const std::string hookProblem = ReadHook(options, told);
  const auto refuse = [&](int exitCode, const std::string& message) {
    err << "harvester: " << message << "\n";
    return NotStarted(exitCode, message, keywords, options, told, err);
  };
  if (auto problem = FilesProblem(options, told)) return refuse(kExitUsage, *problem);
  if (!hookProblem.empty()) return refuse(kExitUsage, hookProblem);
  if (auto problem = UnfinishedProblem(options)) return refuse(kExitUsage, *problem);
  if (!folder.warning.empty()) err << "harvester: warning: " << folder.warning << "\n";
  const std::filesystem::path snapshotRoot = SnapshotRootOf(options);
  if (const auto problem = SnapshotRootProblem(snapshotRoot)) return refuse(kExitUsage, *problem);
  if (const auto problem = BrowsersProblem(options)) return refuse(kExitUsage, *problem);
  if (const auto problem = ArchiveMissing(options)) return refuse(kExitUsage, *problem);
  // Opened once, here, and handed to the run's runners.
  std::unique_ptr<archive::RunArchive> archived;
  if (!options.archive.empty()) {
    try {
      archived = archive::RunArchive::Open(options, keywords, err);
    } catch (const archive::ArchiveError& error) {
      return refuse(kExitUsage, error.what());
    }
    told.archive = archived.get();
  }
  if (options.discardUnfinished) {
    // The journal is replaced as the run starts.
    std::error_code ec;
    std::filesystem::remove_all(kStageRoot, ec);
  }
  for (const std::string& warning : warnings) err << "harvester: warning: " << warning << "\n";
  const std::optional<RunRecordBinding> record =
      archived ? std::optional(RecordBinding(*archived, err)) : std::nullopt;
  if (archived && options.discardUnfinished) DiscardUnfinished(*archived, err);
  const RunRecordBinding* bound = record ? &*record : nullptr;
  if (Parallel(options)) {
    const long long logLostBefore = LostLogRecords();
    report = RunParallel(options, keywords, startBrowser, startContexts, err, stop, bound,
                         archived.get());
    if (!report.message.empty()) {
      return NotStarted(report.exitCode, report.message, keywords, options, told, err);
    }
    Finish(report, started, options, logLostBefore, told, err);
    return report;
  }
  exports::ExportSet exports;
  RunStart start = StartRun(options, keywords, exports, err, bound);
  if (!start.error.empty()) return refuse(kExitUsage, start.error);
  std::string browserError;
  std::unique_ptr<browser::BrowserHost> host =
      StartBrowser(options, startBrowser, err, browserError);
  if (!host) return NotStarted(kExitNoBrowser, browserError, keywords, options, told, err);
  const long long logLostBefore = LostLogRecords();

  HarvestInOneBrowser(report, *host, options, snapshotRoot, exports, start, err, stop,
                      archived.get());
  if (!exports.failure().empty()) {
    err << "harvester: " << exports.failure() << "\n";
    if (report.exitCode == kExitOk) report.exitCode = kExitRowsLost;
  }
  if (start.journal && !start.journal->failure().empty()) {
    // The rows are whole; only a resume after a crash could not be trusted.
    err << "harvester: " << start.journal->failure() << "\n";
  }
  Finish(report, started, options, logLostBefore, told, err);
  return report;
}

}  // namespace run
