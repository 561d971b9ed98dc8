// The demo site's catalogue: fixed content, the search rule, and the result
// line the harvester is expected to write for each item.
#include <gtest/gtest.h>

#include <ostream>
#include <regex>

#include "site/Catalogue.h"
#include "site/Encoding.h"

namespace {

using site::Catalogue;
using site::Item;

// Compares the fields one by one, so a field added to Item must be added here too, or the tests
// below would not notice a difference in it.
bool SameItem(const Item& a, const Item& b) {
  return a.number == b.number && a.title == b.title && a.sizeText == b.sizeText &&
         a.unit == b.unit && a.date == b.date;
}

TEST(SiteCatalogue, IsTheSameOnEveryBuild) {
  // Two catalogues built separately must agree, so content that depended on chance or on an
  // earlier build would show as a difference here.
  const Catalogue a, b;
  // Fatal on a mismatch, because the loop reads b at indexes taken from a's size.
  ASSERT_EQ(a.items().size(), b.items().size());
  for (std::size_t i = 0; i < a.items().size(); ++i) {
    ASSERT_TRUE(SameItem(a.items()[i], b.items()[i])) << i;
  }
  // Pinned so that a change to the generator, which would silently change
  // what every end-to-end test expects, shows up here first.
  EXPECT_EQ(Catalogue::ExpectedResultLine(a.items()[508]),
            "509,꽃남 스페셜 메이킹 &AMP; 인터뷰,549 MB,2009-02-03,");
  // Index 592 holds number 593, as numbers start at 1. ItemsAreWellFormed demands grouped digits,
  // so this item's size text is "4,605" and the result line drops the comma.
  EXPECT_EQ(Catalogue::ExpectedResultLine(a.items()[592]),
            "593,[드라마] 꽃남 11-15회 모음,4605 MB,2009-03-31,");
}

TEST(SiteCatalogue, ItemsAreWellFormed) {
  const Catalogue catalogue;
  ASSERT_GE(catalogue.items().size(), 500u);
  // regex_match must cover the whole text. "85" and "1,234" pass; "1234", "012" and "0" do not.
  const std::regex size("[1-9][0-9]{0,2}(,[0-9]{3})*");
  // Checks the range of each part, not the calendar: 2009-02-31 would pass, 2009-13-01 would not.
  const std::regex date("20(08|09)-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])");
  // Starts empty, and an empty string sorts before any date, so the first item passes the order
  // check.
  std::string previousDate;
  for (std::size_t i = 0; i < catalogue.items().size(); ++i) {
    const Item& item = catalogue.items()[i];
    EXPECT_EQ(item.number, static_cast<int>(i) + 1);
    EXPECT_TRUE(std::regex_match(item.sizeText, size)) << item.sizeText;
    EXPECT_TRUE(item.unit == "MB" || item.unit == "KB") << item.unit;
    EXPECT_TRUE(std::regex_match(item.date, date)) << item.date;
    // Dates written year first with padded parts sort as text in time order. Equal dates are
    // accepted.
    EXPECT_GE(item.date, previousDate) << "newer items carry higher numbers";
    previousDate = item.date;
    // A comma in a title would read as a field separator in the result line. The ampersand is left
    // out of this set on purpose, as other tests need titles that hold one.
    EXPECT_EQ(item.title.find_first_of(",<>\"'"), std::string::npos) << item.title;
    // A character the code page lacks becomes '?' on the way out and so comes back different.
    // value_or("") turns a failed decode into a mismatch for any title that is not empty.
    EXPECT_EQ(item.title, site::Cp949ToUtf8(site::Utf8ToCp949(item.title)).value_or(""))
        << "not representable in the site's code page: " << item.title;
  }
}

TEST(SiteCatalogue, HoldsTheTitlesTheTestsNeed) {
  const Catalogue catalogue;
  int hits = 0, ampersands = 0, lowerLatin = 0, withThousands = 0;
  for (const Item& item : catalogue.items()) {
    // Each comparison adds 0 or 1 to its count.
    hits += item.title.find("꽃남") != std::string::npos;
    ampersands += item.title.find('&') != std::string::npos;
    lowerLatin += std::regex_search(item.title, std::regex("[a-z]"));
    // Sizes with a comma exercise the rule that takes the comma out of the result line.
    withThousands += item.sizeText.find(',') != std::string::npos;
  }
  // Floors rather than exact counts, so the catalogue may hold more of each kind without failing
  // here.
  EXPECT_GE(hits, 45);
  EXPECT_GE(ampersands, 10);
  EXPECT_GE(lowerLatin, 50);
  EXPECT_GE(withThousands, 50);
}

// The name ends up in the test's name through the lambda below, so it must be unique and hold only
// letters, digits and underscores.
struct SearchCase {
  const char* name;
  std::string keyword;
};
// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const SearchCase& c, std::ostream* os) {
  *os << c.name;
}

class SiteCatalogueSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SiteCatalogueSearch, MatchesExactlyTheTitlesHoldingTheKeyword) {
  const Catalogue catalogue;
  const std::string& keyword = GetParam().keyword;
  // The expected hits come from a plain substring scan in catalogue order, so Search is held to
  // the same items in the same order.
  std::vector<Item> expected;
  for (const Item& item : catalogue.items()) {
    if (item.title.find(keyword) != std::string::npos) expected.push_back(item);
  }
  const std::vector<Item> found = catalogue.Search(keyword);
  ASSERT_EQ(found.size(), expected.size());
  for (std::size_t i = 0; i < found.size(); ++i) EXPECT_TRUE(SameItem(found[i], expected[i]));
  // SearchIndexes must name the same hits as positions in items(). Comparing the numbers is
  // enough, as each number belongs to one position.
  const std::vector<std::size_t> indexes = catalogue.SearchIndexes(keyword);
  ASSERT_EQ(indexes.size(), found.size());
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    EXPECT_EQ(catalogue.items()[indexes[i]].number, found[i].number);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SiteCatalogueSearch,
                         ::testing::Values(SearchCase{"Hangul", "꽃남"},
                                           SearchCase{"Upper", "HDTV"}, SearchCase{"Lower", "hdtv"},
                                           SearchCase{"Amp", "&"},
                                           SearchCase{"Nothing", "없는 제목"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SiteCatalogue, SearchRuleEdges) {
  const Catalogue catalogue;
  // The empty keyword is found in every title, so it lists the whole catalogue. The fault tests of
  // the demo site rely on this.
  EXPECT_EQ(catalogue.Search("").size(), catalogue.items().size());
  // Case-sensitive: "HDTV" and "hdtv" are different titles.
  for (const Item& item : catalogue.Search("hdtv")) {
    // This holds only while no title carries both spellings.
    EXPECT_EQ(item.title.find("HDTV"), std::string::npos) << item.title;
  }
  // Without these two checks the loop above could pass on an empty result.
  EXPECT_FALSE(catalogue.Search("hdtv").empty());
  EXPECT_FALSE(catalogue.Search("HDTV").empty());
}

struct LineCase {
  const char* name;
  Item item;
  std::string line;
};
void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

class SiteCatalogueLine : public ::testing::TestWithParam<LineCase> {};

// The cases show the rules together: letters go to upper case, '&' becomes an entity that is
// upper-cased as well (&AMP;), "1,234,567" loses its commas, and the line ends with a comma.
TEST_P(SiteCatalogueLine, FollowsTheHarvestRules) {
  EXPECT_EQ(Catalogue::ExpectedResultLine(GetParam().item), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SiteCatalogueLine,
    ::testing::Values(LineCase{"Example",
                               {123, "꽃남 OST Vol.1", "1,234", "MB", "2009-04-04"},
                               "123,꽃남 OST VOL.1,1234 MB,2009-04-04,"},
                      LineCase{"Ampersand",
                               {7, "Tom & Jerry 3편", "85", "MB", "2008-03-02"},
                               "7,TOM &AMP; JERRY 3편,85 MB,2008-03-02,"},
                      LineCase{"Millions",
                               {600, "x264 hdtv", "1,234,567", "KB", "2009-04-30"},
                               "600,X264 HDTV,1234567 KB,2009-04-30,"},
                      LineCase{"KoreanOnly",
                               {1, "해운대 전편", "700", "MB", "2008-03-01"},
                               "1,해운대 전편,700 MB,2008-03-01,"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SiteCatalogue, SizeCellUsesNonBreakingSpace) {
  // The page's cell keeps the comma that the result line drops.
  EXPECT_EQ(site::SizeCellHtml(Item{1, "t", "1,234", "MB", "2009-04-04"}), "1,234&nbsp;MB");
}

}  // namespace
