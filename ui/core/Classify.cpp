#include "ui/core/Classify.h"

#include <ostream>

#include "ui/Tmain.h"

namespace app {

int Classify(const KeywordReport& k, bool runEnded, int errors,
             const std::optional<DocumentFailure>& siteFailure, const RunOptions& options,
             std::ostream& err) {
  if (runEnded || errors > 0) return kExitFailed;
  if (k.pages == 0 && k.restedAtStep <= STEP_MAIN) {
    err << "harvester: the site " << options.site
        << " did not show its home page with the frame \"main\"; check --site and that the site is "
           "up\n";
    return kExitSiteUnreachable;
  }
  if (k.pages == 0 && k.restedAtStep == STEP_LOGIN) {
    err << "harvester: the run rested at the login (step " << k.restedAtStep
        << ") before any result page: the site did not show its search form after logging in as "
        << options.user << "; check the user id and password\n";
    return kExitRestedEarly;
  }
  if (k.pages == 0 && k.restedAtStep == STEP_SRH) {
    // Past the login: whatever went wrong, the account is not what to check.
    err << "harvester: the search was submitted (step " << k.restedAtStep
        << ") but no result page followed: the site did not show its result page in the frame "
           "\"main\"; check that the site still serves its search form and answers it, and see "
           "the pages it showed with --verbose\n";
    return kExitRestedEarly;
  }
  if (k.rowsLost > 0) {
    err << "harvester: " << k.rowsLost
        << " rows could not be written to Result.txt in the current directory; check its "
           "permissions and free space\n";
    return kExitRowsLost;
  }
  if (k.restedAtStep == STEP_SAVE) {
    // The harvest returned early on a failed call to the page: it was read
    // while it changed under it (a page that reloads itself, a script that
    // rewrites it), or the browser lost it.
    const int page = k.pages + 1;
    err << "harvester: the harvest of result page " << page
        << " stopped before its end: the page failed under it (";
    if (siteFailure) {
      err << "the site failed a page: " << siteFailure->what;
    } else {
      err << "it changed or reloaded while it was read";
    }
    err << "); the " << k.rows << " rows written before it stopped stay in Result.txt, 0 rows "
        << "lost; the rest of page " << page << " and the pages after it were not harvested\n";
    return kExitFailed;
  }
  if (siteFailure) {
    // The run rests as it would on a last page; only the reason differs, and
    // the operator has to hear it.
    err << "harvester: the site " << options.site << " failed a page (" << siteFailure->what
        << "): the run rested at step " << k.restedAtStep << " after " << k.pages << " pages and "
        << k.rows << " rows, which stay in Result.txt; 0 rows lost\n";
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace app
