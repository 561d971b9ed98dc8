// Why a keyword's run failed, told once, and its exit code: read from what
// the run did and the step it rested at. The unattended run prints it; the
// window shows it on its log pane.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "browser/BrowserHost.h"
#include "summary/Report.h"
#include "util/ResultFile.h"

namespace run {

struct Verdict {
  int exitCode = kExitOk;
  // One line for the operator; empty when there is nothing to tell (the
  // keyword succeeded, or its failure was told as it happened).
  std::string message;
};

// A page whose reading the browser could not hand over for its size, which
// stopped the harvest: its address, the binding's words on the answer, and
// the limit in force (--max-message-mb).
struct PageTooLarge {
  std::string address;
  std::string why;
  int limitMb = 0;
};

// `runEnded`: the browser failed or a page never finished loading (both
// already told); `errors`: errors the run's handlers raised (already shown);
// `siteFailure`: the first page the site failed during the keyword;
// `tooLarge`: the page whose reading was refused for its size, if that
// stopped the harvest. `site` and `user` are named in the message (never the
// password), and so is `resultFile`, the file the keyword's rows went to.
Verdict Classify(const KeywordReport& k, bool runEnded, int errors,
                 const std::optional<browser::DocumentFailure>& siteFailure,
                 const std::optional<PageTooLarge>& tooLarge, const std::string& site,
                 const std::string& user,
                 const std::filesystem::path& resultFile = util::kResultFileName);

// Where a keyword's rows stay, said of them: "stay in Result.txt", or, for a
// keyword staged apart until the keywords before it are in, "wait in
// Result.txt.stage/3/Result.txt for their turn in Result.txt".
std::string RowsStay(const std::filesystem::path& resultFile);

}  // namespace run
