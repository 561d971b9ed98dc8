// Element lookup and activation: the search link, the search-button image and
// the next-page cell of the document of the frame "main".
#include "actions/ElementWalk.h"
#include "ui/Tmain.h"

namespace {

const char kSearchLink[] = "javascript:qrychk();";

// The text "다음" in the code page in force.
AnsiString NextCellText() {
  return text::ToAnsi("\xEB\x8B\xA4\xEC\x9D\x8C");
}

}  // namespace

browser::Ref<browser::Element> TForm1::FindElementByHref(
    const browser::ElementCollection& collection, const AnsiString& href) {
  const AnsiString wanted = text::AsciiLower(href);
  browser::Ref<browser::ImgElement> foundImg;
  browser::Ref<browser::AnchorElement> foundAnchor;
  auto matches = [&](const std::optional<std::string>& address) {
    return text::AsciiLower(text::ToAnsi(address.value_or(""))) == wanted;
  };
  actions::WalkElements(
      collection,
      {actions::Want<browser::ImgElement>("img", &browser::Queryable::QueryImg,
                                          [&](browser::Ref<browser::ImgElement>& img) {
                                            if (!matches(img->get_href()))
                                              return actions::WalkControl::Continue;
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
  if (foundImg) return foundImg->QueryElement();
  if (foundAnchor) return foundAnchor->QueryElement();
  return nullptr;
}

void TForm1::btnSrhSubmitClick() {
  nStep = STEP_SRH;
  btnKeywordInputClick();
  if (!pMainDoc) return;
  browser::Ref<browser::ElementCollection> all = pMainDoc->get_all();
  if (!all) return;
  pTarget.reset();
  pTarget = FindElementByHref(*all, kSearchLink);
  if (pTarget) pTarget->click();
}

void TForm1::btnAncSrhClick() {
  if (!pMainDoc) return;
  browser::Ref<browser::ElementCollection> all = pMainDoc->get_all();
  if (!all) return;
  pTarget.reset();
  pTarget = FindElementByHref(*all, kSearchLink);
}

namespace {

// Finds the first table cell whose inner HTML is exactly "다음". Any failed
// call ends the search with nothing found.
browser::Ref<browser::Element> FindNextCell(const browser::ElementCollection& tables,
                                            std::int32_t tableCount) {
  const AnsiString next = NextCellText();
  for (std::int32_t i = 0; i < tableCount; ++i) {
    browser::Ref<browser::Node> tableNode = tables.item(i);
    if (!tableNode) return nullptr;
    browser::Ref<browser::Table> table = tableNode->QueryTable();
    if (!table) return nullptr;
    browser::Ref<browser::ElementCollection> rows = table->get_rows();
    if (!rows) return nullptr;
    const std::int32_t rowCount = rows->get_length().value_or(0);
    for (std::int32_t j = 0; j < rowCount; ++j) {
      browser::Ref<browser::Node> rowNode = rows->item(j);
      if (!rowNode) return nullptr;
      browser::Ref<browser::TableRow> row = rowNode->QueryRow();
      if (!row) return nullptr;
      browser::Ref<browser::ElementCollection> cells = row->get_cells();
      if (!cells) return nullptr;
      const std::int32_t cellCount = cells->get_length().value_or(0);
      for (std::int32_t k = 0; k < cellCount; ++k) {
        browser::Ref<browser::Node> cellNode = cells->item(k);
        if (!cellNode) return nullptr;
        if (!cellNode->QueryCell()) return nullptr;
        browser::Ref<browser::Element> cell = cellNode->QueryElement();
        if (!cell) return nullptr;
        const AnsiString html = text::AsciiUpper(text::ToAnsi(cell->get_innerHTML().value_or("")));
        if (html == next) return cell;
      }
    }
  }
  return nullptr;
}

}  // namespace

void TForm1::btnNextPageClick() {
  if (!pMainDoc) return;
  nStep = STEP_NEXT;
  browser::Ref<browser::ElementCollection> all = pMainDoc->get_all();
  if (!all) return;
  pTarget.reset();
  browser::Ref<browser::ElementCollection> tables = all->tags("TABLE");
  if (!tables) return;
  const std::int32_t tableCount = tables->get_length().value_or(0);
  mmURL.Add("Table Count:[" + text::ToDecimal(tableCount) + "]");
  pTarget = FindNextCell(*tables, tableCount);
  tables.reset();
  all.reset();
  if (pTarget) pTarget->click();
}
