#include "export/JsonlExport.h"

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

namespace exports {

std::string JsonlLine(const JsonlRow& row, const std::filesystem::path& snapshot) {
  nlohmann::json line = {{"keyword", row.keyword},
                         {"page", row.page},
                         {"table", row.table},
                         {"fields", row.fields},
                         {"snapshot", nullptr}};
  if (!snapshot.empty()) line["snapshot"] = snapshot.string();
  // Cell text that is not valid UTF-8 (a byte the code page could not map)
  // must not cost the whole line.
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::unique_ptr<JsonlExport> JsonlExport::Create(const std::filesystem::path& file,
                                                 std::string& error) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) {
    error = "the export file " + file.string() + " cannot be written: " + std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<JsonlExport>(file, std::move(out));
}

JsonlExport::JsonlExport(std::filesystem::path file, std::ofstream out)
    : file_(std::move(file)), out_(std::move(out)) {}

bool JsonlExport::Row(JsonlRow row) {
  bool ok = true;
  if (!held_.empty() && (held_.back().keyword != row.keyword || held_.back().page != row.page ||
                         held_.back().table != row.table)) {
    ok = Flush();
  }
  held_.push_back(std::move(row));
  return ok;
}

bool JsonlExport::Snapshot(const std::filesystem::path& file) {
  if (held_.empty()) return true;
  return WriteHeld(file);
}

bool JsonlExport::Flush() {
  return WriteHeld({});
}

bool JsonlExport::WriteHeld(const std::filesystem::path& snapshot) {
  if (held_.empty()) return true;
  std::string lines;
  for (const JsonlRow& row : held_) lines += JsonlLine(row, snapshot) + "\n";
  held_.clear();
  out_ << lines << std::flush;
  return static_cast<bool>(out_);
}

}  // namespace exports
