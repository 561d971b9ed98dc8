// The HTML document model as the automation sees it.
//
// Every operation either succeeds with its value or fails with none: a failed
// call yields an empty optional, a null handle or false, and its out-value is
// never used. Every handle is a move-only RAII object that releases what it
// stands for (in the browser too) exactly once, when it is destroyed.
//
// A `Node` is what a collection hands out for one element, a frame's window or
// a document: the untyped reference. Its Query* operations move between the
// facets of that one node; a failed query is the test of what kind of node it
// is. Each query yields a new, independent handle.
//
// Texts cross this boundary as UTF-8; the automation converts them to its
// code-page text on its side.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace browser {

class Node;
class Element;
class InputElement;
class SelectElement;
class ImgElement;
class AnchorElement;
class Table;
class TableRow;
class TableCell;
class ElementCollection;
class FramesCollection;
class Window;
class Document;
class ScriptObject;

template <class T>
using Ref = std::unique_ptr<T>;

// The facets every handle can be queried for. Implementations return null for
// a facet the node does not have.
class Queryable {
 public:
  virtual ~Queryable() = default;
  Queryable() = default;
  Queryable(const Queryable&) = delete;
  Queryable& operator=(const Queryable&) = delete;

  [[nodiscard]] virtual Ref<Element> QueryElement() const = 0;
  [[nodiscard]] virtual Ref<InputElement> QueryInput() const = 0;
  [[nodiscard]] virtual Ref<SelectElement> QuerySelect() const = 0;
  [[nodiscard]] virtual Ref<ImgElement> QueryImg() const = 0;
  [[nodiscard]] virtual Ref<AnchorElement> QueryAnchor() const = 0;
  [[nodiscard]] virtual Ref<Table> QueryTable() const = 0;
  [[nodiscard]] virtual Ref<TableRow> QueryRow() const = 0;
  [[nodiscard]] virtual Ref<TableCell> QueryCell() const = 0;
  [[nodiscard]] virtual Ref<Window> QueryWindow() const = 0;
  [[nodiscard]] virtual Ref<Document> QueryDocument() const = 0;
};

// What a collection hands out for one element, a frame's window or a
// document, before the automation knows which: it queries the node for the
// facet its work needs, and a failed query tells it the node is of another
// kind (IDispatch).
class Node : public virtual Queryable {};

// Any element: the tag name the element walk picks its elements by, the inner
// HTML a result cell's text is read from (and the "다음" cell found by), and
// the click on the search link, the search button and the "다음" cell
// (IHTMLElement).
class Element : public virtual Queryable {
 public:
  [[nodiscard]] virtual std::optional<std::string> get_tagName() const = 0;
  [[nodiscard]] virtual std::optional<std::string> get_innerHTML() const = 0;
  // Acts as a user's click: runs the handlers and follows a link, a
  // "javascript:" link included.
  virtual bool click() = 0;
};

// A form field, picked by its name: the login writes the account into
// "userid" and "passwd", the search its keyword into "qry"
// (IHTMLInputElement).
class InputElement : public virtual Queryable {
 public:
  [[nodiscard]] virtual std::optional<std::string> get_name() const = 0;
  virtual bool put_value(const std::string& value) = 0;
};

// A drop-down, picked by its name: the harvest sets the result page's "rc" to
// the page size it asks for; put_value selects the option with that value
// (IHTMLSelectElement).
class SelectElement : public virtual Queryable {
 public:
  [[nodiscard]] virtual std::optional<std::string> get_name() const = 0;
  virtual bool put_value(const std::string& value) = 0;
  // The same write for a caller that ignores whether it took: a binding may
  // send it on without waiting for the outcome. Writes and later calls still
  // reach the page in the order they were made.
  virtual void put_value_nowait(const std::string& value) { put_value(value); }
};

// An image, by its absolute address: the search button is the image whose
// address is the site's search-button picture (IHTMLImgElement).
class ImgElement : public virtual Queryable {
 public:
  [[nodiscard]] virtual std::optional<std::string> get_href() const = 0;
};

// A link, by its address, a "javascript:" one as written: the search is
// submitted through the link "javascript:qrychk();" (IHTMLAnchorElement).
class AnchorElement : public virtual Queryable {
 public:
  [[nodiscard]] virtual std::optional<std::string> get_href() const = 0;
};

// A table's own rows, not those of a table nested in it: the harvest and the
// search for the "다음" cell go through each table of a result page row by row
// (IHTMLTable).
class Table : public virtual Queryable {
 public:
  [[nodiscard]] virtual Ref<ElementCollection> get_rows() const = 0;
};

// A row's own cells: the harvest makes a line of "Result.txt" from the cells
// of a result row (IHTMLTableRow).
class TableRow : public virtual Queryable {
 public:
  [[nodiscard]] virtual Ref<ElementCollection> get_cells() const = 0;
};

// A cell: only ever used as the test that a node of a row is a cell; its text
// is read through its Element facet (IHTMLTableCell).
class TableCell : public virtual Queryable {};

// Elements in document order: all of a document's, a table's rows or a row's
// cells; tags() narrows them to a page's tables or drop-downs
// (IHTMLElementCollection).
class ElementCollection : public virtual Queryable {
 public:
  [[nodiscard]] virtual std::optional<std::int32_t> get_length() const = 0;
  // The element at a 0-based position.
  [[nodiscard]] virtual Ref<Node> item(std::int32_t index) const = 0;
  // The elements with that tag name ("SELECT", "TABLE"), in document order.
  [[nodiscard]] virtual Ref<ElementCollection> tags(const std::string& tagName) const = 0;
};

// The frames of the top document, by name: the site shows its pages in the
// frame "main" (IHTMLFramesCollection2).
class FramesCollection : public virtual Queryable {
 public:
  [[nodiscard]] virtual std::optional<std::int32_t> get_length() const = 0;
  // The window of the frame with that name.
  [[nodiscard]] virtual Ref<Node> item(const std::string& frameName) const = 0;
};

// A frame's window: the way from the frame "main" to the document it shows
// (IHTMLWindow2).
class Window : public virtual Queryable {
 public:
  [[nodiscard]] virtual Ref<Document> get_document() const = 0;
  // The address of the document the window shows, as the browser knows it:
  // readable also where get_document is refused (a frame of another origin,
  // whose document the page's rules keep from us).
  [[nodiscard]] virtual std::optional<std::string> get_URL() const = 0;
};

// The page's script functions: the login calls the page's own
// chkLoginSubmit(), which checks the form and submits it (IDispatch from
// IHTMLDocument::get_Script).
class ScriptObject {
 public:
  using DispId = std::int32_t;
  virtual ~ScriptObject() = default;
  ScriptObject() = default;
  ScriptObject(const ScriptObject&) = delete;
  ScriptObject& operator=(const ScriptObject&) = delete;

  // Finds a global script function by name.
  [[nodiscard]] virtual std::optional<DispId> GetIDsOfNames(const std::string& name) = 0;
  // Runs it with no arguments; no result is read.
  virtual bool Invoke(DispId id) = 0;
};

// A document: the top one leads to its frames; the one in "main" to its
// elements and its script functions; each one's address tells whose it is
// (IHTMLDocument2).
class Document : public virtual Queryable {
 public:
  [[nodiscard]] virtual Ref<ElementCollection> get_all() const = 0;
  [[nodiscard]] virtual Ref<FramesCollection> get_frames() const = 0;
  [[nodiscard]] virtual Ref<ScriptObject> get_Script() const = 0;
  // The document's own address (after any redirect), which is what tells
  // whose document it is.
  [[nodiscard]] virtual std::optional<std::string> get_URL() const = 0;
};

}  // namespace browser
