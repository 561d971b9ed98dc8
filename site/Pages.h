// The HTML of the site's pages, as UTF-8 text; the server converts it to
// EUC-KR on the way out. Every function is pure: same input, same page.
#pragma once

#include <string>
#include <string_view>

#include "site/Catalogue.h"
#include "site/Faults.h"

namespace site {

inline constexpr std::string_view kSiteName = "조르빅 자료실";

// "/": the banner frame "top" over the frame "main".
std::string FramesetPage(bool loginFailed);
// "/top.html": the banner with the logo and the site's name.
std::string TopPage();

enum class LoginNotice { kNone, kFailed, kRequired };
// The login form of frame "main" (main.jsp logged out, and every page that
// needs a session when there is none).
std::string LoginPage(LoginNotice notice);
// main.jsp logged in: the search form and the newest files.
std::string SearchFormPage(std::string_view userId, const Catalogue& catalogue);

// What a result page shows, read from search.jsp's parameters.
struct ResultQuery {
  std::string keyword;  // UTF-8
  int start = 0;        // offset of the first item shown
  int size = 10;        // items per page
};

// Reads the parameters of search.jsp. `qry` is percent-decoded but still in
// whatever encoding the client used (see DecodeFormText). `start` is the
// offset of the first item; when it is absent or malformed, `page` (1-based)
// gives it in pages of `rc`; otherwise 0. `rc` is the page size: the menu
// offers 10, 20 and 50, and any whole number from 1 to kMaxPageSize is
// accepted as well so that benchmarks can ask for 200-row pages; anything else
// gives 10.
inline constexpr int kDefaultPageSize = 10;
inline constexpr int kMaxPageSize = 200;
ResultQuery ParseResultQuery(std::string_view qry, std::string_view start, std::string_view page,
                             std::string_view rc);

// zorvik/search.jsp: the result table of one page and the paging cells.
// `nextRepeats`: the "다음" cell loads this same page again (a looping site);
// `popups`: how it asks for a new window;
// `searchForm`: the page carries the keyword box and the search link above
// its results, as the main page does; without them a new search has to start
// from the main page;
// `uploads`: how many of the catalogue's uploads the site lists;
// `takedowns`: how many of each listing's first items were taken down.
std::string ResultPage(const ResultQuery& query, const Catalogue& catalogue,
                       bool nextRepeats = false, PopupKind popups = PopupKind::kNotice,
                       bool searchForm = true, int uploads = 0, int takedowns = 0);
// zorvik/view.jsp: one file's details; `item` null when the id is unknown.
std::string ViewPage(const Item* item);
// popup/notice.jsp: the notice the first result page opens in a new window.
std::string NoticePage();
// popup/chain.jsp: a pop-up that opens the notice in a new window as it loads.
std::string ChainPage();
// Any error status; 404 says the page does not exist.
std::string ErrorPage(int status);

// Shared by the pages: the document head with the charset and the style.
std::string PageHead(std::string_view title, std::string_view script = {});

}  // namespace site
