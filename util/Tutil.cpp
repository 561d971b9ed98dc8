#include "util/Tutil.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "util/Fd.h"
#include "util/HarvesterError.h"
#include "util/LogSwitchStore.h"

namespace {

constexpr char kLogSwitchName[] = "Log";

using util::Fd;

// "yyyy/mm/dd hh:nn:ss" in local time.
std::string LocalTimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S", &local);
  return std::string(buffer, n);
}

}  // namespace

AnsiString GetField(std::string_view text, int n) {
  AnsiString piece;
  AnsiString lastField;
  long long completed = 0;
  for (char c : text) {
    if (c != ',' && c != '<') {
      piece.push_back(c);
      continue;
    }
    lastField = std::move(piece);
    piece.clear();
    if (completed++ == n) return lastField;
  }
  return lastField;
}

AnsiString ReadLogRegistry(const AnsiString& name) {
  const std::optional<logswitch::RegistryValue> value =
      logswitch::ReadValue(logswitch::StorePath(), logswitch::kLogKey, name);
  if (!value || value->data.empty()) return {};
  if (value->type != logswitch::kRegSz && value->type != logswitch::kRegExpandSz) {
    throw HarvesterError("Invalid data type for '" + name + "'");
  }
  return text::ToAnsi(logswitch::StringText(*value));
}

namespace {
std::atomic<long long> lostLogRecords{0};
}  // namespace

long long LostLogRecords() {
  return lostLogRecords;
}

void WriteLog(const AnsiString& message) {
  if (ReadLogRegistry(kLogSwitchName) != "true") return;
  const std::string record = text::LfToCrLf(LocalTimeStamp() + " " + message + "\n");
  const util::Fd file(
      ::open(kLogFileName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
  if (!file.valid()) {  // the record is lost, as the log is only a diagnostic
    lostLogRecords++;
    return;
  }
  // One write per record, so that a record stands whole in the file next to
  // those of another writer; a short write is not retried.
  ssize_t written = 0;
  while ((written = ::write(file.get(), record.data(), record.size())) < 0 && errno == EINTR) {
  }
  if (written != static_cast<ssize_t>(record.size())) lostLogRecords++;
}
