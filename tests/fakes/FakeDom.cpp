/*
 * Simulates web pages that are reached only through small handle objects, each pairing a shared
 * pointer to its page with, at most, one element of it. A typical path runs from NodeRef through
 * QueryDocument, get_all and item to a typed query such as QueryInput, and ends in a read, a write
 * or a click. Calls on handles first ask the DomLedger whether they should fail, which also counts
 * them. A page and its frames share one ledger, so call counts, injected failures, the journal and
 * the number of live handles cover the whole frameset.
 */
#include "fakes/FakeDom.h"

namespace fakes {

using browser::Ref;

// Calls are numbered from 0 per operation, and the number advances whether or not the call fails.
// An entry of -1 in the fail set matches every call. With fail["click"] holding 1, the first click
// works, the second fails and the third works again.
bool DomLedger::Fails(const std::string& op) {
  int n = calls[op]++;
  auto it = fail.find(op);
  if (it == fail.end()) return false;
  return it->second.count(n) > 0 || it->second.count(-1) > 0;
}

namespace {

// What one handle points at: an element, a document, a frame window or a
// collection. Every handle object counts itself in the ledger.
struct Target {
  std::shared_ptr<FakeDocument> doc;  // keeps the described page alive
  // A plain pointer into the page's element list. It stays valid while doc is held, because the
  // list owns each element through its own heap allocation and growth does not move it.
  FakeElement* element = nullptr;
  bool isDocument = false;
  bool isWindow = false;  // element->frameDocument is the frame's document
};

// The base is virtual so that it can be shared with a browser interface that also derives from it
// virtually; the queries below then serve both sides of a concrete handle.
class Handle : public virtual browser::Queryable {
 public:
  // The count is kept in the page's ledger, so the target must carry a document even when it has
  // no element.
  explicit Handle(Target t) : t_(std::move(t)) { ledger().liveHandles++; }
  ~Handle() override { ledger().liveHandles--; }

  Ref<browser::Element> QueryElement() const override;
  Ref<browser::InputElement> QueryInput() const override;
  Ref<browser::SelectElement> QuerySelect() const override;
  Ref<browser::ImgElement> QueryImg() const override;
  Ref<browser::AnchorElement> QueryAnchor() const override;
  Ref<browser::Table> QueryTable() const override;
  Ref<browser::TableRow> QueryRow() const override;
  Ref<browser::TableCell> QueryCell() const override;
  Ref<browser::Window> QueryWindow() const override;
  Ref<browser::Document> QueryDocument() const override;

 protected:
  DomLedger& ledger() const { return t_.doc->ledger(); }
  // A call of `op` on this handle fails (injected globally or on the element).
  bool Fails(const std::string& op) const {
    // The ledger is asked first and unconditionally, so a call that fails because of the element's
    // own setting still uses up a number in the global count.
    bool global = ledger().Fails(op);
    return global || (t_.element && t_.element->failing.count(op) > 0);
  }
  // Tags are compared exactly, so elements must be added in upper case to match the queries. A
  // window target is refused although it carries an element, since that element only stands in for
  // the frame.
  bool Is(const char* tag) const { return t_.element && !t_.isWindow && t_.element->tag == tag; }
  Target t_;
};

class NodeHandle : public browser::Node, public Handle {
 public:
  using Handle::Handle;
};

class ElementHandle : public browser::Element, public Handle {
 public:
  using Handle::Handle;
  std::optional<std::string> get_tagName() const override {
    if (Fails("get_tagName")) return std::nullopt;
    return t_.element->tag;
  }
  std::optional<std::string> get_innerHTML() const override {
    // An element without innerHTML gives the same empty result as an injected failure, while an
    // empty string is returned as a value.
    if (Fails("get_innerHTML") || !t_.element->innerHTML) return std::nullopt;
    return *t_.element->innerHTML;
  }
  bool click() override {
    if (Fails("click")) return false;
    // The click is counted and journaled before the handler runs, so whatever the handler triggers
    // appears after it in the journal. An "A" element with innerHTML "2" is logged as "click A 2";
    // one without innerHTML is logged as "click A".
    t_.element->clicks++;
    ledger().journal.push_back("click " + t_.element->tag +
                               (t_.element->innerHTML ? " " + *t_.element->innerHTML : ""));
    if (t_.element->onClick) t_.element->onClick();
    return true;
  }
};

// The prefix becomes part of the operation name, so a test can make "input.put_value" fail while
// "select.put_value" keeps working.
template <const char* kOpPrefix>
class NamedValueHandle : public Handle {
 public:
  using Handle::Handle;
  std::optional<std::string> name() const {
    if (Fails(std::string(kOpPrefix) + ".get_name") || !t_.element->name) return std::nullopt;
    return *t_.element->name;
  }
  bool put(const std::string& value) {
    if (Fails(std::string(kOpPrefix) + ".put_value")) return false;
    // A failed write returns before this point and leaves both the old value and the journal
    // untouched. A successful write of "x" to an input named "q" is logged as "input q=x".
    t_.element->value = value;
    ledger().journal.push_back(std::string(kOpPrefix) + " " + t_.element->name.value_or("") + "=" +
                               value);
    return true;
  }
};

// Named arrays are needed here because a string literal cannot be a template argument.
constexpr char kInput[] = "input";
constexpr char kSelect[] = "select";

class InputHandle : public browser::InputElement, public NamedValueHandle<kInput> {
 public:
  using NamedValueHandle::NamedValueHandle;
  std::optional<std::string> get_name() const override { return name(); }
  bool put_value(const std::string& v) override { return put(v); }
};

class SelectHandle : public browser::SelectElement, public NamedValueHandle<kSelect> {
 public:
  using NamedValueHandle::NamedValueHandle;
  std::optional<std::string> get_name() const override { return name(); }
  bool put_value(const std::string& v) override { return put(v); }
};

class ImgHandle : public browser::ImgElement, public Handle {
 public:
  using Handle::Handle;
  std::optional<std::string> get_href() const override {
    if (Fails("img.get_href")) return std::nullopt;
    return t_.element->href;
  }
};

class AnchorHandle : public browser::AnchorElement, public Handle {
 public:
  using Handle::Handle;
  std::optional<std::string> get_href() const override {
    if (Fails("a.get_href")) return std::nullopt;
    return t_.element->href;
  }
};

// Holds a list of elements fixed when the handle was made; elements added to the page later do not
// show up in it. The target has a page but no element, so only failures injected through the
// ledger affect get_length and tags.
class CollectionHandle : public browser::ElementCollection, public Handle {
 public:
  CollectionHandle(Target t, std::vector<FakeElement*> items)
      : Handle(std::move(t)), items_(std::move(items)) {}
  std::optional<std::int32_t> get_length() const override {
    if (Fails("get_length")) return std::nullopt;
    return static_cast<std::int32_t>(items_.size());
  }
  Ref<browser::Node> item(std::int32_t index) const override {
    // The failure check comes first, so an out-of-range index is counted as a call too.
    if (Fails("item") || index < 0 || index >= static_cast<std::int32_t>(items_.size()))
      return nullptr;
    // The collection has no element of its own, so a failure set on a single element has to be
    // looked up on the item being fetched. This lets one entry fail while its neighbours can still
    // be read.
    if (items_[index]->failing.count("item")) return nullptr;
    return std::make_unique<NodeHandle>(Target{t_.doc, items_[index]});
  }
  // Filters the current list in order and returns a new collection. When nothing matches, the
  // result is a collection of length 0, not null, so null means a failed call.
  Ref<browser::ElementCollection> tags(const std::string& tagName) const override {
    if (Fails("tags")) return nullptr;
    std::vector<FakeElement*> subset;
    for (auto* e : items_)
      if (e->tag == tagName) subset.push_back(e);
    return std::make_unique<CollectionHandle>(Target{t_.doc}, std::move(subset));
  }

 private:
  std::vector<FakeElement*> items_;
};

class TableHandle : public browser::Table, public Handle {
 public:
  using Handle::Handle;
  Ref<browser::ElementCollection> get_rows() const override {
    if (Fails("get_rows")) return nullptr;
    // The row list is copied, so rows added to the table afterwards need a new get_rows call to be
    // seen.
    return std::make_unique<CollectionHandle>(Target{t_.doc}, t_.element->rows);
  }
};

class RowHandle : public browser::TableRow, public Handle {
 public:
  using Handle::Handle;
  Ref<browser::ElementCollection> get_cells() const override {
    if (Fails("get_cells")) return nullptr;
    return std::make_unique<CollectionHandle>(Target{t_.doc}, t_.element->cells);
  }
};

class CellHandle : public browser::TableCell, public Handle {
 public:
  using Handle::Handle;
};

class DocumentHandle;

class FramesHandle : public browser::FramesCollection, public Handle {
 public:
  using Handle::Handle;
  // Counts the direct frames of this page only; frames inside a frame belong to that frame's own
  // document.
  std::optional<std::int32_t> get_length() const override {
    if (Fails("frames.get_length")) return std::nullopt;
    return static_cast<std::int32_t>(t_.doc->frames().size());
  }
  Ref<browser::Node> item(const std::string& frameName) const override;
};

class WindowHandle : public browser::Window, public Handle {
 public:
  using Handle::Handle;
  Ref<browser::Document> get_document() const override;
  // Reads the frame page's current url directly, without going through get_document, so either
  // call can be made to fail while the other works.
  std::optional<std::string> get_URL() const override {
    if (Fails("window.get_URL")) return std::nullopt;
    return t_.element->frameDocument->url;
  }
};

// This class does not derive from Handle, so it keeps the live count itself and holds the page to
// keep the ledger reachable.
class ScriptHandle : public browser::ScriptObject {
 public:
  explicit ScriptHandle(std::shared_ptr<FakeDocument> doc) : doc_(std::move(doc)) {
    doc_->ledger().liveHandles++;
  }
  ~ScriptHandle() override { doc_->ledger().liveHandles--; }
  std::optional<DispId> GetIDsOfNames(const std::string& name) override {
    if (doc_->ledger().Fails("GetIDsOfNames")) return std::nullopt;
    auto it = doc_->scripts().find(name);
    if (it == doc_->scripts().end()) return std::nullopt;
    // An id is the position in this handle's own name list, so it means nothing to another
    // ScriptHandle. Looking up the same name twice gives two ids, for example 0 and 1, that both
    // run the same script.
    names_.push_back(name);
    return static_cast<DispId>(names_.size() - 1);
  }
  bool Invoke(DispId id) override {
    if (doc_->ledger().Fails("Invoke")) return false;
    // An id that this handle never gave out makes at() throw instead of returning false.
    const std::string& name = names_.at(id);
    // The count and the journal entry are made before the body runs, so effects of the script are
    // logged after the script itself.
    doc_->scriptCalls()[name]++;
    doc_->ledger().journal.push_back("script " + name);
    doc_->scripts()[name]();
    return true;
  }

 private:
  std::shared_ptr<FakeDocument> doc_;
  std::vector<std::string> names_;
};

class DocumentHandle : public browser::Document, public Handle {
 public:
  using Handle::Handle;
  Ref<browser::ElementCollection> get_all() const override {
    if (Fails("get_all")) return nullptr;
    std::vector<FakeElement*> all;
    // Elements come in the order they were added, with table rows and cells included as entries of
    // their own. The "#window" entries are skipped because they only back the frames.
    for (auto& e : t_.doc->elements())
      if (e->tag != "#window") all.push_back(e.get());
    return std::make_unique<CollectionHandle>(Target{t_.doc}, std::move(all));
  }
  Ref<browser::FramesCollection> get_frames() const override {
    if (Fails("get_frames")) return nullptr;
    return std::make_unique<FramesHandle>(Target{t_.doc});
  }
  Ref<browser::ScriptObject> get_Script() const override {
    if (Fails("get_Script")) return nullptr;
    return std::make_unique<ScriptHandle>(t_.doc);
  }
  std::optional<std::string> get_URL() const override {
    if (Fails("get_URL")) return std::nullopt;
    return t_.doc->url;
  }
};

Ref<browser::Node> FramesHandle::item(const std::string& frameName) const {
  if (Fails("frames.item")) return nullptr;
  // The first frame with the name wins. Its window entry is then found by comparing document
  // pointers, which is why AddFrame has to store the same document in both places. An unknown name
  // gives null, just as a failure does.
  for (auto& [name, frameDoc] : t_.doc->frames()) {
    if (name != frameName) continue;
    // A frame's window is a node of its own; keep it on the parent's element list.
    auto& holder = t_.doc->elements();
    for (auto& e : holder)
      if (e->tag == "#window" && e->frameDocument == frameDoc)
        return std::make_unique<NodeHandle>(Target{t_.doc, e.get(), false, true});
    return nullptr;
  }
  return nullptr;
}

Ref<browser::Document> WindowHandle::get_document() const {
  if (Fails("get_document")) return nullptr;
  // The new handle refers to the frame's page and not to its parent, so elements reached from it
  // keep the frame's page alive.
  return t_.element->frameDocument->DocumentRef();
}

Ref<browser::Element> Handle::QueryElement() const {
  // As in the queries below, the failure check runs before the type check, so asking the wrong
  // kind of node also counts as a call. Documents are refused because they have no element, and
  // windows by their flag.
  if (Fails("QueryElement") || !t_.element || t_.isWindow) return nullptr;
  return std::make_unique<ElementHandle>(t_);
}
Ref<browser::InputElement> Handle::QueryInput() const {
  if (Fails("QueryInput") || !Is("INPUT")) return nullptr;
  return std::make_unique<InputHandle>(t_);
}
Ref<browser::SelectElement> Handle::QuerySelect() const {
  if (Fails("QuerySelect") || !Is("SELECT")) return nullptr;
  return std::make_unique<SelectHandle>(t_);
}
Ref<browser::ImgElement> Handle::QueryImg() const {
  if (Fails("QueryImg") || !Is("IMG")) return nullptr;
  return std::make_unique<ImgHandle>(t_);
}
Ref<browser::AnchorElement> Handle::QueryAnchor() const {
  if (Fails("QueryAnchor") || !Is("A")) return nullptr;
  return std::make_unique<AnchorHandle>(t_);
}
Ref<browser::Table> Handle::QueryTable() const {
  if (Fails("QueryTable") || !Is("TABLE")) return nullptr;
  return std::make_unique<TableHandle>(t_);
}
Ref<browser::TableRow> Handle::QueryRow() const {
  if (Fails("QueryRow") || !Is("TR")) return nullptr;
  return std::make_unique<RowHandle>(t_);
}
Ref<browser::TableCell> Handle::QueryCell() const {
  // Header cells count as cells too, although the table builder here creates only "TD" elements.
  if (Fails("QueryCell") || !(Is("TD") || Is("TH"))) return nullptr;
  return std::make_unique<CellHandle>(t_);
}
Ref<browser::Window> Handle::QueryWindow() const {
  if (Fails("QueryWindow") || !t_.isWindow) return nullptr;
  return std::make_unique<WindowHandle>(t_);
}
Ref<browser::Document> Handle::QueryDocument() const {
  if (Fails("QueryDocument") || !t_.isDocument) return nullptr;
  return std::make_unique<DocumentHandle>(t_);
}

}  // namespace

FakeTableBuilder& FakeTableBuilder::Row(const std::vector<std::string>& cellsHtml) {
  // The reference stays usable while the cells are added, since growing the element list does not
  // move elements. Row({"a", "b"}) adds a TR and then two TDs to the page, and links them to the
  // table and the row.
  FakeElement& row = doc_.Add("TR");
  table_.rows.push_back(&row);
  for (const auto& html : cellsHtml) {
    FakeElement& cell = doc_.Add("TD");
    cell.innerHTML = html;
    row.cells.push_back(&cell);
  }
  return *this;
}

FakeTableBuilder& FakeTableBuilder::NestedTableRow(std::string cellHtml) {
  FakeElement& row = doc_.Add("TR");
  table_.rows.push_back(&row);
  FakeElement& cell = doc_.Add("TD");
  // The markup is stored as text and not parsed. Elements described in it appear in get_all only
  // if they are added to the page separately.
  cell.innerHTML = std::move(cellHtml);
  row.cells.push_back(&cell);
  return *this;
}

// Without a ledger the page starts a fresh one; AddFrame passes its own so that a frame is counted
// together with its parent. Pages must be held by a shared_ptr, because NodeRef and DocumentRef
// call shared_from_this.
std::shared_ptr<FakeDocument> FakeDocument::Create(std::shared_ptr<DomLedger> ledger) {
  if (!ledger) ledger = std::make_shared<DomLedger>();
  return std::shared_ptr<FakeDocument>(new FakeDocument(std::move(ledger)));
}

FakeElement& FakeDocument::Add(std::string tag) {
  elements_.push_back(std::make_unique<FakeElement>());
  elements_.back()->tag = std::move(tag);
  return *elements_.back();
}

// The type is accepted but not stored, so inputs of different types look alike to the code that
// reads the page.
FakeElement& FakeDocument::Input(std::string name, std::string /*type*/) {
  FakeElement& e = Add("INPUT");
  e.name = std::move(name);
  return e;
}

FakeElement& FakeDocument::Select(std::string name) {
  FakeElement& e = Add("SELECT");
  e.name = std::move(name);
  return e;
}

FakeElement& FakeDocument::Img(std::string href) {
  FakeElement& e = Add("IMG");
  e.href = std::move(href);
  return e;
}

FakeElement& FakeDocument::Anchor(std::string href) {
  FakeElement& e = Add("A");
  e.href = std::move(href);
  return e;
}

FakeTableBuilder FakeDocument::AddTable() {
  return FakeTableBuilder(*this, Add("TABLE"));
}

std::shared_ptr<FakeDocument> FakeDocument::AddFrame(const std::string& name) {
  auto frame = Create(ledger_);
  // The frame is recorded twice: by name for lookup and counting, and below as a window element
  // that a handle can point at. FramesHandle::item needs both entries.
  frames_.emplace_back(name, frame);
  // The frame's window is kept off the element list's visible part by its tag.
  auto window = std::make_unique<FakeElement>();
  window->tag = "#window";
  window->frameDocument = frame;
  elements_.push_back(std::move(window));
  return frame;
}

void FakeDocument::Script(const std::string& name, std::function<void()> body) {
  // Registering a name again replaces its earlier body.
  scripts_[name] = std::move(body);
}

void FakeDocument::FailNth(const std::string& op, int nthFromNow) {
  // An argument of 0 means the next call. After three calls of an operation, FailNth(op, 0) stores
  // 3 and FailNth(op, 1) stores 4, matching the numbers Fails will see. The argument must not be
  // negative, as -1 before any call would store the mark for permanent failure.
  ledger_->fail[op].insert(ledger_->calls[op] + nthFromNow);
}

void FakeDocument::FailAlways(const std::string& op) {
  ledger_->fail[op].insert(-1);
}

browser::Ref<browser::Node> FakeDocument::NodeRef() {
  // With no element and only the document flag set, this node answers QueryDocument and returns
  // null from the other queries.
  return std::make_unique<NodeHandle>(Target{shared_from_this(), nullptr, true, false});
}

browser::Ref<browser::Document> FakeDocument::DocumentRef() {
  return std::make_unique<DocumentHandle>(Target{shared_from_this(), nullptr, true, false});
}

// Gives one entry per element with this name, in page order, including those never written to.
// Frames are not searched, so ask the frame's own document for its fields.
std::vector<std::string> FakeDocument::ValuesOf(const std::string& name) const {
  std::vector<std::string> out;
  for (auto& e : elements_)
    if (e->name && *e->name == name) out.push_back(e->value);
  return out;
}

}  // namespace fakes
