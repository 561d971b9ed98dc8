// The settings of batches and exports: the keywords file, keywords from
// flags and files in the order given, and the export files from flags or the
// config file.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fakes/TempDir.h"
#include "settings/Options.h"

namespace {

const std::string kKkotnam(run::kDefaultKeyword);
const std::string kBom = "\xEF\xBB\xBF";

struct ListCase {
  const char* why;
  std::string content;
  std::vector<std::string> keywords;
};

class KeywordList : public ::testing::TestWithParam<ListCase> {};

TEST_P(KeywordList, HoldsOneKeywordPerMeaningfulLine) {
  EXPECT_EQ(run::ParseKeywordList(GetParam().content), GetParam().keywords);
}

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

class BatchSettings : public ::testing::Test {
 protected:
  void WriteFile(const std::string& name, const std::string& content) {
    std::ofstream(dir.path() / name, std::ios::binary) << content;
  }
  std::optional<run::SettingsError> Load(std::vector<std::string> args) {
    args.insert(args.begin(), {"--site", "http://127.0.0.1:1/", "--user", "u"});
    const std::map<std::string, std::string> env = {{"HARVESTER_PASSWORD", "pw"},
                                                    {"XDG_CONFIG_HOME", dir.path().string()}};
    run::LoadedSettings loaded = run::LoadRunOptions({args, env, run::ReadConfigFile(env)});
    options = std::move(loaded.options);
    warnings = std::move(loaded.warnings);
    return loaded.error;
  }
  fakes::ScopedWorkDir dir;
  run::RunOptions options;
  std::vector<std::string> warnings;
};

TEST_F(BatchSettings, KeywordsFromFlagsAndFilesKeepTheirOrder) {
  WriteFile("list.txt", kBom + "# today\r\nb\r\n\r\nc\r\n");
  auto error = Load({"--keyword", "a", "--keywords-file", "list.txt", "--keyword=d"});
  ASSERT_FALSE(error) << error->message;
  EXPECT_EQ(options.keywords, (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(BatchSettings, AKeywordsFileThatIsMissingOrHoldsNoKeywordIsRefused) {
  WriteFile("empty.txt", "# nothing\n\n");
  for (const std::string name : {"missing.txt", "empty.txt"}) {
    SCOPED_TRACE(name);
    auto error = Load({"--keywords-file", name});
    ASSERT_TRUE(error);
    EXPECT_NE(error->message.find(name), std::string::npos) << error->message;
  }
}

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
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--export", "rows.txt"},
                                               {"--export", "a.csv", "--export", "b.csv"}}) {
    options = {};
    auto error = Load(args);
    ASSERT_TRUE(error);
    EXPECT_NE(error->message.find("--export"), std::string::npos) << error->message;
  }
}

}  // namespace
