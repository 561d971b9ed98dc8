// The element walk: a visit of every element of a collection, filtered by the
// lower-cased tag name, with the facet that goes with each wanted tag.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "browser/Dom.h"

namespace actions {

enum class WalkControl { Continue, Stop };

// One wanted tag: its lower-case name, and the work on the item's node. The
// work queries the node for its facet itself (see Want) and may end the walk.
struct WantedTag {
  std::string tag;
  std::function<WalkControl(const browser::Node& item)> work;
};

// The facet query that goes with a tag, and the work on that facet. The work
// gets the facet handle and may keep it by moving it out; whatever it leaves
// is released when the work returns.
template <class Facet>
WantedTag Want(std::string tag, browser::Ref<Facet> (browser::Queryable::*query)() const,
               std::function<WalkControl(browser::Ref<Facet>&)> work) {
  return WantedTag{std::move(tag), [query, work = std::move(work)](const browser::Node& item) {
                     browser::Ref<Facet> facet = (item.*query)();
                     if (!facet) return WalkControl::Continue;
                     return work(facet);
                   }};
}

// Visits the elements of `collection` in order; never releases the collection.
void WalkElements(const browser::ElementCollection& collection,
                  const std::vector<WantedTag>& wanted);

}  // namespace actions
