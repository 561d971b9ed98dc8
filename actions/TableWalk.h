// The table walk: every cell of every row of every table of a collection of
// tables, in document order, each facet queried on the way. The harvest, the
// search for the next-page cell and the benchmarks all read a page this way,
// so they also fail the same way: a call that fails ends the walk there.
#pragma once

#include <cstdint>

#include "actions/ElementWalk.h"
#include "browser/Dom.h"

namespace actions {

// What the walk tells its visitor. Each hook but TableCount may end the walk
// by returning Stop; the defaults go on. Indexes are 0-based positions in the
// collection of tables and in the table's rows.
class TableVisitor {
 public:
  virtual ~TableVisitor() = default;

  // The number of tables, read once before the first of them.
  virtual void TableCount(std::int32_t /*count*/) {}
  // Before the table is taken from the collection.
  virtual WalkControl EnterTable(std::int32_t /*table*/) { return WalkControl::Continue; }
  // Before the row is taken from the table's rows.
  virtual WalkControl EnterRow(std::int32_t /*table*/, std::int32_t /*row*/) {
    return WalkControl::Continue;
  }
  // One cell of the row, in order. The visitor may keep the handle by moving
  // it out; whatever it leaves is released when the hook returns.
  virtual WalkControl Cell(browser::Ref<browser::Element>& /*cell*/) {
    return WalkControl::Continue;
  }
  // After the row's last cell.
  virtual WalkControl LeaveRow(std::int32_t /*table*/, std::int32_t /*row*/) {
    return WalkControl::Continue;
  }
  // After the table's last row.
  virtual WalkControl LeaveTable(std::int32_t /*table*/) { return WalkControl::Continue; }
};

enum class TableWalkEnd {
  Finished,  // every table visited to its end
  Stopped,   // a hook returned Stop
  // A document call failed: a table, row or cell that could not be taken, a
  // table without rows, a row without cells, or an item that is not the
  // table, row or cell it should be. Nothing after it was visited, not even
  // the Leave hooks of the row and table it stood in. A length that cannot be
  // read counts as zero, not as a failure.
  Failed,
};

// Walks `tables` (the document's "TABLE" elements); never releases the
// collection.
TableWalkEnd WalkTables(const browser::ElementCollection& tables, TableVisitor& visitor);

}  // namespace actions
