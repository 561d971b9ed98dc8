// Which input fields a page shows, by name: an unattended run tells the
// site's login form (the fields "userid" and "passwd") where it expects a
// result page, which is how a site that ended the session answers.
#pragma once

#include <set>
#include <string>

#include "browser/Dom.h"

namespace actions {

// The names of the document's input elements (as the element walk reads
// them; an element that cannot be read is skipped).
std::set<std::string> InputNames(const browser::Document& document);

// The site's login form: fields named "userid" and "passwd".
bool ShowsLoginForm(const browser::Document& document);
// The site's search form: a field named "qry" and no "passwd".
bool ShowsSearchForm(const browser::Document& document);

}  // namespace actions
