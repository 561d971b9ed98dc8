#include "actions/TableWalk.h"

namespace actions {

namespace {

// The rows of a table or the cells of a row; null when the node is not the
// one or the call fails.
template <class Facet>
browser::Ref<browser::ElementCollection> Members(
    const browser::Node& node, browser::Ref<Facet> (browser::Queryable::*query)() const,
    browser::Ref<browser::ElementCollection> (Facet::*members)() const) {
  const browser::Ref<Facet> facet = (node.*query)();
  return facet ? (*facet.*members)() : nullptr;
}

// The cells of one row. Failed when the row cannot be read as a row.
TableWalkEnd WalkCells(const browser::Node& rowNode, TableVisitor& visitor) {
  const browser::Ref<browser::ElementCollection> cells =
      Members(rowNode, &browser::Queryable::QueryRow, &browser::TableRow::get_cells);
  if (!cells) return TableWalkEnd::Failed;
  const std::int32_t count = cells->get_length().value_or(0);
  for (std::int32_t i = 0; i < count; ++i) {
    browser::Ref<browser::Node> cellNode = cells->item(i);
    if (!cellNode) return TableWalkEnd::Failed;
    if (!cellNode->QueryCell()) return TableWalkEnd::Failed;
    browser::Ref<browser::Element> cell = cellNode->QueryElement();
    if (!cell) return TableWalkEnd::Failed;
    if (visitor.Cell(cell) == WalkControl::Stop) return TableWalkEnd::Stopped;
  }
  return TableWalkEnd::Finished;
}

// The rows of the table at `index`, each one released before the visitor
// hears that it is done.
TableWalkEnd WalkRows(const browser::Node& tableNode, std::int32_t index, TableVisitor& visitor) {
  const browser::Ref<browser::ElementCollection> rows =
      Members(tableNode, &browser::Queryable::QueryTable, &browser::Table::get_rows);
  if (!rows) return TableWalkEnd::Failed;
  const std::int32_t count = rows->get_length().value_or(0);
  for (std::int32_t i = 0; i < count; ++i) {
    if (visitor.EnterRow(index, i) == WalkControl::Stop) return TableWalkEnd::Stopped;
    {
      browser::Ref<browser::Node> rowNode = rows->item(i);
      if (!rowNode) return TableWalkEnd::Failed;
      const TableWalkEnd cells = WalkCells(*rowNode, visitor);
      if (cells != TableWalkEnd::Finished) return cells;
    }
    if (visitor.LeaveRow(index, i) == WalkControl::Stop) return TableWalkEnd::Stopped;
  }
  return TableWalkEnd::Finished;
}

}  // namespace

TableWalkEnd WalkTables(const browser::ElementCollection& tables, TableVisitor& visitor) {
  const std::int32_t count = tables.get_length().value_or(0);
  visitor.TableCount(count);
  for (std::int32_t i = 0; i < count; ++i) {
    if (visitor.EnterTable(i) == WalkControl::Stop) return TableWalkEnd::Stopped;
    {
      browser::Ref<browser::Node> tableNode = tables.item(i);
      if (!tableNode) return TableWalkEnd::Failed;
      const TableWalkEnd rows = WalkRows(*tableNode, i, visitor);
      if (rows != TableWalkEnd::Finished) return rows;
    }
    if (visitor.LeaveTable(i) == WalkControl::Stop) return TableWalkEnd::Stopped;
  }
  return TableWalkEnd::Finished;
}

}  // namespace actions
