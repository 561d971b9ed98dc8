// How an unattended keyword's end is told: the exit code and the one message,
// from the step the run rested at and what it did.
#include "keyword/Classify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "form/Tmain.h"

namespace {

// One resting place of a run and what must be told of it. The members with defaults stand last, so
// that a row names them only where it differs; a row that sets a later one has to spell out those
// before it.
struct RestCase {
  const char* name;
  int step;
  // Pages harvested to their end. A harvest that stops at STEP_SAVE was therefore on page pages +
  // 1: with 2 here the message speaks of result page 3.
  int pages;
  int rows;
  // Becomes a DocumentFailure saying "HTTP 500" in the loop below.
  bool siteFailed;
  int exitCode;
  std::vector<std::string> said;  // each must be in the message
  bool tooLarge = false;          // the page's reading was refused for its size
  int rowsLost = 0;               // rows Result.txt did not take
  // Where the rows went: a keyword of a parallel run waits in its stage.
  const char* resultFile = "Result.txt";
};

// The path both begins and ends with "Result.txt", so a search for that name alone could not tell
// the staged file from the final one.
const char* const kStaged = "Result.txt.stage/2/Result.txt";

// The same step can end in different ways. STEP_SRH is kExitRestedEarly when no page followed but
// kExitFailed when an error page came, while STEP_MAIN is kExitSiteUnreachable either way.
// STEP_NEXT with 3 pages and 45 rows is a success with no message; with 4 rows lost it is
// kExitRowsLost, and with a failed page kExitFailed.
TEST(Classify, TellsEachRestAsWhatItIsAndNeverACutHarvestAsSuccess) {
  const RestCase cases[] = {
      {"a harvest cut short after two pages",
       STEP_SAVE,
       2,
       37,
       false,
       run::kExitFailed,
       {"result page 3 stopped before its end", "37 rows", "stay in Result.txt", "rest of page 3"}},
      {"the harvest of the first page cut short",
       STEP_SAVE,
       0,
       4,
       false,
       run::kExitFailed,
       {"result page 1 stopped before its end", "4 rows"}},
      {"a harvest cut short by a failed page",
       STEP_SAVE,
       1,
       20,
       true,
       run::kExitFailed,
       {"result page 2 stopped", "HTTP 500"}},
      {"the search answered by no result page",
       STEP_SRH,
       0,
       0,
       false,
       run::kExitRestedEarly,
       {"search was submitted", "no result page followed"}},
      {"the search answered by an error page",
       STEP_SRH,
       0,
       0,
       true,
       run::kExitFailed,
       {"http://site.test/ failed a page (HTTP 500)", "after 0 pages and 0 rows"}},
      {"the login answered by no search form",
       STEP_LOGIN,
       0,
       0,
       false,
       run::kExitRestedEarly,
       {"rested at the login", "check the user id and password"}},
      {"the home page never shown",
       STEP_MAIN,
       0,
       0,
       false,
       run::kExitSiteUnreachable,
       {"http://site.test/ did not show its home page", "check --site"}},
      {"the home page not answered",
       STEP_MAIN,
       0,
       0,
       true,
       run::kExitSiteUnreachable,
       {"http://site.test/ did not answer for its home page (HTTP 500)", "check --site"}},
      {"a first page too large to read",
       STEP_SAVE,
       0,
       0,
       false,
       run::kExitFailed,
       {"the page http://site.test/zorvik/search.jsp?qry=x is too large to read",
        "(--max-message-mb 1)", "stopped after 0 pages and 0 rows"},
       true},
      {"rows Result.txt did not take",
       STEP_NEXT,
       2,
       30,
       false,
       run::kExitRowsLost,
       {"4 rows could not be written to Result.txt", "free space"},
       false,
       4},
      {"the last page harvested", STEP_NEXT, 3, 45, false, run::kExitOk, {}},
      {"a failed page of a staged keyword",
       STEP_NEXT,
       2,
       30,
       true,
       run::kExitFailed,
       {"failed a page (HTTP 500)",
        "wait in Result.txt.stage/2/Result.txt for their turn in "
        "Result.txt"},
       false,
       0,
       kStaged},
      {"a staged keyword's harvest cut short",
       STEP_SAVE,
       1,
       12,
       false,
       run::kExitFailed,
       {"12 rows written before it stopped wait in Result.txt.stage/2/Result.txt"},
       false,
       0,
       kStaged},
      {"a staged keyword's page too large",
       STEP_SAVE,
       1,
       9,
       false,
       run::kExitFailed,
       {"9 rows, which wait in Result.txt.stage/2/Result.txt"},
       true,
       0,
       kStaged},
      {"rows a staged keyword's file did not take",
       STEP_NEXT,
       2,
       30,
       false,
       run::kExitRowsLost,
       {"4 rows could not be written to Result.txt.stage/2/Result.txt"},
       false,
       4,
       kStaged},
  };
  for (const auto& c : cases) {
    // Adds the row's name to each failure below, since all rows share the same lines.
    SCOPED_TRACE(c.name);
    // A fresh report for every row, so that nothing carries over from the one before.
    run::KeywordReport k;
    k.pages = c.pages;
    k.rows = c.rows;
    k.rowsLost = c.rowsLost;
    k.restedAtStep = c.step;
    // Stays empty unless the row asks for a failure. An empty optional is how Classify is told
    // that no page failed, and `tooLarge` below works the same way.
    std::optional<browser::DocumentFailure> failure;
    if (c.siteFailed)
      failure =
          browser::DocumentFailure{.url = "http://site.test/zorvik/search.jsp", .what = "HTTP 500"};
    // The last member, 1, is the limit that the message has to repeat as "--max-message-mb 1", and
    // the address is to appear whole, with its query.
    std::optional<run::PageTooLarge> tooLarge;
    if (c.tooLarge)
      tooLarge =
          run::PageTooLarge{"http://site.test/zorvik/search.jsp?qry=x", "the answer was 3 MB", 1};
    const run::Verdict verdict = run::Classify(k, false, 0, failure, tooLarge, "http://site.test/",
                                               "operator", c.resultFile);
    EXPECT_EQ(verdict.exitCode, c.exitCode);
    const std::string& message = verdict.message;
    // An empty list stands for success, where the message must be empty too. Without this check a
    // stray message would pass, as there would be no parts to look for.
    if (c.said.empty()) {
      EXPECT_EQ(message, "");
      continue;
    }
    EXPECT_EQ(message.find('\n'), std::string::npos) << "one line: " << message;
    // Only parts are compared, so the wording between them may change without touching the table.
    for (const std::string& part : c.said) {
      EXPECT_NE(message.find(part), std::string::npos) << part << " in: " << message;
    }
    // Made into a std::string because comparing two char pointers would compare addresses. The
    // phrase searched for is also the beginning of "stay in Result.txt.stage/...", so a staged
    // keyword's rows may not be said to "stay" at all; the rows above expect "wait".
    if (std::string(c.resultFile) != "Result.txt") {
      EXPECT_EQ(message.find("stay in Result.txt"), std::string::npos)
          << "the rows are not in Result.txt yet: " << message;
    }
    // Advice about the password belongs to the login step alone. At every other step it would send
    // the reader after the wrong cause.
    if (c.step != STEP_LOGIN) {
      EXPECT_EQ(message.find("password"), std::string::npos)
          << "a page tampered with after the login is no wrong account: " << message;
    }
  }
}

}  // namespace
