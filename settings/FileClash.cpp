#include "settings/FileClash.h"

#include <sys/stat.h>

#include <set>
#include <utility>

namespace run {
namespace {

namespace fs = std::filesystem;

using Inode = std::pair<dev_t, ino_t>;

// Where `given` is, or would be once made: absolute, with "." and ".."
// gone and every link followed, a last link whose target is not there yet
// included (a file opened through it is made at its target).
fs::path Resolved(const fs::path& given) {
  std::error_code ec;
  fs::path path = fs::absolute(given, ec);
  for (int hops = 0; hops < 40; ++hops) {
    const fs::path parent = fs::weakly_canonical(path.parent_path(), ec);
    path = parent / path.filename();
    if (!fs::is_symlink(path, ec)) break;
    const fs::path target = fs::read_symlink(path, ec);
    if (ec) break;
    path = target.is_absolute() ? target : parent / target;
  }
  return fs::weakly_canonical(path, ec);
}

std::optional<Inode> InodeOf(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Inode{st.st_dev, st.st_ino};
}

// A file as found on the disk now.
struct Found {
  fs::path resolved;
  std::optional<Inode> inode;
  std::set<Inode> within;  // a folder's files, hard links to them counted
};

Found Find(const NamedFile& file) {
  Found found{Resolved(file.path), InodeOf(file.path), {}};
  if (file.folder && found.inode) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(file.path, ec), end; !ec && it != end;
         it.increment(ec)) {
      if (it->is_regular_file(ec)) {
        if (const auto inode = InodeOf(it->path())) found.within.insert(*inode);
      }
    }
  }
  return found;
}

bool Inside(const Found& file, const Found& folder) {
  if (file.inode && folder.within.contains(*file.inode)) return true;
  const fs::path relative = file.resolved.lexically_relative(folder.resolved);
  return !relative.empty() && relative != "." && *relative.begin() != "..";
}

std::string Named(std::string_view option, const fs::path& path) {
  return std::string(option) + " " + path.string();
}

// `path` given to `option`, then what comes with it: `suffix` added to its
// name, described as `what`. `sqlite`: SQLite names the companions after the
// file its links lead to.
void Add(std::vector<NamedFile>& files, std::string_view option, const fs::path& path, bool written,
         std::initializer_list<std::pair<const char*, const char*>> companions = {},
         bool sqlite = false) {
  if (path.empty()) return;
  files.push_back({std::string(option), path, Named(option, path), written, false});
  fs::path base = path;
  if (sqlite) {
    // Named by where the links lead, the companions are shown so too.
    std::error_code ec;
    const fs::path resolved = Resolved(path);
    if (resolved != fs::absolute(path, ec).lexically_normal()) base = resolved;
  }
  for (const auto& [suffix, what] : companions) {
    const std::string named = base.string() + suffix;
    files.push_back({std::string(option), named, named + ", " + what + " of " + Named(option, path),
                     true, false});
  }
}

void AddArchive(std::vector<NamedFile>& files, const fs::path& archive, bool written) {
  Add(files, "--archive", archive, written,
      {{"-wal", "the write-ahead log"},
       {"-shm", "the shared-memory index"},
       {"-journal", "the rollback journal"}},
      /*sqlite=*/true);
}

}  // namespace

NamedFile OwnFile(const fs::path& path, std::string shown, bool folder) {
  return {"", path, std::move(shown), true, folder};
}

std::vector<NamedFile> FilesOfRun(const RunOptions& options, std::vector<NamedFile> own) {
  std::vector<NamedFile> files = std::move(own);
  // What is only read first: a clash names the file that would be written
  // over it first.
  for (const fs::path& file : options.keywordsFiles) Add(files, "--keywords-file", file, false);
  Add(files, "--password-file", options.passwordFile, false);
  AddArchive(files, options.archive, true);
  for (const fs::path& file : options.exports) Add(files, "--export", file, true);
  for (const fs::path& file : options.exportNew) Add(files, "--export-new", file, true);
  // Written whole under FILE.new first (WriteFileWhole), as the summary is.
  for (const fs::path& file : options.exportGone)
    Add(files, "--export-gone", file, true, {{".new", "the temporary file"}});
  // The summary is written under this name first (WriteSummaryFile), which
  // removes whatever had it.
  Add(files, "--summary", options.summaryFile, true, {{".new", "the temporary file"}});
  return files;
}

std::vector<NamedFile> FilesOfReport(const RunOptions& options) {
  std::vector<NamedFile> files;
  AddArchive(files, options.archive, false);
  // As the report and its PDF are written before they take their names.
  Add(files, "--out", options.reportOut, true, {{".new", "the temporary file"}});
  Add(files, "--pdf", options.reportPdf, true, {{".partial", "the temporary file"}});
  return files;
}

std::optional<FileClash> FindFileClash(const std::vector<NamedFile>& files) {
  std::vector<Found> found;
  found.reserve(files.size());
  for (const NamedFile& file : files) found.push_back(Find(file));
  for (std::size_t j = 1; j < files.size(); ++j) {
    for (std::size_t i = 0; i < j; ++i) {
      if (!files[i].written && !files[j].written) continue;
      const Found &a = found[i], &b = found[j];
      const bool same = a.resolved == b.resolved || (a.inode && b.inode && *a.inode == *b.inode);
      std::string message;
      if (same) {
        message = files[j].shown + " is the same file as " + files[i].shown;
      } else if (files[i].folder && Inside(b, a)) {
        message = files[j].shown + " is inside " + files[i].shown + ", which is removed";
      } else if (files[j].folder && Inside(a, b)) {
        message = files[i].shown + " is inside " + files[j].shown + ", which is removed";
      } else {
        continue;
      }
      return FileClash{files[i], files[j], message + ": give each its own file"};
    }
  }
  return std::nullopt;
}

}  // namespace run
