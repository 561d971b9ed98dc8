// The fault-mode flags of harvester-demo-site: what each accepts, what it
// refuses and what the refusal tells the person who typed it; and the table
// of all its flags, which its parser, help and manual page read.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "site/CommandLine.h"
#include "site/FaultFlags.h"

namespace {

using site::FlagRead;
using site::SiteFaults;

// One run of flags against a fresh SiteFaults. The pairs are applied in order to the same object,
// so a case can show whether a repeated flag adds to the earlier value or replaces it.
struct FlagCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> args;  // flag, value
  FlagRead read;                                          // of the last pair
  SiteFaults faults;                                      // after all pairs
  // The default lets a case leave this out, both when the flag is taken and when it is refused
  // without a reason.
  std::string why = {};  // part of the refusal's reason; "" when there is none
};
void PrintTo(const FlagCase& c, std::ostream* os) {
  *os << c.name;
}

class SiteFaultFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(SiteFaultFlags, StoreWhatTheyAcceptAndSayWhyTheyRefuse) {
  const FlagCase& c = GetParam();
  SiteFaults faults;
  // Overwritten on each pass, so only the last pair's outcome is judged. A case therefore needs at
  // least one pair.
  site::FlagOutcome outcome;
  for (const auto& [flag, value] : c.args) outcome = site::ReadFaultFlag(flag, value, faults);
  EXPECT_EQ(outcome.read, c.read);
  // Compares the whole struct, so a refused flag must leave the faults as they were and an
  // accepted one must not touch its neighbours.
  EXPECT_EQ(faults, c.faults);
  // An empty fragment needs a check of its own, because searching for "" succeeds in any text and
  // would let an unexpected reason through.
  if (c.why.empty()) {
    EXPECT_EQ(outcome.why, "");
  } else {
    EXPECT_NE(outcome.why.find(c.why), std::string::npos) << outcome.why;
  }
}

// Fragments of the refusal texts, to be kept in step with the wording ReadFaultFlag uses. This one
// serves both --fail-once-at and --hang-once-at, which accept the same pages.
const std::string kPageRange = "between 1 and 1000000";
const std::string kStatuses = "503, 429, 500 or 408";
const std::string kSeconds = "between 0 and 86400";
// Zero is inside this range and switches the limit off, whereas page numbers start at 1.
const std::string kSessionRange = "between 0 (no limit) and 1000000";

// The designated initialisers leave unnamed fields at their defaults, so each case also states
// that nothing else changed; they must follow the order in which SiteFaults declares its fields.
// Lists add up and keep a value once: pages 5, 2, 5 give {2, 5}. Single values are replaced: 429
// and then 503 leave 503. The limits are tried on both sides, as with 86400 and 86401. A flag that
// is no fault answers kNotAFault and keeps what earlier flags stored.
INSTANTIATE_TEST_SUITE_P(
    Cases, SiteFaultFlags,
    ::testing::Values(
        FlagCase{"FailOnceAt", {{"--fail-once-at", "3"}}, FlagRead::kTaken, {.failOnce = {3}}},
        FlagCase{"FailOnceAtAddsEachPage",
                 {{"--fail-once-at", "5"}, {"--fail-once-at", "2"}, {"--fail-once-at", "5"}},
                 FlagRead::kTaken,
                 {.failOnce = {2, 5}}},
        FlagCase{"FailOnceAtLargest",
                 {{"--fail-once-at", "1000000"}},
                 FlagRead::kTaken,
                 {.failOnce = {1000000}}},
        FlagCase{"FailOnceAtZero", {{"--fail-once-at", "0"}}, FlagRead::kRefused, {}, kPageRange},
        FlagCase{
            "FailOnceAtNegative", {{"--fail-once-at", "-2"}}, FlagRead::kRefused, {}, kPageRange},
        FlagCase{"FailOnceAtTooLarge",
                 {{"--fail-once-at", "1000001"}},
                 FlagRead::kRefused,
                 {},
                 kPageRange},
        FlagCase{
            "FailOnceAtTrailing", {{"--fail-once-at", "3x"}}, FlagRead::kRefused, {}, kPageRange},
        FlagCase{"FailOnceAtEmpty", {{"--fail-once-at", ""}}, FlagRead::kRefused, {}, kPageRange},
        FlagCase{"Status429",
                 {{"--fail-once-status", "429"}},
                 FlagRead::kTaken,
                 {.failOnceStatus = 429}},
        FlagCase{"Status500",
                 {{"--fail-once-status", "500"}},
                 FlagRead::kTaken,
                 {.failOnceStatus = 500}},
        FlagCase{"Status408",
                 {{"--fail-once-status", "408"}},
                 FlagRead::kTaken,
                 {.failOnceStatus = 408}},
        FlagCase{"StatusLastWins",
                 {{"--fail-once-status", "429"}, {"--fail-once-status", "503"}},
                 FlagRead::kTaken,
                 {.failOnceStatus = 503}},
        FlagCase{"Status404", {{"--fail-once-status", "404"}}, FlagRead::kRefused, {}, kStatuses},
        FlagCase{"Status502", {{"--fail-once-status", "502"}}, FlagRead::kRefused, {}, kStatuses},
        FlagCase{"StatusWord", {{"--fail-once-status", "busy"}}, FlagRead::kRefused, {}, kStatuses},
        FlagCase{
            "RetryAfterZero", {{"--retry-after", "0"}}, FlagRead::kTaken, {.retryAfterSeconds = 0}},
        FlagCase{"RetryAfterDay",
                 {{"--retry-after", "86400"}},
                 FlagRead::kTaken,
                 {.retryAfterSeconds = 86400}},
        FlagCase{"RetryAfterNegative", {{"--retry-after", "-1"}}, FlagRead::kRefused, {}, kSeconds},
        FlagCase{
            "RetryAfterTooLong", {{"--retry-after", "86401"}}, FlagRead::kRefused, {}, kSeconds},
        FlagCase{
            "RetryAfterFraction", {{"--retry-after", "1.5"}}, FlagRead::kRefused, {}, kSeconds},
        FlagCase{"SessionPages", {{"--session-pages", "4"}}, FlagRead::kTaken, {.sessionPages = 4}},
        FlagCase{"SessionPagesOff",
                 {{"--session-pages", "5"}, {"--session-pages", "0"}},
                 FlagRead::kTaken,
                 {.sessionPages = 0}},
        FlagCase{"SessionPagesNegative",
                 {{"--session-pages", "-3"}},
                 FlagRead::kRefused,
                 {},
                 kSessionRange},
        FlagCase{"SessionPagesWord",
                 {{"--session-pages", "two"}},
                 FlagRead::kRefused,
                 {},
                 kSessionRange},
        FlagCase{"HangOnceAtAddsEachPage",
                 {{"--hang-once-at", "4"}, {"--hang-once-at", "2"}},
                 FlagRead::kTaken,
                 {.hangOnce = {2, 4}}},
        FlagCase{"HangOnceAtZero", {{"--hang-once-at", "0"}}, FlagRead::kRefused, {}, kPageRange},
        FlagCase{"PopupsChain",
                 {{"--popups", "link"}, {"--popups", "chain"}},
                 FlagRead::kTaken,
                 {.popups = site::PopupKind::kChain}},
        FlagCase{"PopupsBackToNotice",
                 {{"--popups", "form"}, {"--popups", "notice"}},
                 FlagRead::kTaken,
                 {.popups = site::PopupKind::kNotice}},
        FlagCase{"PopupsUnknownKind",
                 {{"--popups", "tab"}},
                 FlagRead::kRefused,
                 {},
                 "notice, open, link, form or chain"},
        // The older fault flags keep their ranges and their bare refusal.
        FlagCase{
            "ErrorFromPage", {{"--error-from-page", "2"}}, FlagRead::kTaken, {.errorFromPage = 2}},
        FlagCase{"ErrorFromPageWord", {{"--error-from-page", "x"}}, FlagRead::kRefused, {}},
        FlagCase{"HugeCellZero", {{"--huge-cell-mb", "0"}}, FlagRead::kRefused, {}},
        FlagCase{"HugeCell3",
                 {{"--huge-cell-mb", "3"}},
                 FlagRead::kTaken,
                 {.hugeCellBytes = std::size_t{3} << 20}},
        FlagCase{"ErrorKeywordsAddUp",
                 {{"--error-keyword", "a"}, {"--error-keyword", "b"}, {"--error-keyword", "a"}},
                 FlagRead::kTaken,
                 {.errorKeywords = {"a", "b"}}},
        FlagCase{"StallKeyword",
                 {{"--stall-keyword", "\xEC\x98\x81\xED\x99\x94"}},
                 FlagRead::kTaken,
                 {.stallKeywords = {"\xEC\x98\x81\xED\x99\x94"}}},
        FlagCase{"StallKeywordEmpty",
                 {{"--stall-keyword", ""}},
                 FlagRead::kRefused,
                 {},
                 "must not be empty"},
        FlagCase{"FormlessResults",
                 {{"--formless-results", "on"}},
                 FlagRead::kTaken,
                 {.formlessResults = true}},
        FlagCase{"FormlessResultsOff",
                 {{"--formless-results", "on"}, {"--formless-results", "off"}},
                 FlagRead::kTaken,
                 {}},
        FlagCase{"FormlessResultsWord", {{"--formless-results", "yes"}}, FlagRead::kRefused, {}},
        FlagCase{"OtherFlag", {{"--port", "80"}}, FlagRead::kNotAFault, {}},
        FlagCase{"OtherFlagAfterAFault",
                 {{"--fail-once-at", "4"}, {"--items", "9"}},
                 FlagRead::kNotAFault,
                 {.failOnce = {4}}}),
    [](const auto& info) { return std::string(info.param.name); });

// What a test can compare of two command lines.
auto Settled(const site::SiteCommandLine& line) {
  // The tuple holds copies, so the result stays valid after the command line is gone. An option
  // not listed below is not compared, so a new flag's field has to be added there, or the test of
  // the defaults would pass without looking at it.
  const site::DemoSiteOptions& o = line.options;
  return std::tuple(o.userId, o.port, o.slowMs, o.accessLogPath, o.items, o.uploads, o.takedowns,
                    o.faults, line.passwordFile, line.help);
}

// A default the help and the manual page show is what the site does when the
// flag is not given.
TEST(SiteFlagTable, EachDefaultShownIsWhatTheSiteDoesWithoutTheFlag) {
  // Stands for a site started without flags: every option as its own initialiser leaves it.
  const site::SiteCommandLine none;
  int shown = 0;
  for (const site::SiteFlag& f : site::SiteFlagTable()) {
    // A flag without a default to show, such as one that has to be given, has nothing to compare.
    if (f.defaultValue.empty()) continue;
    ++shown;
    // Fresh for each flag, so one flag's effect cannot hide or mend another's.
    site::SiteCommandLine given;
    // Feeds the shown text through the real parser, so a default that the parser itself would
    // refuse fails here too.
    EXPECT_EQ(site::ReadSiteFlags({std::string(f.flag), std::string(f.defaultValue)}, given),
              std::nullopt)
        << f.flag;
    // If the table showed 10 for an option that starts at 20, given would hold 10 and none 20, and
    // this would name the flag.
    EXPECT_EQ(Settled(given), Settled(none)) << f.flag << " " << f.defaultValue;
  }
  // Guards against a loop that skipped everything: at least eleven flags must show a default.
  EXPECT_GT(shown, 10);
}

// The arguments are separate words, as a shell passes them without the program's name. The refusal
// is only the beginning of the expected message.
struct LineCase {
  const char* name;
  std::vector<std::string> args;
  std::string refusal;  // "" when taken
};

TEST(SiteFlagTable, TheParserTakesTheTablesFlagsAndNamesWhatItRefuses) {
  // The cases cover each way a line can end: taken, unknown flag, flag without its value, value
  // out of range, and a value refused with the fault reader's own reason after a colon.
  for (const LineCase& c : {
           LineCase{"own and fault flags", {"--port", "8080", "--fail-once-at", "2"}, ""},
           LineCase{"unknown",
                    {"--colour", "red"},
                    "unknown option --colour; see harvester-demo-site --help"},
           LineCase{"no value", {"--items"}, "--items needs a value (N); see"},
           LineCase{"out of range", {"--items", "0"}, "bad option --items 0; see"},
           LineCase{"a fault's reason",
                    {"--popups", "x"},
                    "bad option --popups x: the kind must be notice, open, link, form or chain"},
       }) {
    // A new line per case, as ReadSiteFlags writes into it.
    site::SiteCommandLine line;
    const std::optional<std::string> refusal = site::ReadSiteFlags(c.args, line);
    if (c.refusal.empty()) {
      EXPECT_EQ(refusal, std::nullopt) << c.name;
    } else {
      // Has to be fatal, since the checks below dereference the optional.
      ASSERT_TRUE(refusal) << c.name;
      // Position 0 means the message starts with this text. What follows, such as the rest of the
      // hint after "see", is left open.
      EXPECT_EQ(refusal->find(c.refusal), 0u) << c.name << ": " << *refusal;
      // The message has to stay on one line.
      EXPECT_EQ(refusal->find('\n'), std::string::npos) << c.name;
    }
  }
}

TEST(SiteFlagTable, HelpListsEveryFlag) {
  const std::string usage = site::SiteUsage();
  // In the help, a flag stands at the start of a line after two spaces and is followed by a space,
  // or by a comma when it has an alias. Searching for that ending as well keeps a flag from
  // passing just because a longer flag begins with the same letters.
  for (const site::SiteFlag& f : site::SiteFlagTable())
    EXPECT_NE(usage.find("\n  " + std::string(f.flag) + (f.alias.empty() ? " " : ", ")),
              std::string::npos)
        << f.flag;
}

}  // namespace
