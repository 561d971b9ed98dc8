// Element collections and elements of a materialized document.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "browser/cdp/CdpDom.h"
#include "browser/cdp/EmbeddedScripts.h"
#include "browser/cdp/JsonText.h"
#include "browser/cdp/NotAnElement.h"
#include "browser/cdp/PageReading.h"

namespace browser::cdp {

namespace {

// Turns one reading of a document into handles that answer mostly from memory. MaterializeAll asks
// the page for its elements, or learns that nothing has changed, and wraps the shared slot in a
// collection of element indices. Collections hand out elements, and an element with recorded rows
// or cells hands out further collections; each handle holds the same slot plus an index or a list
// of them. Stored facts are looked up in the slot's data, while clicks, writes and markup that was
// not stored go through the slot to the page.
template <class Map>
auto Lookup(const Map& map, int index) -> std::optional<typename Map::mapped_type> {
  auto it = map.find(index);
  // Absent is kept apart from empty: a table recorded with no rows yields a collection of length
  // 0, while an element with no entry yields null.
  if (it == map.end()) return std::nullopt;
  // The value is copied out, so get_rows and get_cells may move from the result without disturbing
  // the reading that other handles share.
  return it->second;
}

}  // namespace

// The page's element array of one materialization, and what was read of it.
// Released in the page, without waiting, when the last handle lets go.
class ElementSlot {
 public:
  ElementSlot(std::shared_ptr<RemoteObject> document, std::int64_t id, ElementData data)
      : document_(std::move(document)), id_(id), data_(std::move(data)) {}
  ~ElementSlot() {
    // The body runs before document_ is released, so the object id is still held when the release
    // is sent. Without a channel there is nobody to tell and nothing is sent.
    if (auto channel = document_->channel()) {
      channel->Post(
          "Runtime.callFunctionOn",
          {{"objectId", document_->id()},
           {"functionDeclaration", js::release_slot},
           {"arguments", Json::array({{{"value", channel->storeKey()}}, {{"value", id_}}})},
           {"silent", true}},
          true);
    }
  }
  // A copy would release the same slot id a second time, while the other owner still addressed
  // elements through it.
  ElementSlot(const ElementSlot&) = delete;
  ElementSlot& operator=(const ElementSlot&) = delete;

  [[nodiscard]] std::int64_t id() const { return id_; }
  [[nodiscard]] const std::shared_ptr<RemoteObject>& document() const { return document_; }
  [[nodiscard]] const ElementData& data() const { return data_; }
  // kindOf has one entry per element, so its length is the element count and valid indices run
  // from 0 to size() - 1.
  [[nodiscard]] std::size_t size() const { return data_.kindOf.size(); }
  [[nodiscard]] const std::string& TagOf(int index) const { return Kind(data_.kinds, index); }
  [[nodiscard]] const std::string& UpperTagOf(int index) const {
    return Kind(data_.upperKinds, index);
  }
  // The address of an image or link. All of them are read at the first
  // question, in one call: most readings are never asked.
  [[nodiscard]] std::optional<std::string> AddressOf(int index) const {
    if (!addresses_) {
      auto channel = document_->channel();
      if (!channel) return std::nullopt;
      auto r = document_->Call(js::read_addresses, Json::array({channel->storeKey(), id_}), true);
      // A failed call leaves addresses_ unset, so the next question asks the page again.
      if (!r || !r->contains("value")) return std::nullopt;
      // Set before the pairs are read, so that an answer without any pairs also counts as read and
      // is not asked for again.
      addresses_.emplace();
      ReadPairs((*r)["value"], *addresses_);
    }
    return Lookup(*addresses_, index);
  }

  // The operation sent without waiting for its outcome; a refusal (the page
  // has gone) is expected and dropped.
  void Post(int index, std::string_view op, Json value) const {
    // The arguments must stay in the order Operate uses, since both run the same page function.
    // Here the command is built by hand, so each argument needs its own "value" wrapper.
    auto channel = document_->channel();
    if (!channel) return;
    channel->Post("Runtime.callFunctionOn",
                  {{"objectId", document_->id()},
                   {"functionDeclaration", js::element_op},
                   {"arguments", Json::array({{{"value", channel->storeKey()}},
                                              {{"value", id_}},
                                              {{"value", index}},
                                              {{"value", op}},
                                              {{"value", std::move(value)}}})},
                   {"silent", true}},
                  true);
  }

  // Waits for the outcome. The result is empty when the channel is gone or the call gives none,
  // which click and put_value report as false.
  std::optional<Json> Operate(int index, std::string_view op, Json value,
                              bool userGesture = false) const {
    auto channel = document_->channel();
    if (!channel) return std::nullopt;
    return document_->Call(js::element_op,
                           Json::array({channel->storeKey(), id_, index, op, std::move(value)}),
                           true, userGesture);
  }

 private:
  // Tag names are stored once and shared: with kindOf {0, 1, 1} and kinds {"HTML", "TD"}, elements
  // 1 and 2 both give "TD". An index out of range gives the empty string, which is static because
  // callers keep the returned reference.
  [[nodiscard]] const std::string& Kind(const std::vector<std::string>& kinds, int index) const {
    static const std::string none;
    return index >= 0 && static_cast<std::size_t>(index) < data_.kindOf.size()
               ? kinds[data_.kindOf[index]]
               : none;
  }

  std::shared_ptr<RemoteObject> document_;
  std::int64_t id_;
  ElementData data_;
  mutable std::optional<std::unordered_map<int, std::string>> addresses_;
};

namespace {

class CdpCollection;

// One element of a slot, with every element facet; the Query* operations
// grant a facet by the element's tag name, as the document model would.
class CdpElement final : public Node,
                         public Element,
                         public InputElement,
                         public SelectElement,
                         public ImgElement,
                         public AnchorElement,
                         public Table,
                         public TableRow,
                         public TableCell {
 public:
  // tag_ is read through the member slot_, as the parameter has been moved from by then. This
  // relies on slot_ and index_ being declared before tag_.
  CdpElement(std::shared_ptr<const ElementSlot> slot, int index)
      : slot_(std::move(slot)), index_(index), tag_(slot_->UpperTagOf(index_)) {}

  [[nodiscard]] Ref<Element> QueryElement() const override { return Same(); }
  [[nodiscard]] Ref<InputElement> QueryInput() const override { return SameIf("INPUT"); }
  [[nodiscard]] Ref<SelectElement> QuerySelect() const override { return SameIf("SELECT"); }
  [[nodiscard]] Ref<ImgElement> QueryImg() const override { return SameIf("IMG"); }
  [[nodiscard]] Ref<AnchorElement> QueryAnchor() const override { return SameIf("A"); }
  [[nodiscard]] Ref<Table> QueryTable() const override { return SameIf("TABLE"); }
  [[nodiscard]] Ref<TableRow> QueryRow() const override { return SameIf("TR"); }
  [[nodiscard]] Ref<TableCell> QueryCell() const override {
    // Header and data cells both count as cells: "TH" is accepted here, "TD" by SameIf, and any
    // other tag gives null.
    return tag_ == "TH" ? Same() : SameIf("TD");
  }
  [[nodiscard]] Ref<Window> QueryWindow() const override { return nullptr; }
  [[nodiscard]] Ref<Document> QueryDocument() const override { return nullptr; }

  [[nodiscard]] std::optional<std::string> get_tagName() const override {
    return slot_->TagOf(index_);
  }
  [[nodiscard]] std::optional<std::string> get_innerHTML() const override {
    // Recorded markup is returned as it was at the reading, without asking the page; an element
    // without an entry is asked for its present markup.
    if (auto html = Lookup(slot_->data().cellHtml, index_)) return html;
    const auto r = slot_->Operate(index_, "innerHTML", nullptr);
    return r ? StringMember(*r, "value") : std::nullopt;
  }
  // The final true marks the call as a user gesture, because browsers restrict some actions, such
  // as opening pop-ups, to those. Success means that the call returned a result, not that the
  // click had an effect.
  bool click() override { return slot_->Operate(index_, "click", nullptr, true).has_value(); }

  // The name of an input or a select, as it was when the page was read.
  [[nodiscard]] std::optional<std::string> get_name() const override {
    return Lookup(slot_->data().names, index_);
  }
  bool put_value(const std::string& value) override {
    return slot_->Operate(index_, "value", value).has_value();
  }
  void put_value_nowait(const std::string& value) override { slot_->Post(index_, "value", value); }
  [[nodiscard]] std::optional<std::string> get_href() const override {
    // Tested first, so that asking any other element does not set off the bulk read of addresses.
    if (tag_ != "A" && tag_ != "IMG") return std::nullopt;
    return slot_->AddressOf(index_);
  }

  [[nodiscard]] Ref<ElementCollection> get_rows() const override;
  [[nodiscard]] Ref<ElementCollection> get_cells() const override;

 private:
  // Each query makes a new handle on the same element; sharing the slot keeps the page's array and
  // the string behind tag_ alive.
  [[nodiscard]] std::unique_ptr<CdpElement> Same() const {
    return std::make_unique<CdpElement>(slot_, index_);
  }
  [[nodiscard]] std::unique_ptr<CdpElement> SameIf(std::string_view tag) const {
    return tag_ == tag ? Same() : nullptr;
  }

  std::shared_ptr<const ElementSlot> slot_;
  int index_;
  const std::string& tag_;  // upper case, for the facet tests; owned by the slot
};

class CdpCollection final : public ElementCollection, public NotANode {
 public:
  CdpCollection(std::shared_ptr<const ElementSlot> slot, std::vector<int> members)
      : slot_(std::move(slot)), members_(std::move(members)) {}

  [[nodiscard]] std::optional<std::int32_t> get_length() const override {
    return static_cast<std::int32_t>(members_.size());
  }
  [[nodiscard]] Ref<Node> item(std::int32_t index) const override {
    // The sign is tested before the cast, which would turn a negative index into a huge one.
    if (index < 0 || static_cast<std::size_t>(index) >= members_.size()) return nullptr;
    return std::make_unique<CdpElement>(slot_, members_[index]);
  }
  [[nodiscard]] Ref<ElementCollection> tags(const std::string& tagName) const override {
    // Matching ignores ASCII case and looks only at this collection's members, keeping their
    // order. No match gives an empty collection, not null.
    const std::string wanted = UpperAscii(tagName);
    std::vector<int> matching;
    for (int i : members_) {
      if (slot_->UpperTagOf(i) == wanted) matching.push_back(i);
    }
    return std::make_unique<CdpCollection>(slot_, std::move(matching));
  }

 private:
  std::shared_ptr<const ElementSlot> slot_;
  // Indices into the slot, not positions in this collection: with members {4, 7, 9}, item(1) is
  // element 7 of the slot.
  std::vector<int> members_;
};

// Defined down here because it constructs a CdpCollection, whose item() in turn constructs a
// CdpElement.
Ref<ElementCollection> CdpElement::get_rows() const {
  auto rows = Lookup(slot_->data().rows, index_);
  if (!rows) return nullptr;
  return std::make_unique<CdpCollection>(slot_, std::move(*rows));
}

Ref<ElementCollection> CdpElement::get_cells() const {
  auto cells = Lookup(slot_->data().cells, index_);
  if (!cells) return nullptr;
  return std::make_unique<CdpCollection>(slot_, std::move(*cells));
}

}  // namespace

Ref<ElementCollection> MaterializeAll(const std::shared_ptr<RemoteObject>& document,
                                      std::shared_ptr<const ElementSlot>& lastRead) {
  if (!document) return nullptr;
  auto channel = document->channel();
  if (!channel) return nullptr;
  const std::int64_t slotId = channel->NewSlotId();
  // 0 tells the page that there is no earlier reading to compare with.
  const std::int64_t previous = lastRead ? lastRead->id() : 0;
  auto result =
      document->Call(js::materialize, Json::array({channel->storeKey(), slotId, previous}), true);
  if (!result || !result->contains("value")) return nullptr;
  Json& value = (*result)["value"];
  // With an earlier slot 7, the call sends 7 as `previous`; an answer of 0 keeps slot 7 and leaves
  // the new id unused. A 0 without an earlier reading is not an array and ends in null below.
  if (value == 0 && lastRead) {
    // Unchanged since it was read: the same elements, nothing read again.
  } else if (value.is_array()) {
    // Handles from the former reading keep their own slot alive; it is released in the page once
    // the last of them goes.
    lastRead = std::make_shared<const ElementSlot>(document, slotId, ReadElementData(value));
  } else {
    // lastRead is left as it was, so a failed reading does not lose the previous one.
    return nullptr;
  }
  // The whole document is the identity list: three elements give {0, 1, 2}.
  std::vector<int> all(lastRead->size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
  return std::make_unique<CdpCollection>(lastRead, std::move(all));
}

}  // namespace browser::cdp
