// `harvester run`: the unattended search without a window. It presses "검색"
// for the operator and exits when the run rests.
#pragma once

#include <iosfwd>
#include <string>

#include "browser/BrowserHost.h"
#include "settings/Options.h"
#include "signals/StopSignals.h"
#include "summary/Report.h"
#include "workers/Workers.h"

namespace run {

// Runs the keywords' searches one after another in one browser session, each
// to its rest: the first from the home page and the login, every other from
// the search form of the page the one before it rested on. One keyword that
// fails does not stop the others. The exit code is the one keyword's code
// for a single keyword; for several it is 0 when all succeeded, the common
// code when all failed alike, kExitSomeFailed otherwise. Needs a
// QCoreApplication.
//
// With `stop`, its first signal ends the run in order: after the row in
// hand, with no further page; the keyword in hand and every later one count
// as stopped, the summary is printed as at any end, and the exit code is
// 128 + the signal.
//
// Every end, a start refused or without a browser included, is told in the
// summary file and to the hook, but for a folder another run holds. Two
// options naming one file are refused before anything is opened.
//
// With workers (see ParallelRun.h), `startContexts` gives the local browser's
// contexts; without it each worker starts a browser of its own.
RunReport RunHeadless(const RunOptions& options, const browser::BrowserFactory& startBrowser,
                      std::ostream& err, const StopSignals* stop = nullptr,
                      const ContextsFactory& startContexts = {});

// A run whose settings were read but that could not start (no password, say):
// the summary file, when one is asked for, says so with `exitCode` and
// `message` rather than keep a run before's, and the hook is told. Neither
// when another run holds the folder (they may be its own), nor the summary
// file when it is one with another of the run's files.
void SummarizeRunNotStarted(const RunOptions& options, int exitCode, const std::string& message,
                            std::ostream& err);

}  // namespace run
