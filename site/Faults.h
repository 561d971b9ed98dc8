// Fault modes of the demo site, for tests that leave the tool with a site
// that misbehaves. All are off by default.
//
// Result pages are counted from the site's start: the first result page this
// site serves is page 1, whatever keyword or offset it was asked for (one
// site per test run keeps this simple and exact).
//
//   errorFromPage N   the N-th result page and every later one answer 500
//   dropFromPage N    ... send the first half of their rows, then the
//                     connection is closed without the rest of the body
//   slowFromPage N    ... wait `slowMs` first (0: every response waits, as
//                     before); a stopping site cuts the wait short
//   loopFromPage N    ... carry a "다음" cell that loads the same page again
//   badPages          search.jsp answers the keywords "bad:<variant>" with a
//                     hostile page of its own (see BadResultPage); the
//                     catalogue never holds a ":" so no real search changes
//   hugeCellBytes     the size of the cell of "bad:huge-cell", which is sent
//                     as it is made, so that a page of hundreds of megabytes
//                     costs the site no memory
//   failOnce          result-page numbers (sorted) answered with
//                     `failOnceStatus` (503, 429, 500 or 408) instead of the
//                     page; every request takes the next number, so the next
//                     one, even for the same address, is served
//   retryAfterSeconds every 503 and 429 the site answers carries
//                     "Retry-After: N" (below 0: no such header)
//   sessionPages K    a logged-in session may see K result pages; its request
//                     for one more ends the session, as a logout would, and is
//                     answered with the login form a logged-out visitor gets
//                     at the search address. K counts the pages the session
//                     was served, however it reached them (the search form,
//                     "다음", an address typed in); a request answered with an
//                     error status costs it nothing. Neither the login form
//                     that ends a session nor any other logged-out answer
//                     takes a number from the count of result pages above.
//   hangOnce          result-page numbers (sorted) whose page comes with a
//                     script that never ends, which holds its renderer for
//                     good: the page never finishes loading, and nothing
//                     else in that renderer runs again. Every request takes
//                     the next number, so the next one is served normally
//   popups            how result pages ask for a new window (the address of
//                     each is under /popup/, so the access log tells whether
//                     one was ever requested): by default only the first
//                     result page opens the notice, as the real site does;
//                     every other kind asks from every result page, on load
//                     (see PopupKind)
//
// Faults of one keyword, whatever page the site is at (a batch's other
// keywords are served as usual):
//
//   errorKeywords     every result page of these keywords answers 500
//   stallKeywords     every result page of these keywords after their first
//                     never finishes: its beginning is sent, then a blank
//                     every 200 ms until the browser goes away or the site
//                     stops, so the page stays loading for good
//
// And a site whose result pages carry no search form:
//
//   formlessResults   result pages have no keyword box and no search link;
//                     only the main page (main.jsp) has them
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace site {

inline constexpr std::size_t kDefaultHugeCellBytes = std::size_t{1} << 20;
// The statuses a client is expected to try again after.
inline constexpr std::array<int, 4> kFailOnceStatuses = {503, 429, 500, 408};

// How the result pages ask for a new window:
//   kNotice  the first result page only: window.open of the notice
//   kOpen    window.open of the notice
//   kLink    a click on a link to the notice aimed at "_blank"
//   kForm    form.submit() of a form aimed at "_blank" whose action is the
//            notice
//   kChain   window.open of a page that opens the notice as it loads
enum class PopupKind { kNotice, kOpen, kLink, kForm, kChain };
inline constexpr std::array<std::pair<std::string_view, PopupKind>, 5> kPopupKinds = {{
    {"notice", PopupKind::kNotice},
    {"open", PopupKind::kOpen},
    {"link", PopupKind::kLink},
    {"form", PopupKind::kForm},
    {"chain", PopupKind::kChain},
}};

struct SiteFaults {
  int errorFromPage = 0;
  int dropFromPage = 0;
  int slowFromPage = 0;
  int loopFromPage = 0;
  bool badPages = false;
  std::size_t hugeCellBytes = kDefaultHugeCellBytes;
  std::vector<int> failOnce = {};
  int failOnceStatus = 503;
  int retryAfterSeconds = -1;
  int sessionPages = 0;
  std::vector<int> hangOnce = {};
  PopupKind popups = PopupKind::kNotice;
  std::vector<std::string> errorKeywords = {};
  std::vector<std::string> stallKeywords = {};
  bool formlessResults = false;

  friend bool operator==(const SiteFaults&, const SiteFaults&) = default;
};

inline constexpr std::string_view kBadKeywordPrefix = "bad:";

// The variants of BadResultPage, each named by the keyword "bad:<name>":
//   malformed      unclosed cells, rows, tags and a table, stray end tags,
//                  unquoted attributes, and a last tag whose attribute
//                  quote never closes
//   open-tag       a cell holding "<b" with no ">"
//   huge-cell      a cell of 1 MiB of text (SiteFaults::hugeCellBytes)
//                  between two ordinary rows
//   10000-rows     one table of 10,000 rows
//   nested         tables nested ten deep, one row each
//   surrogate-nul  unpaired surrogates (a character reference and one set by
//                  a script) and NULs (a reference and a raw 0x00 byte)
inline constexpr std::array<std::string_view, 6> kBadPageVariants = {
    "malformed", "open-tag", "huge-cell", "10000-rows", "nested", "surrogate-nul"};

// The page of a "bad:" keyword as UTF-8 HTML (raw bytes where the variant
// needs them); nothing for any other keyword. No page carries "다음".
std::optional<std::string> BadResultPage(std::string_view keyword);

// The page of "bad:huge-cell" with a cell of `cellBytes` "x": the page up to
// the cell and from it on, UTF-8, for sending the cell without holding it.
struct HugeCellPage {
  std::string before;
  std::size_t cellBytes = 0;
  std::string after;
};
HugeCellPage HugeCellParts(std::size_t cellBytes);

// The body of a result page cut after its first half of item rows (at a
// row's end, so that what the browser keeps is whole rows), for dropFromPage.
std::string FirstHalfOfRows(const std::string& page);

}  // namespace site
