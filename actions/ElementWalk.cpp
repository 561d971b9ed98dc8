/*
 * Visits a collection in order and gives each node to the work of every wanted tag that matches
 * its lower-cased name, until one returns Stop. Items that cannot be read are skipped, and an
 * unreadable length counts as zero.
 */
#include "actions/ElementWalk.h"

#include "util/Text.h"

namespace actions {

void WalkElements(const browser::ElementCollection& collection,
                  const std::vector<WantedTag>& wanted) {
  const std::int32_t count = collection.get_length().value_or(0);
  for (std::int32_t i = 0; i < count; ++i) {
    browser::Ref<browser::Node> item = collection.item(i);
    if (!item) continue;
    browser::Ref<browser::Element> element = item->QueryElement();
    if (!element) continue;
    const std::string tag = text::LowerTagName(text::ToAnsi(element->get_tagName().value_or("")));
    for (const WantedTag& w : wanted) {
      if (tag != w.tag) continue;
      if (w.work(*item) == WalkControl::Stop) return;
    }
  }
}

}  // namespace actions
