// Element collections and elements of a materialized document.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "browser/cdp/CdpDom.h"
#include "browser/cdp/EmbeddedScripts.h"

namespace browser::cdp {

namespace {

// What one materialization read, indexed by element position.
struct ElementData {
  std::vector<std::string> tags;
  std::unordered_map<int, std::string> names;  // INPUT, SELECT
  std::unordered_map<int, std::string> hrefs;  // IMG, A
  std::unordered_map<int, std::string> cellHtml;
  std::unordered_map<int, std::vector<int>> rows;   // TABLE
  std::unordered_map<int, std::vector<int>> cells;  // TR
};

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Reads the flat [index, value, index, value, ...] lists of materialize.js.
template <class T>
void ReadPairs(const Json& list, std::unordered_map<int, T>& into) {
  if (!list.is_array()) return;
  for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
    if (!list[i].is_number_integer()) continue;
    const int index = list[i].get<int>();
    const Json& value = list[i + 1];
    if constexpr (std::is_same_v<T, std::string>) {
      if (value.is_string()) into[index] = value.get<std::string>();
    } else {
      std::vector<int> indexes;
      if (value.is_array()) {
        for (const auto& v : value) {
          if (v.is_number_integer()) indexes.push_back(v.get<int>());
        }
      }
      into[index] = std::move(indexes);
    }
  }
}

ElementData ReadElementData(const Json& value) {
  ElementData data;
  if (!value.is_object()) return data;
  if (value.contains("t") && value["t"].is_array()) {
    for (const auto& tag : value["t"]) {
      data.tags.push_back(tag.is_string() ? tag.get<std::string>() : std::string());
    }
  }
  const Json none;
  ReadPairs(value.value("n", none), data.names);
  ReadPairs(value.value("h", none), data.hrefs);
  ReadPairs(value.value("c", none), data.cellHtml);
  ReadPairs(value.value("r", none), data.rows);
  ReadPairs(value.value("k", none), data.cells);
  return data;
}

// The page's element array of one materialization, and what was read of it.
// Released in the page, without waiting, when the last handle lets go.
class ElementSlot {
 public:
  ElementSlot(std::shared_ptr<RemoteObject> document, std::int64_t id, ElementData data)
      : document_(std::move(document)), id_(id), data_(std::move(data)) {}
  ~ElementSlot() {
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
  ElementSlot(const ElementSlot&) = delete;
  ElementSlot& operator=(const ElementSlot&) = delete;

  [[nodiscard]] const ElementData& data() const { return data_; }
  [[nodiscard]] std::string TagOf(int index) const {
    return index >= 0 && static_cast<std::size_t>(index) < data_.tags.size() ? data_.tags[index]
                                                                             : std::string();
  }

  std::optional<Json> Operate(int index, std::string_view op, Json value,
                              bool userGesture = false) const {
    auto channel = document_->channel();
    if (!channel) return std::nullopt;
    return document_->Call(js::element_op,
                           Json::array({channel->storeKey(), id_, index, op, std::move(value)}),
                           true, userGesture);
  }

 private:
  std::shared_ptr<RemoteObject> document_;
  std::int64_t id_;
  ElementData data_;
};

template <class Map>
auto Lookup(const Map& map, int index) -> std::optional<typename Map::mapped_type> {
  auto it = map.find(index);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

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
  CdpElement(std::shared_ptr<const ElementSlot> slot, int index)
      : slot_(std::move(slot)), index_(index), tag_(Upper(slot_->TagOf(index_))) {}

  [[nodiscard]] Ref<Element> QueryElement() const override { return Same(); }
  [[nodiscard]] Ref<InputElement> QueryInput() const override { return SameIf("INPUT"); }
  [[nodiscard]] Ref<SelectElement> QuerySelect() const override { return SameIf("SELECT"); }
  [[nodiscard]] Ref<ImgElement> QueryImg() const override { return SameIf("IMG"); }
  [[nodiscard]] Ref<AnchorElement> QueryAnchor() const override { return SameIf("A"); }
  [[nodiscard]] Ref<Table> QueryTable() const override { return SameIf("TABLE"); }
  [[nodiscard]] Ref<TableRow> QueryRow() const override { return SameIf("TR"); }
  [[nodiscard]] Ref<TableCell> QueryCell() const override {
    return tag_ == "TH" ? Same() : SameIf("TD");
  }
  [[nodiscard]] Ref<Window> QueryWindow() const override { return nullptr; }
  [[nodiscard]] Ref<Document> QueryDocument() const override { return nullptr; }

  [[nodiscard]] std::optional<std::string> get_tagName() const override {
    return slot_->TagOf(index_);
  }
  [[nodiscard]] std::optional<std::string> get_innerHTML() const override {
    if (auto html = Lookup(slot_->data().cellHtml, index_)) return html;
    const auto r = slot_->Operate(index_, "innerHTML", nullptr);
    if (!r || !r->contains("value") || !(*r)["value"].is_string()) return std::nullopt;
    return (*r)["value"].get<std::string>();
  }
  bool click() override { return slot_->Operate(index_, "click", nullptr, true).has_value(); }

  // The name of an input or a select, as it was when the page was read.
  [[nodiscard]] std::optional<std::string> get_name() const override {
    return Lookup(slot_->data().names, index_);
  }
  bool put_value(const std::string& value) override {
    return slot_->Operate(index_, "value", value).has_value();
  }
  [[nodiscard]] std::optional<std::string> get_href() const override {
    return Lookup(slot_->data().hrefs, index_);
  }

  [[nodiscard]] Ref<ElementCollection> get_rows() const override;
  [[nodiscard]] Ref<ElementCollection> get_cells() const override;

 private:
  [[nodiscard]] std::unique_ptr<CdpElement> Same() const {
    return std::make_unique<CdpElement>(slot_, index_);
  }
  [[nodiscard]] std::unique_ptr<CdpElement> SameIf(std::string_view tag) const {
    return tag_ == tag ? Same() : nullptr;
  }

  std::shared_ptr<const ElementSlot> slot_;
  int index_;
  std::string tag_;  // upper case, for the facet tests
};

class CdpCollection final : public ElementCollection {
 public:
  CdpCollection(std::shared_ptr<const ElementSlot> slot, std::vector<int> members)
      : slot_(std::move(slot)), members_(std::move(members)) {}

  [[nodiscard]] Ref<Element> QueryElement() const override { return nullptr; }
  [[nodiscard]] Ref<InputElement> QueryInput() const override { return nullptr; }
  [[nodiscard]] Ref<SelectElement> QuerySelect() const override { return nullptr; }
  [[nodiscard]] Ref<ImgElement> QueryImg() const override { return nullptr; }
  [[nodiscard]] Ref<AnchorElement> QueryAnchor() const override { return nullptr; }
  [[nodiscard]] Ref<Table> QueryTable() const override { return nullptr; }
  [[nodiscard]] Ref<TableRow> QueryRow() const override { return nullptr; }
  [[nodiscard]] Ref<TableCell> QueryCell() const override { return nullptr; }
  [[nodiscard]] Ref<Window> QueryWindow() const override { return nullptr; }
  [[nodiscard]] Ref<Document> QueryDocument() const override { return nullptr; }

  [[nodiscard]] std::optional<std::int32_t> get_length() const override {
    return static_cast<std::int32_t>(members_.size());
  }
  [[nodiscard]] Ref<Node> item(std::int32_t index) const override {
    if (index < 0 || static_cast<std::size_t>(index) >= members_.size()) return nullptr;
    return std::make_unique<CdpElement>(slot_, members_[index]);
  }
  [[nodiscard]] Ref<ElementCollection> tags(const std::string& tagName) const override {
    const std::string wanted = Upper(tagName);
    std::vector<int> matching;
    for (int i : members_) {
      if (Upper(slot_->TagOf(i)) == wanted) matching.push_back(i);
    }
    return std::make_unique<CdpCollection>(slot_, std::move(matching));
  }

 private:
  std::shared_ptr<const ElementSlot> slot_;
  std::vector<int> members_;
};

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

Ref<ElementCollection> MaterializeAll(const std::shared_ptr<RemoteObject>& document) {
  if (!document) return nullptr;
  auto channel = document->channel();
  if (!channel) return nullptr;
  const std::int64_t slotId = channel->NewSlotId();
  const auto result =
      document->Call(js::materialize, Json::array({channel->storeKey(), slotId}), true);
  if (!result || !result->contains("value") || !(*result)["value"].is_string()) return nullptr;
  const Json value = Json::parse((*result)["value"].get<std::string>(), nullptr, false);
  auto slot = std::make_shared<const ElementSlot>(document, slotId, ReadElementData(value));
  std::vector<int> all(slot->data().tags.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
  return std::make_unique<CdpCollection>(std::move(slot), std::move(all));
}

}  // namespace browser::cdp
