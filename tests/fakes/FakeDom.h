// A test double of the document model: documents described in the test
// itself, every handle counted (so a test can prove that all were released),
// and a failure injectable at any single call.
//
//   auto doc = FakeDocument::Create();
//   doc->Input("userid");
//   auto& t = doc->AddTable();
//   t.Row({"<b>42</b>", "Title"});
//   doc->FailNth("item", 3);  // the 4th call of item() from now on fails
//   doc->url = "http://elsewhere.test/";  // a page of another origin
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "browser/Dom.h"

namespace fakes {

class FakeDocument;

// The site the test double's pages come from unless a test moves one: the
// address FakeDesk's settings name as the site's root.
inline const std::string kFakeSiteRoot = "http://site.test/";

// Shared bookkeeping of one test: live handles, call counts, injected failures.
struct DomLedger {
  int liveHandles = 0;
  std::map<std::string, int> calls;           // operation → number of calls so far
  std::map<std::string, std::set<int>> fail;  // operation → call numbers that fail
  std::vector<std::string> journal;           // writes and clicks, in order

  // True when this call of `op` is to fail; counts the call.
  bool Fails(const std::string& op);
};

// One element of a described document. Tags are upper case, as the DOM gives them.
struct FakeElement {
  std::string tag;
  std::optional<std::string> name;  // input and select
  std::optional<std::string> href;  // img and a; nullopt: the read fails
  std::optional<std::string> innerHTML;
  std::string value;  // what put_value wrote last
  int clicks = 0;
  std::function<void()> onClick;
  std::set<std::string> failing;                // operations that fail on this element only
  std::vector<FakeElement*> rows;               // TABLE
  std::vector<FakeElement*> cells;              // TR
  std::shared_ptr<FakeDocument> frameDocument;  // a frame's window
};

// Helper to describe a table: rows of cells given by their inner HTML.
class FakeTableBuilder {
 public:
  FakeTableBuilder(FakeDocument& doc, FakeElement& table) : doc_(doc), table_(table) {}
  // Adds a row whose cells have this inner HTML.
  FakeTableBuilder& Row(const std::vector<std::string>& cellsHtml);
  // Adds a row with one cell that holds a nested table; the nested table's
  // elements follow the cell in document order.
  FakeTableBuilder& NestedTableRow(std::string cellHtml = "<table>...</table>");
  FakeElement& table() { return table_; }
  FakeElement& cell(int row, int column) { return *table_.rows.at(row)->cells.at(column); }

 private:
  FakeDocument& doc_;
  FakeElement& table_;
};

class FakeDocument : public std::enable_shared_from_this<FakeDocument> {
 public:
  static std::shared_ptr<FakeDocument> Create(std::shared_ptr<DomLedger> ledger = nullptr);

  // Elements are appended in document order.
  FakeElement& Add(std::string tag);
  FakeElement& Input(std::string name, std::string type = "text");
  FakeElement& Select(std::string name);
  FakeElement& Img(std::string href);
  FakeElement& Anchor(std::string href);
  FakeTableBuilder AddTable();
  // Adds a frame window to this document's frames collection.
  std::shared_ptr<FakeDocument> AddFrame(const std::string& name);
  // A page script function, found by GetIDsOfNames and run by Invoke.
  void Script(const std::string& name, std::function<void()> body);

  void FailNth(const std::string& op, int nthFromNow);
  void FailAlways(const std::string& op);

  // A new handle to this document (as a node, the way the browser hands it out).
  browser::Ref<browser::Node> NodeRef();
  browser::Ref<browser::Document> DocumentRef();

  // The document's address (get_URL, and the frame window's get_URL).
  std::string url = kFakeSiteRoot;

  DomLedger& ledger() { return *ledger_; }
  std::shared_ptr<DomLedger> sharedLedger() { return ledger_; }
  std::vector<std::unique_ptr<FakeElement>>& elements() { return elements_; }
  std::vector<std::pair<std::string, std::shared_ptr<FakeDocument>>>& frames() { return frames_; }
  std::map<std::string, std::function<void()>>& scripts() { return scripts_; }
  std::map<std::string, int>& scriptCalls() { return scriptCalls_; }
  // Elements whose value was written, by name (inputs and selects).
  std::vector<std::string> ValuesOf(const std::string& name) const;

 private:
  explicit FakeDocument(std::shared_ptr<DomLedger> ledger) : ledger_(std::move(ledger)) {}
  std::shared_ptr<DomLedger> ledger_;
  std::vector<std::unique_ptr<FakeElement>> elements_;
  std::vector<std::pair<std::string, std::shared_ptr<FakeDocument>>> frames_;
  std::map<std::string, std::function<void()>> scripts_;
  std::map<std::string, int> scriptCalls_;
  friend class FakeTableBuilder;
};

}  // namespace fakes
