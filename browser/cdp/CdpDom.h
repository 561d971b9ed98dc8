// The document model over DevTools.
//
// Documents and windows are remote objects of the top document's main world,
// released with their handles. A document's element collection is read in ONE
// round trip (see js/materialize.js): the page keeps the element array under a
// slot, the handles keep what the automation reads, and so walking tables,
// rows and cells, reading tag names, names, addresses and cell markup costs
// nothing more. Only writes, clicks and fresh look-ups go back to the browser,
// one call each, addressing element #i of the slot. The slot is let go in the
// page when the last handle that shares it is destroyed. A document keeps its
// last reading: reading it again while the page has not changed costs one
// short call and nothing is read twice.
#pragma once

#include <memory>

#include "browser/Dom.h"
#include "browser/cdp/PageChannel.h"

namespace browser::cdp {

// A document handle; null when there is no object.
Ref<Node> MakeDocumentNode(std::shared_ptr<RemoteObject> document);

// One reading of a document's elements.
class ElementSlot;

// Every element of the document, in document order, in one round trip.
// `lastRead` is the document's previous reading, kept when the page has not
// changed since and replaced by the new one otherwise.
Ref<ElementCollection> MaterializeAll(const std::shared_ptr<RemoteObject>& document,
                                      std::shared_ptr<const ElementSlot>& lastRead);

}  // namespace browser::cdp
