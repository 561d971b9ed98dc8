/*
 * Turns one command-line flag and its value into a change to a SiteFaults. ReadFaultFlag looks the
 * name up in the table of from-page flags first and then in its own branches, with ParseCount
 * reading the numbers. Each branch checks the value before it stores anything, so a refused value
 * leaves the faults as they were.
 */
#include "site/FaultFlags.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace site {
namespace {

constexpr int kMaxPageNumber = 1000000;
// 4096 MiB shifted to bytes is 4294967296, one more than 32 bits hold, so the upper end needs a
// 64-bit size_t.
constexpr int kMaxHugeCellMiB = 4096;
// A day: longer than any client should be told to wait for a demo site.
constexpr int kMaxRetryAfterSeconds = 86400;

// The flags that take a page number from which a fault holds, 0 meaning off.
struct FromPageFlag {
  std::string_view name;
  // A pointer to member lets one loop serve all these flags; another int field of this kind needs
  // only a row in the table.
  int SiteFaults::*field;
};
constexpr FromPageFlag kFromPageFlags[] = {
    {"--error-from-page", &SiteFaults::errorFromPage},
    {"--drop-from-page", &SiteFaults::dropFromPage},
    {"--slow-from-page", &SiteFaults::slowFromPage},
    {"--loop-from-page", &SiteFaults::loopFromPage},
};

FlagOutcome Taken() {
  return {FlagRead::kTaken, ""};
}
FlagOutcome Refused(std::string why = "") {
  return {FlagRead::kRefused, std::move(why)};
}

}  // namespace

std::optional<int> ParseCount(std::string_view text, int max) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Each test stops a different input: "12x" reads as 12 but leaves `end` at the x, "99999999999"
  // sets the out-of-range error, and "-5" parses and falls to the sign test.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0 ||
      value > max) {
    return std::nullopt;
  }
  return value;
}

FlagOutcome ReadFaultFlag(std::string_view flag, std::string_view value, SiteFaults& faults) {
  for (const FromPageFlag& from : kFromPageFlags) {
    if (flag != from.name) continue;
    const std::optional<int> page = ParseCount(value, kMaxPageNumber);
    if (!page) return Refused();
    // Zero passes the count check and so switches the fault off again.
    faults.*from.field = *page;
    return Taken();
  }
  if (flag == "--bad-pages") {
    if (value != "on" && value != "off") return Refused();
    faults.badPages = value == "on";
    return Taken();
  }
  if (flag == "--huge-cell-mb") {
    const std::optional<int> mib = ParseCount(value, kMaxHugeCellMiB);
    if (!mib || *mib == 0) return Refused();
    // The cast comes before the shift because 4096 << 20 would overflow an int. A value of 2 gives
    // 2097152 bytes.
    faults.hugeCellBytes = static_cast<std::size_t>(*mib) << 20;
    return Taken();
  }
  if (flag == "--fail-once-at" || flag == "--hang-once-at") {
    const std::optional<int> page = ParseCount(value, kMaxPageNumber);
    // Result pages are numbered from 1, so page 0 could never come up.
    if (!page || *page == 0) {
      return Refused("the page number must lie between 1 and " + std::to_string(kMaxPageNumber));
    }
    // Kept sorted and without repeats, so that equal sets of pages compare
    // equal however the flags were ordered.
    std::vector<int>& pages = flag == "--fail-once-at" ? faults.failOnce : faults.hangOnce;
    // With pages 2 and 5 stored, 3 goes in between them, while a second 5 finds itself and is not
    // inserted.
    const auto at = std::lower_bound(pages.begin(), pages.end(), *page);
    if (at == pages.end() || *at != *page) pages.insert(at, *page);
    return Taken();
  }
  if (flag == "--fail-once-status") {
    // 999 only bounds the parse; the list of statuses decides, so 404 gets through here and is
    // refused by the search.
    const std::optional<int> status = ParseCount(value, 999);
    if (!status || std::find(kFailOnceStatuses.begin(), kFailOnceStatuses.end(), *status) ==
                       kFailOnceStatuses.end()) {
      return Refused("the status must be 503, 429, 500 or 408");
    }
    faults.failOnceStatus = *status;
    return Taken();
  }
  if (flag == "--retry-after") {
    const std::optional<int> seconds = ParseCount(value, kMaxRetryAfterSeconds);
    if (!seconds)
      return Refused("the seconds must lie between 0 and " + std::to_string(kMaxRetryAfterSeconds));
    // Zero is a real setting here: the default of -1 means no header, 0 means a header that says
    // 0.
    faults.retryAfterSeconds = *seconds;
    return Taken();
  }
  if (flag == "--popups") {
    for (const auto& [name, kind] : kPopupKinds) {
      if (value != name) continue;
      faults.popups = kind;
      return Taken();
    }
    // This text repeats the names in kPopupKinds by hand, so a new kind must be added in both
    // places.
    return Refused("the kind must be notice, open, link, form or chain");
  }
  if (flag == "--error-keyword" || flag == "--stall-keyword") {
    if (value.empty()) return Refused("the keyword must not be empty");
    auto& keywords = flag == "--error-keyword" ? faults.errorKeywords : faults.stallKeywords;
    // A repeated keyword is dropped, but unlike the page lists the keywords stay in the order
    // given.
    if (std::find(keywords.begin(), keywords.end(), value) == keywords.end()) {
      keywords.emplace_back(value);
    }
    return Taken();
  }
  if (flag == "--formless-results") {
    if (value != "on" && value != "off") return Refused();
    faults.formlessResults = value == "on";
    return Taken();
  }
  if (flag == "--session-pages") {
    const std::optional<int> pages = ParseCount(value, kMaxPageNumber);
    if (!pages) {
      return Refused("the pages per session must lie between 0 (no limit) and " +
                     std::to_string(kMaxPageNumber));
    }
    faults.sessionPages = *pages;
    return Taken();
  }
  // The default outcome is kNotAFault, which hands the flag back to the caller.
  return {};
}

}  // namespace site
