// Element lookup and activation: the search link, the search-button image and
// the next-page cell of the document of the frame "main".
#include "actions/ElementWalk.h"
#include "actions/TableWalk.h"
#include "form/Tmain.h"

namespace {

const char kSearchLink[] = "javascript:qrychk();";

// The text "다음" in the code page in force.
AnsiString NextCellText() {
  // The conversion happens at run time, so the result compares equal only to text that went
  // through ToAnsi as well, as Cell does with each cell's HTML.
  return text::ToAnsi("\xEB\x8B\xA4\xEC\x9D\x8C");
}

}  // namespace

// Looks for an image or a link whose address equals `href`, with ASCII case ignored on both sides,
// and returns its Element facet, or null when none matches.
browser::Ref<browser::Element> TForm1::FindElementByHref(
    const browser::ElementCollection& collection, const AnsiString& href) {
  const AnsiString wanted = text::AsciiLower(href);
  browser::Ref<browser::ImgElement> foundImg;
  browser::Ref<browser::AnchorElement> foundAnchor;
  auto matches = [&](const std::optional<std::string>& address) {
    // An address that cannot be read counts as empty, so it matches only when `href` is empty too.
    return text::AsciiLower(text::ToAnsi(address.value_or(""))) == wanted;
  };
  actions::WalkElements(
      collection,
      {actions::Want<browser::ImgElement>("img", &browser::Queryable::QueryImg,
                                          [&](browser::Ref<browser::ImgElement>& img) {
                                            if (!matches(img->get_href()))
                                              return actions::WalkControl::Continue;
                                            // Moving the handle out keeps it alive, as the walk
                                            // releases whatever the work leaves behind.
                                            foundImg = std::move(img);
                                            return actions::WalkControl::Stop;
                                          }),
       actions::Want<browser::AnchorElement>("a", &browser::Queryable::QueryAnchor,
                                             [&](browser::Ref<browser::AnchorElement>& a) {
                                               if (!matches(a->get_href()))
                                                 return actions::WalkControl::Continue;
                                               foundAnchor = std::move(a);
                                               return actions::WalkControl::Stop;
                                             })});
  // At most one of the two is set, because either match ends the walk: the first in document order
  // wins, not the image over the link.
  if (foundImg) return foundImg->QueryElement();
  if (foundAnchor) return foundAnchor->QueryElement();
  return nullptr;
}

void TForm1::btnSrhSubmitClick() {
  nStep = STEP_SRH;
  // The keyword has to be in the page's fields before the link is clicked, since the click starts
  // the search.
  btnKeywordInputClick();
  if (!pMainDoc) return;
  browser::Ref<browser::ElementCollection> all = pMainDoc->get_all();
  if (!all) return;
  pTarget.reset();
  pTarget = FindElementByHref(*all, kSearchLink);
  if (pTarget) pTarget->click();
}

// Leaves the search link in pTarget without filling in the keyword, clicking or changing nStep.
void TForm1::btnAncSrhClick() {
  if (!pMainDoc) return;
  browser::Ref<browser::ElementCollection> all = pMainDoc->get_all();
  if (!all) return;
  pTarget.reset();
  pTarget = FindElementByHref(*all, kSearchLink);
}

namespace {

// The first table cell whose inner HTML is exactly "다음", the table count on
// the log pane. Any failed call ends the search with nothing found.
class NextCellSearch final : public actions::TableVisitor {
 public:
  explicit NextCellSearch(ui::LogPane& pane) : pane_(pane) {}

  void TableCount(std::int32_t count) override {
    pane_.Add("Table Count:[" + text::ToDecimal(count) + "]");
  }
  actions::WalkControl Cell(browser::Ref<browser::Element>& cell) override {
    const AnsiString html = text::AsciiUpper(text::ToAnsi(cell->get_innerHTML().value_or("")));
    // The whole inner HTML has to match, so a cell holding "<b>다음</b>" or a space beside the word
    // is passed over.
    if (html != next_) return actions::WalkControl::Continue;
    found = std::move(cell);
    return actions::WalkControl::Stop;
  }

  browser::Ref<browser::Element> found;

 private:
  ui::LogPane& pane_;
  const AnsiString next_ = NextCellText();
};

}  // namespace

// Clicks the next-page cell if the walk stops at one. Only a walk that finished without finding it
// counts as the last page; a failed walk does neither, because the cell may stand in the part that
// was not read.
void TForm1::btnNextPageClick() {
  if (!pMainDoc) return;
  nStep = STEP_NEXT;
  browser::Ref<browser::ElementCollection> all = pMainDoc->get_all();
  if (!all) return;
  pTarget.reset();
  browser::Ref<browser::ElementCollection> tables = all->tags("TABLE");
  if (!tables) return;
  NextCellSearch search(mmURL);
  const actions::TableWalkEnd end = actions::WalkTables(*tables, search);
  if (end == actions::TableWalkEnd::Stopped) pTarget = std::move(search.found);
  // Both collections are let go before the click, so none of the old page's are held here while it
  // runs.
  tables.reset();
  all.reset();
  if (pTarget) {
    pTarget->click();
  } else if (end == actions::TableWalkEnd::Finished && OnLastPage) {
    OnLastPage();
  }
}
