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

#include "actions/TableWalk.h"
#include "form/Tmain.h"
#include "harvest/CellText.h"
#include "util/Fd.h"
#include "util/Tutil.h"
#include "util/WholeWrites.h"

namespace {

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

bool RowIsSaved(const AnsiString& sCell) {
  return !text::IsBlank(sCell) && IsIntegerText(GetField(sCell, 0)) &&
         !IsIntegerText(GetField(sCell, 1));
}

}  // namespace

// One result page as the harvest reads it: each row's text, the rows that pass
// the row test appended to "Result.txt", and a snapshot after each table with
// saved rows.
class TForm1::PageHarvest final : public actions::TableVisitor {
 public:
  explicit PageHarvest(TForm1& form) : form_(form) {}

  void TableCount(std::int32_t count) override {
    form_.mmURL.Add("Table Count:[" + text::ToDecimal(count) + "]");
  }
  actions::WalkControl EnterTable(std::int32_t) override {
    rowsSaved_ = false;
    rowsPassed_ = false;
    return actions::WalkControl::Continue;
  }
  actions::WalkControl EnterRow(std::int32_t, std::int32_t) override {
    // Stopped, the harvest ends between two rows, as after a failed call:
    // no snapshot, no further page.
    if (form_.StopRequested && form_.StopRequested()) return actions::WalkControl::Stop;
    sCell_.clear();
    return actions::WalkControl::Continue;
  }
  // Each accepted cell's text followed by ","; a cell whose markup cannot be
  // read counts as an empty one.
  actions::WalkControl Cell(browser::Ref<browser::Element>& cell) override {
    const CellText clean = CleanCellText(text::ToAnsi(cell->get_innerHTML().value_or("")));
    if (clean.accepted) {
      sCell_ += clean.text;
      sCell_ += ',';
    }
    return actions::WalkControl::Continue;
  }
  actions::WalkControl LeaveRow(std::int32_t table, std::int32_t) override {
    if (!RowIsSaved(sCell_)) return actions::WalkControl::Continue;
    const int ordinal = ordinal_++;
    if (form_.RowWrittenBefore && form_.RowWrittenBefore(ordinal)) {
      rowsPassed_ = true;
      if (form_.OnRowPassed) {
        form_.OnRowPassed(SavedRow{sCell_, table + 1, form_.stats_.pagesHarvested + 1, ordinal});
      }
      return actions::WalkControl::Continue;
    }
    Save(table, ordinal);
    rowsSaved_ = true;
    return actions::WalkControl::Continue;
  }
  actions::WalkControl LeaveTable(std::int32_t table) override {
    const bool pictureMissing =
        rowsPassed_ && form_.PictureTakenBefore && !form_.PictureTakenBefore(table + 1);
    if (rowsSaved_ || pictureMissing) {
      form_.mmURL.Add(kTableDoneLine);
      if (form_.OnSnapshotTaking) form_.OnSnapshotTaking(table + 1);
      form_.SaveScreenShot();
    }
    return actions::WalkControl::Continue;
  }

 private:
  void Save(std::int32_t table, int ordinal) {
    WriteLog(kRowLogPrefix + sCell_ + "\n");
    sCell_ += '\n';
    if (form_.AppendResultText(sCell_)) {
      form_.stats_.rowsSaved++;
      if (form_.OnRowSaved) {
        form_.OnRowSaved(SavedRow{sCell_.substr(0, sCell_.size() - 1), table + 1,
                                  form_.stats_.pagesHarvested + 1, ordinal, form_.resultLength_});
      }
      return;
    }
    // The row is lost, but never in silence: say so once per page.
    const int err = errno;
    form_.stats_.rowsLost++;
    if (lossReported_) return;
    lossReported_ = true;
    form_.mmURL.Add(AnsiString("Result.txt could not be written (") +
                    text::ToAnsi(std::strerror(err)) +
                    "): rows are being lost; check the current directory and the disk.");
  }

  TForm1& form_;
  AnsiString sCell_;  // the current row's text
  int ordinal_ = 0;   // rows of the page that passed the row test so far
  bool rowsSaved_ = false;
  bool rowsPassed_ = false;
  bool lossReported_ = false;
};

bool TForm1::AppendResultText(const AnsiString& textToAppend) {
  const std::string bytes = text::LfToCrLf(textToAppend);
  const std::lock_guard whole(util::WholeWriteLock());
  const int fd = ::open(resultFile_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct stat before {};
  const bool sized = ::fstat(fd, &before) == 0;
  // Disk full or an I/O error gives up on this row.
  const bool written = util::WriteAll(fd, bytes);
  const int writeErrno = errno;
  // A row is written whole or not at all: a half line would corrupt the file
  // for every reader after it. Best effort: when even the cut fails the row
  // is reported lost all the same.
  if (!written && sized) (void)::ftruncate(fd, before.st_size);
  const bool closed = ::close(fd) == 0;
  if (!written) errno = writeErrno;
  if (sized && written) resultLength_ = before.st_size + static_cast<std::int64_t>(bytes.size());
  return written && closed;
}

void TForm1::btnResultSaveClick() {
  if (!pMainDoc) return;
  nStep = STEP_SAVE;
  browser::Ref<browser::ElementCollection> all = pMainDoc->get_all();
  if (!all) return;
  if (!SetPageSize(*all, mmURL)) return;

  browser::Ref<browser::ElementCollection> tables = all->tags("TABLE");
  if (!tables) return;
  PageHarvest page(*this);
  // A failed call or a stop ends the harvest where it is: no snapshot of the
  // table it stood in, no further page.
  if (actions::WalkTables(*tables, page) != actions::TableWalkEnd::Finished) return;
  tables.reset();
  all.reset();
  if (!PageHarvestedBefore || !PageHarvestedBefore()) stats_.pagesHarvested++;
  if (OnPageHarvested) OnPageHarvested(stats_);
  if (StopRequested && StopRequested()) return;
  btnNextPageClick();
}
