// The facets a handle lacks when it stands for no element (a document, a
// window, a collection), in one place: every one of them is null.
#pragma once

#include "browser/Dom.h"

namespace browser::cdp {

// A handle that is no element; it still says itself whether it is a window
// or a document.
class NotAnElement : public virtual Queryable {
 public:
  [[nodiscard]] Ref<Element> QueryElement() const override { return nullptr; }
  [[nodiscard]] Ref<InputElement> QueryInput() const override { return nullptr; }
  [[nodiscard]] Ref<SelectElement> QuerySelect() const override { return nullptr; }
  [[nodiscard]] Ref<ImgElement> QueryImg() const override { return nullptr; }
  [[nodiscard]] Ref<AnchorElement> QueryAnchor() const override { return nullptr; }
  [[nodiscard]] Ref<Table> QueryTable() const override { return nullptr; }
  [[nodiscard]] Ref<TableRow> QueryRow() const override { return nullptr; }
  [[nodiscard]] Ref<TableCell> QueryCell() const override { return nullptr; }
};

// A handle that is no node at all (a collection): no facet whatever.
class NotANode : public NotAnElement {
 public:
  [[nodiscard]] Ref<Window> QueryWindow() const override { return nullptr; }
  [[nodiscard]] Ref<Document> QueryDocument() const override { return nullptr; }
};

}  // namespace browser::cdp
