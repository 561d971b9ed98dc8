// Where a parallel run keeps one keyword's rows until the keywords before it
// are in "Result.txt": a folder of its own holding its "Result.txt", its
// export files and its journal, written as a run of that one keyword would
// write them. When its turn comes the folder's files are appended to the
// run's, the run's journal records that they are in, and the folder goes.
// A run killed meanwhile finds each keyword's state in its folder (--resume):
// a keyword that ended waits there for its turn, one in hand goes on after
// its last recorded row.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "export/ExportSet.h"
#include "journal/Journal.h"
#include "journal/KeywordTask.h"
#include "journal/Resume.h"

namespace run {

// The folder that holds the staged keywords, beside "Result.txt".
inline constexpr const char* kStageRoot = "Result.txt.stage";

// Why a parallel run's --resume must refuse the run's `files` or a stage
// under `root` it would take up, in the words StartRunIn or KeywordStage::Open
// would refuse it with; empty when it can go on. Found before either cuts a
// byte: a run refused leaves the run's files and every stage as they were.
std::string StagedResumeRefusal(const RunFiles& files, const JournalIdentity& identity,
                                const std::filesystem::path& root);

class KeywordStage {
 public:
  // Keyword `index`'s stage under `root`, new or (with `resume`) as a run
  // before left it; `task` gets its progress. Null with `error` set when its
  // files cannot be had.
  static std::unique_ptr<KeywordStage> Open(const std::filesystem::path& root, int index,
                                            const std::string& site, const std::string& keyword,
                                            const std::vector<std::filesystem::path>& runExports,
                                            bool resume, KeywordTask& task, std::ostream& err,
                                            std::string& error);

  KeywordOutputs& outputs() { return outputs_; }
  // Where its rows are written while they wait.
  [[nodiscard]] const std::filesystem::path& resultFile() const { return files_.result; }

  // Lets go of its files, written out whole; a batch of many keywords holds
  // open only those of the keywords in hand. Reopen takes them up again where
  // their journal says, as a resumed run would, `task` getting its progress.
  void Close();
  bool Reopen(KeywordTask& task, std::ostream& err, std::string& error);
  [[nodiscard]] bool open() const { return journal_ || exports_; }

  // Appends the staged rows and export lines to the run's files (the
  // exports' byte-order mark and header row only where the run's file has
  // none yet) and makes them durable; `after` gets the run's files' lengths.
  // False with `error` set when that failed: the run's files are cut back to
  // where they were, and the stage stays whole for a resumed run.
  bool MergeInto(const RunFiles& run, OutputLengths& after, std::string& error);
  // Removes the folder; after MergeInto and its journal record.
  void Remove();

  struct Key {
    explicit Key() = default;
  };
  KeywordStage(Key, std::filesystem::path folder, RunFiles files, JournalIdentity identity);

 private:
  // Opens the files, new or as their journal left them.
  bool Start(bool resume, KeywordTask& task, std::ostream& err, std::string& error);

  std::filesystem::path folder_;
  RunFiles files_;
  JournalIdentity identity_;
  std::unique_ptr<exports::ExportSet> exports_;
  std::unique_ptr<Journal> journal_;
  KeywordOutputs outputs_;
};

}  // namespace run
