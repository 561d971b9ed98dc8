// The result harvest: sets the page size, turns every table row into one line
// of comma-terminated cell texts, appends the rows that pass the row test to
// "Result.txt", takes one snapshot per table with saved rows, and asks for
// the next page.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "harvest/CellText.h"
#include "ui/Tmain.h"
#include "util/Tutil.h"
#include "util/WholeWrites.h"

namespace {

const char kResultFile[] = "Result.txt";
const char kRowLogPrefix[] = "-----------------------------------------sCell:";     // 41 dashes
const char kTableDoneLine[] = "-------------------------------------------------";  // 49 dashes

// Sets the first select named "rc" to "20". False when a document call failed.
bool SetPageSize(browser::ElementCollection& all, ui::LogPane& pane) {
  browser::Ref<browser::ElementCollection> selects = all.tags("SELECT");
  if (!selects) return false;
  const std::int32_t count = selects->get_length().value_or(0);
  pane.Add("Select Count:[" + text::ToDecimal(count) + "]");
  for (std::int32_t i = 0; i < count; ++i) {
    browser::Ref<browser::Node> node = selects->item(i);
    if (!node) return false;
    browser::Ref<browser::SelectElement> select = node->QuerySelect();
    if (!select) return false;
    std::optional<std::string> name = select->get_name();
    if (!name) return false;
    if (text::ToAnsi(*name) == "rc") {
      // Whether it took changes nothing here, so the harvest goes on at once.
      select->put_value_nowait("20");
      break;
    }
  }
  return true;
}

// The row text of one row: each accepted cell's text followed by ",".
// Empty optional when a document call failed.
std::optional<AnsiString> RowText(const browser::Node& rowNode) {
  browser::Ref<browser::TableRow> row = rowNode.QueryRow();
  if (!row) return std::nullopt;
  browser::Ref<browser::ElementCollection> cells = row->get_cells();
  if (!cells) return std::nullopt;
  const std::int32_t count = cells->get_length().value_or(0);
  AnsiString sCell;
  for (std::int32_t l = 0; l < count; ++l) {
    browser::Ref<browser::Node> cellNode = cells->item(l);
    if (!cellNode) return std::nullopt;
    if (!cellNode->QueryCell()) return std::nullopt;
    browser::Ref<browser::Element> cell = cellNode->QueryElement();
    if (!cell) return std::nullopt;
    CellText clean = CleanCellText(text::ToAnsi(cell->get_innerHTML().value_or("")));
    if (!clean.accepted) continue;
    sCell += clean.text;
    sCell += ',';
  }
  return sCell;
}

bool RowIsSaved(const AnsiString& sCell) {
  return !text::IsBlank(sCell) && IsIntegerText(GetField(sCell, 0)) &&
         !IsIntegerText(GetField(sCell, 1));
}

}  // namespace

bool TForm1::AppendResultText(const AnsiString& textToAppend) {
  // Text mode of the original platform: every LF goes out as CR LF.
  std::string bytes;
  bytes.reserve(textToAppend.size() + 8);
  for (char c : textToAppend) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  const std::lock_guard whole(util::WholeWriteLock());
  const int fd = ::open(kResultFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct stat before {};
  const bool sized = ::fstat(fd, &before) == 0;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;  // interrupted before writing anything: the same write again
    } else {
      break;  // disk full or an I/O error: give up on this row
    }
  }
  const int writeErrno = errno;
  // A row is written whole or not at all: a half line would corrupt the file
  // for every reader after it.
  if (done < bytes.size() && sized) {
    // Best effort: when even this fails the row is reported lost all the same.
    if (::ftruncate(fd, before.st_size) != 0) done = 0;
  }
  const bool closed = ::close(fd) == 0;
  errno = done < bytes.size() ? writeErrno : errno;
  return done == bytes.size() && closed;
}

void TForm1::btnResultSaveClick() {
  if (!pMainDoc) return;
  nStep = STEP_SAVE;
  browser::Ref<browser::ElementCollection> all = pMainDoc->get_all();
  if (!all) return;
  if (!SetPageSize(*all, mmURL)) return;

  browser::Ref<browser::ElementCollection> tables = all->tags("TABLE");
  if (!tables) return;
  const std::int32_t tableCount = tables->get_length().value_or(0);
  mmURL.Add("Table Count:[" + text::ToDecimal(tableCount) + "]");

  bool lossReported = false;
  for (std::int32_t j = 0; j < tableCount; ++j) {
    browser::Ref<browser::Node> tableNode = tables->item(j);
    if (!tableNode) return;
    browser::Ref<browser::Table> table = tableNode->QueryTable();
    if (!table) return;
    browser::Ref<browser::ElementCollection> rows = table->get_rows();
    if (!rows) return;
    const std::int32_t rowCount = rows->get_length().value_or(0);
    bool rowsSaved = false;
    for (std::int32_t k = 0; k < rowCount; ++k) {
      // Stopped, the harvest ends between two rows, as after a failed call:
      // no snapshot, no further page.
      if (StopRequested && StopRequested()) return;
      browser::Ref<browser::Node> rowNode = rows->item(k);
      if (!rowNode) return;
      std::optional<AnsiString> sCell = RowText(*rowNode);
      if (!sCell) return;
      if (!RowIsSaved(*sCell)) continue;
      WriteLog(kRowLogPrefix + *sCell + "\n");
      *sCell += '\n';
      if (AppendResultText(*sCell)) {
        stats_.rowsSaved++;
        if (OnRowSaved)
          OnRowSaved(
              SavedRow{sCell->substr(0, sCell->size() - 1), j + 1, stats_.pagesHarvested + 1});
      } else {
        // The row is lost, but never in silence: say so once per page.
        const int err = errno;
        stats_.rowsLost++;
        if (!lossReported) {
          lossReported = true;
          mmURL.Add(AnsiString("Result.txt could not be written (") +
                    text::ToAnsi(std::strerror(err)) +
                    "): rows are being lost; check the current directory and the disk.");
        }
      }
      rowsSaved = true;
    }
    if (rowsSaved) {
      mmURL.Add(kTableDoneLine);
      SaveScreenShot();
    }
  }
  tables.reset();
  all.reset();
  stats_.pagesHarvested++;
  if (OnPageHarvested) OnPageHarvested(stats_);
  if (StopRequested && StopRequested()) return;
  btnNextPageClick();
}
