// The settings of batches and exports: the keywords file, keywords from
// flags and files in the order given, and the export files from flags or the
// config file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fakes/TempDir.h"
#include "settings/Options.h"

namespace {

// Held as a std::string so that the cases can join it with marks and line ends.
const std::string kKkotnam(run::kDefaultKeyword);
// U+FEFF in UTF-8, which some editors put at the start of a text file.
const std::string kBom = "\xEF\xBB\xBF";

// A file's bytes and the keywords they must give; `why` becomes the name of the test, so it is
// kept to letters and underscores.
struct ListCase {
  const char* why;
  std::string content;
  std::vector<std::string> keywords;
};

class KeywordList : public ::testing::TestWithParam<ListCase> {};

// The problem text must stay empty even for lists without a keyword: the parser returns an empty
// list, and it is the loader that refuses such a file, as a test below shows.
TEST_P(KeywordList, HoldsOneKeywordPerMeaningfulLine) {
  std::string problem;
  EXPECT_EQ(run::ParseKeywordList(GetParam().content, problem), GetParam().keywords);
  EXPECT_EQ(problem, "");
}

// The cases mark where cleaning stops: a # opens a comment when it is the first thing on a line
// after blanks, so "b#not a comment" stays whole, and a byte-order mark further down remains part
// of its keyword.
INSTANTIATE_TEST_SUITE_P(
    Files, KeywordList,
    ::testing::Values(ListCase{"lf", kKkotnam + "\nOST\n", {kKkotnam, "OST"}},
                      ListCase{"crlf", kKkotnam + "\r\nOST\r\n", {kKkotnam, "OST"}},
                      ListCase{"no_final_line_end", "a\nb", {"a", "b"}},
                      ListCase{"blank_lines", "\n\na\n \t\r\n\nb\n\n", {"a", "b"}},
                      ListCase{"comments",
                               "# list\na\n  # indented comment\nb#not a comment\n",
                               {"a", "b#not a comment"}},
                      ListCase{"bom", kBom + kKkotnam + "\r\n", {kKkotnam}},
                      ListCase{"bom_only_at_the_start", "a\n" + kBom + "b\n", {"a", kBom + "b"}},
                      ListCase{
                          "spaces_around_removed_inside_kept", "  OST VOL.1 \r\n", {"OST VOL.1"}},
                      ListCase{"empty", "", {}},
                      ListCase{"only_comments", kBom + "# a\r\n#b\r\n", {}}),
    [](const auto& info) { return std::string(info.param.why); });

// Loads settings as a whole, config file included, from a work folder the tests fill. The outcome
// of the last Load stays in `options` and `warnings`.
class BatchSettings : public ::testing::Test {
 protected:
  void WriteFile(const std::string& name, const std::string& content) {
    std::ofstream(dir.path() / name, std::ios::binary) << content;
  }
  // Supplies the site, the user and the password, so that an error returned comes from what the
  // test adds. The config folder is the work folder, which holds no config file unless the test
  // makes one.
  std::optional<run::SettingsError> Load(std::vector<std::string> args) {
    args.insert(args.begin(), {"--site", "http://127.0.0.1:1/", "--user", "u"});
    const std::map<std::string, std::string> env = {{"HARVESTER_PASSWORD", "pw"},
                                                    {"XDG_CONFIG_HOME", dir.path().string()}};
    run::SettingsInput input{.args = args, .environment = env};
    // Comes before the load because a file that cannot be read is reported through
    // `configProblem`, which LoadRunOptions then turns into the error returned.
    input.configText = run::ReadConfigFile(env, input.configProblem);
    run::LoadedSettings loaded = run::LoadRunOptions(input);
    options = std::move(loaded.options);
    warnings = std::move(loaded.warnings);
    return loaded.error;
  }
  fakes::ScopedWorkDir dir;
  run::RunOptions options;
  std::vector<std::string> warnings;
};

// The file's b and c must land between a and d, where the file was named, even though one flag
// uses the joined form. Its mark, comment, blank line and CRLF ends must leave no trace.
TEST_F(BatchSettings, KeywordsFromFlagsAndFilesKeepTheirOrder) {
  WriteFile("list.txt", kBom + "# today\r\nb\r\n\r\nc\r\n");
  auto error = Load({"--keyword", "a", "--keywords-file", "list.txt", "--keyword=d"});
  ASSERT_FALSE(error) << error->message;
  EXPECT_EQ(options.keywords, (std::vector<std::string>{"a", "b", "c", "d"}));
}

// What cannot be a list of keywords is refused in one message that names
// the file, and the line where the line is at fault, before anything is
// searched: nothing hangs on a FIFO or reads /dev/zero until memory runs out.
TEST_F(BatchSettings, AKeywordsFileThatCannotBeAListIsRefusedNamingIt) {
  WriteFile("empty.txt", "# nothing\n\n");
  WriteFile("cp949.txt", "OST\n\xB2\xC9\xB3\xB2\n");  // 꽃남 in CP949
  // The length is given because the text holds a NUL: built from the literal alone, the string
  // would end after "a\nb", 3 of the 6 bytes.
  WriteFile("nul.txt", std::string("a\nb\0c\n", 6));
  // One byte over the limit, the smallest size that must be refused.
  WriteFile("huge.txt", std::string(run::kMaxSettingsFileBytes + 1, 'a'));
  std::filesystem::create_directory(dir.path() / "folder");
  // Nobody writes to this FIFO, so a plain blocking open for reading would wait forever and the
  // test would hang instead of failing.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  const struct {
    const char* name;
    const char* said;
  } cases[] = {
      {"missing.txt", "cannot be read: No such file or directory"},
      {"empty.txt", "holds no keyword"},
      {"folder", "is a folder, not a file"},
      {"fifo", "is not a regular file"},
      {"/dev/zero", "is not a regular file"},
      {"cp949.txt", ": line 2 is not UTF-8 (a file saved as CP949 or EUC-KR?)"},
      {"nul.txt", ": line 2 holds a NUL byte"},
      {"huge.txt", "is larger than 16 MB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto error = Load({"--keywords-file", c.name});
    ASSERT_TRUE(error);
    // The file is named as the operator typed it, relative or absolute, followed by the reason
    // checked next.
    EXPECT_NE(error->message.find(std::string("the keywords file ") + c.name), std::string::npos)
        << error->message;
    EXPECT_NE(error->message.find(c.said), std::string::npos) << error->message;
  }
}

// A config file that is there but cannot be read is a setting to fix, not
// one to pass over, nor a crash.
TEST_F(BatchSettings, AConfigFileThatCannotBeReadIsRefusedNamingIt) {
  // Makes harvester.conf itself a folder, so that the path exists but holds no text to read.
  std::filesystem::create_directories(dir.path() / "harvester" / "harvester.conf");
  auto error = Load({});
  ASSERT_TRUE(error);
  EXPECT_NE(error->message.find("the config file " +
                                (dir.path() / "harvester" / "harvester.conf").string() +
                                " is a folder, not a file"),
            std::string::npos)
      << error->message;
}

TEST_F(BatchSettings, ResumingAndDiscardingTheUnfinishedRunExcludeEachOther) {
  auto error = Load({"--resume", "--discard-unfinished"});
  ASSERT_TRUE(error);
  EXPECT_NE(error->message.find("give one of them"), std::string::npos) << error->message;
}

// The key may be repeated, one export per line, in order. The config file is still there for the
// second load, so a flag must replace its list: out.jsonl alone, not three entries.
TEST_F(BatchSettings, ExportsComeFromTheConfigFileUnlessFlagsGiveThem) {
  std::filesystem::create_directories(dir.path() / "harvester");
  WriteFile("harvester/harvester.conf", "export = /data/rows.csv\nexport = /data/rows.jsonl\n");
  auto error = Load({});
  ASSERT_FALSE(error) << error->message;
  EXPECT_EQ(options.exports,
            (std::vector<std::filesystem::path>{"/data/rows.csv", "/data/rows.jsonl"}));
  EXPECT_TRUE(warnings.empty());

  options = {};
  error = Load({"--export", "out.jsonl"});
  ASSERT_FALSE(error) << error->message;
  EXPECT_EQ(options.exports, (std::vector<std::filesystem::path>{"out.jsonl"}));
}

TEST_F(BatchSettings, AnExportOfUnknownKindOrTwoOfOneKindIsRefused) {
  // The first list fails on the ending .txt, the second on two CSV files, though each of those
  // would be accepted alone. Both messages must name the flag.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--export", "rows.txt"},
                                               {"--export", "a.csv", "--export", "b.csv"}}) {
    options = {};
    auto error = Load(args);
    ASSERT_TRUE(error);
    EXPECT_NE(error->message.find("--export"), std::string::npos) << error->message;
  }
}

}  // namespace
