// Why a keyword's unattended run failed, told once, and its exit code: read
// from what the run did and the step it rested at.
#pragma once

#include <iosfwd>
#include <optional>

#include "ui/core/DocumentFailures.h"
#include "ui/core/HeadlessRun.h"
#include "ui/core/RunSettings.h"

namespace app {

// Prints the one clear message of a failed keyword to `err` and returns its
// exit code; kExitOk, and nothing printed, when it did not fail. `runEnded`:
// the browser failed or a page never finished loading (both already told);
// `errors`: errors the run's handlers raised (already shown); `siteFailure`:
// the first page the site failed during the keyword.
int Classify(const KeywordReport& k, bool runEnded, int errors,
             const std::optional<DocumentFailure>& siteFailure, const RunOptions& options,
             std::ostream& err);

}  // namespace app
