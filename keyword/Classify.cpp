#include "keyword/Classify.h"

#include <sstream>

#include "form/Tmain.h"
#include "util/ResultFile.h"

namespace run {

namespace {

// The one line of a verdict, written as a stream.
class Message {
 public:
  template <class T>
  Message& operator<<(const T& part) {
    text_ << part;
    return *this;
  }
  Verdict Is(int exitCode) const { return Verdict{exitCode, text_.str()}; }

 private:
  std::ostringstream text_;
};

}  // namespace

std::string RowsStay(const std::filesystem::path& resultFile) {
  if (resultFile == util::kResultFileName) return "stay in Result.txt";
  return "wait in " + resultFile.string() + " for their turn in Result.txt";
}

Verdict Classify(const KeywordReport& k, bool runEnded, int errors,
                 const std::optional<browser::DocumentFailure>& siteFailure,
                 const std::optional<PageTooLarge>& tooLarge, const std::string& site,
                 const std::string& user, const std::filesystem::path& resultFile) {
  Message err;
  if (runEnded || errors > 0) return Verdict{kExitFailed, {}};
  if (tooLarge && k.rowsLost == 0) {
    // Told before anything that reads the step: the page too large may be a
    // keyword's first, and its reading was refused, not its rows missing.
    err << "the page " << tooLarge->address << " is too large to read: " << tooLarge->why
        << " (--max-message-mb " << tooLarge->limitMb << "); the keyword stopped after " << k.pages
        << " pages and " << k.rows << " rows, which " << RowsStay(resultFile) << "; 0 rows lost";
    return err.Is(kExitFailed);
  }
  if (k.pages == 0 && k.restedAtStep <= STEP_MAIN) {
    if (siteFailure) {
      err << "the site " << site << " did not answer for its home page (" << siteFailure->what
          << "); check --site and that the site is up";
    } else {
      err << "the site " << site
          << " did not show its home page with the frame \"main\"; check --site and that the "
             "site is up";
    }
    return err.Is(kExitSiteUnreachable);
  }
  if (k.pages == 0 && k.restedAtStep == STEP_LOGIN) {
    err << "the run rested at the login (step " << k.restedAtStep
        << ") before any result page: the site did not show its search form after logging in as "
        << user << "; check the user id and password";
    return err.Is(kExitRestedEarly);
  }
  if (k.pages == 0 && k.restedAtStep == STEP_SRH && !siteFailure) {
    // Past the login: whatever went wrong, the account is not what to check.
    err << "the search was submitted (step " << k.restedAtStep
        << ") but no result page followed: the site did not show its result page in the frame "
           "\"main\"; check that the site still serves its search form and answers it, and see "
           "the pages it showed with --verbose";
    return err.Is(kExitRestedEarly);
  }
  if (k.rowsLost > 0) {
    err << k.rowsLost << " rows could not be written to " << resultFile.string()
        << " in the current directory; check its permissions and free space";
    return err.Is(kExitRowsLost);
  }
  if (k.restedAtStep == STEP_SAVE) {
    // The harvest returned early on a failed call to the page: it was read
    // while it changed under it (a page that reloads itself, a script that
    // rewrites it), or the browser lost it.
    const int page = k.pages + 1;
    err << "the harvest of result page " << page
        << " stopped before its end: the page failed under it (";
    if (siteFailure) {
      err << "the site failed a page: " << siteFailure->what;
    } else {
      err << "it changed or reloaded while it was read";
    }
    err << "); the " << k.rows << " rows written before it stopped " << RowsStay(resultFile)
        << ", 0 rows lost; the rest of page " << page << " and the pages after it were not "
        << "harvested";
    return err.Is(kExitFailed);
  }
  if (siteFailure) {
    // The run rests as it would on a last page; only the reason differs, and
    // the operator has to hear it.
    err << "the site " << site << " failed a page (" << siteFailure->what
        << "): the run rested at step " << k.restedAtStep << " after " << k.pages << " pages and "
        << k.rows << " rows, which " << RowsStay(resultFile) << "; 0 rows lost";
    return err.Is(kExitFailed);
  }
  return Verdict{};
}

}  // namespace run
