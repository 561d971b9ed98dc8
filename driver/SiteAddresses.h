// The site's two addresses that move a run on: its home page (SiteRoot
// itself) and its search page (SiteRoot + "zorvik/search.jsp", with nothing
// after it but a query or a fragment). Anywhere else in an address the same
// text is only text: a page of another origin can carry it in its query.
#pragma once

#include "util/Text.h"

namespace driver {

bool IsHomePage(const text::AnsiString& url, const text::AnsiString& root);
bool IsSearchPage(const text::AnsiString& url, const text::AnsiString& root);

}  // namespace driver
