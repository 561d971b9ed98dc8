/*
 * Tells by plain byte comparison whether an address is the home page or the search page.
 */
#include "driver/SiteAddresses.h"

namespace driver {
namespace {

const char kSearchPage[] = "zorvik/search.jsp";

}  // namespace

bool IsHomePage(const text::AnsiString& url, const text::AnsiString& root) {
  return url == root;
}

bool IsSearchPage(const text::AnsiString& url, const text::AnsiString& root) {
  const text::AnsiString search = root + kSearchPage;
  if (url.rfind(search, 0) != 0) return false;
  // After the prefix, "search.jsp?q=1" passes and "search.jspx" does not.
  return url.size() == search.size() || url[search.size()] == '?' || url[search.size()] == '#';
}

}  // namespace driver
