// The answer format of the page reading, on answers written out by hand: the
// compact lists with their skipped backslash, the array fallback, the cells
// found from the tree, and answers that are not of the shape.
#include <gtest/gtest.h>

#include "browser/cdp/PageReading.h"

namespace {

using browser::cdp::ElementData;
using browser::cdp::Json;
using browser::cdp::ReadCompact;
using browser::cdp::ReadElementData;

struct CompactCase {
  const char* name;
  Json list;
  std::vector<std::uint32_t> numbers;
};

class CompactTest : public ::testing::TestWithParam<CompactCase> {};

TEST_P(CompactTest, ReadsTheNumbersBack) {
  EXPECT_EQ(ReadCompact(GetParam().list), GetParam().numbers);
}

INSTANTIATE_TEST_SUITE_P(
    PageReading, CompactTest,
    ::testing::Values(
        CompactCase{"Digits", "0129", {0, 1, 2, 9}},
        // 43 is '[', 44 would be the backslash and goes one up to ']'.
        CompactCase{"BackslashIsSkipped", "[]^", {43, 44, 45}},
        CompactCase{"LargestCompact", "}", {76}},
        CompactCase{"ArrayFallback", Json::parse("[0, 77, 200, 44]"), {0, 77, 200, 44}},
        CompactCase{
            "ArrayWithAStrangerReadsAsZero", Json::parse(R"([3, "x", -1, 2.5])"), {3, 0, 0, 0}},
        CompactCase{"NeitherStringNorArray", Json(5), {}}),
    [](const auto& info) { return std::string(info.param.name); });

// <html><body><table><tr><td>1</td><th>a</th></tr><tr><td><table><tr><td>in
// </td></tr></table></td></tr></table><input name=q><select name=rc></body>
// as the reading describes it: kinds by first appearance, depths below the
// root.
Json NestedTablesAnswer(bool compact) {
  const std::vector<int> tags = {0, 1, 2, 3, 4, 5, 3, 4, 2, 3, 4, 6, 7};
  const std::vector<int> depths = {0, 1, 2, 3, 4, 4, 3, 4, 5, 6, 7, 2, 2};
  auto list = [compact](const std::vector<int>& numbers) -> Json {
    if (!compact) return numbers;
    std::string text;
    for (int n : numbers) text += static_cast<char>(48 + n + (n >= 44 ? 1 : 0));
    return text;
  };
  const Json description = {{"d", {"HTML", "BODY", "TABLE", "TR", "td", "TH", "INPUT", "SELECT"}},
                            {"t", list(tags)},
                            {"p", list(depths)},
                            {"n", {11, "q", 12, "rc"}},
                            {"r", {2, {3, 6}, 8, {9}}}};
  return Json::array({description.dump(), "1", "a", "<table><tr><td>in</td></tr></table>", "in"});
}

class PageReadingForms : public ::testing::TestWithParam<bool> {};

TEST_P(PageReadingForms, ReadsTagsRowsCellsNamesAndMarkupAlike) {
  Json answer = NestedTablesAnswer(GetParam());
  const ElementData data = ReadElementData(answer);
  ASSERT_EQ(data.kindOf.size(), 13u);
  EXPECT_EQ(data.kinds[data.kindOf[4]], "td");
  EXPECT_EQ(data.upperKinds[data.kindOf[4]], "TD");
  EXPECT_EQ(data.rows.at(2), (std::vector<int>{3, 6}));
  EXPECT_EQ(data.rows.at(8), (std::vector<int>{9}));
  // A row's cells are its own TD and TH children, not the nested table's.
  EXPECT_EQ(data.cells.at(3), (std::vector<int>{4, 5}));
  EXPECT_EQ(data.cells.at(6), (std::vector<int>{7}));
  EXPECT_EQ(data.cells.at(9), (std::vector<int>{10}));
  EXPECT_EQ(data.names.at(11), "q");
  EXPECT_EQ(data.names.at(12), "rc");
  EXPECT_EQ(data.cellHtml.at(4), "1");
  EXPECT_EQ(data.cellHtml.at(5), "a");
  EXPECT_EQ(data.cellHtml.at(7), "<table><tr><td>in</td></tr></table>");
  EXPECT_EQ(data.cellHtml.at(10), "in");
}

INSTANTIATE_TEST_SUITE_P(PageReading, PageReadingForms, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Compact" : "Arrays"; });

TEST(PageReading, AnswerNotOfTheShapeReadsAsNoElements) {
  const Json answers[] = {Json(0),
                          Json::array(),
                          Json::array({5}),
                          Json::array({"not json"}),
                          Json::array({"[1,2]"}),
                          Json::array({R"({"d":[]})"})};
  for (Json answer : answers) {
    EXPECT_TRUE(ReadElementData(answer).kindOf.empty()) << answer.dump();
  }
}

TEST(PageReading, TagIndexOutsideTheKindsReadsAsTheFirstKind) {
  Json answer = Json::array(
      {Json{{"d", {"HTML", "TD"}}, {"t", Json::array({1, 9})}, {"p", "01"}}.dump(), "cell"});
  const ElementData data = ReadElementData(answer);
  ASSERT_EQ(data.kindOf.size(), 2u);
  EXPECT_EQ(data.kindOf[1], 0u);
  // Only the real TD took a markup value.
  EXPECT_EQ(data.cellHtml.size(), 1u);
  EXPECT_EQ(data.cellHtml.at(0), "cell");
}

}  // namespace
