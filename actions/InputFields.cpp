/*
 * Collects the names of a page's input elements through the element walk and tells the login form
 * from the search form by them. Both tests read the document afresh on each call.
 */
#include "actions/InputFields.h"

#include "actions/ElementWalk.h"

namespace actions {

std::set<std::string> InputNames(const browser::Document& document) {
  std::set<std::string> names;
  browser::Ref<browser::ElementCollection> all = document.get_all();
  if (!all) return names;
  WalkElements(*all, {Want<browser::InputElement>("input", &browser::Queryable::QueryInput,
                                                  [&](browser::Ref<browser::InputElement>& input) {
                                                    // Inputs whose name cannot be read add nothing, and
                                                    // a repeated name is kept once.
                                                    if (auto name = input->get_name())
                                                      names.insert(*name);
                                                    return WalkControl::Continue;
                                                  })});
  return names;
}

bool ShowsLoginForm(const browser::Document& document) {
  const std::set<std::string> names = InputNames(document);
  return names.count("userid") > 0 && names.count("passwd") > 0;
}

bool ShowsSearchForm(const browser::Document& document) {
  const std::set<std::string> names = InputNames(document);
  // Without the second test, a page that shows both "qry" and "passwd" would pass for a search
  // form.
  return names.count("qry") > 0 && names.count("passwd") == 0;
}

}  // namespace actions
