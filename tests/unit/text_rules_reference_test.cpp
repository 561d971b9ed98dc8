// RemoveTag and CleanCellText held byte for byte to their plain references
// (tests/fakes/Reference*.h) on the fuzz target's seed corpus and on cells
// made by a seeded generator: nested and unclosed tags, attribute values with
// quotes and ">" inside, tag names in mixed case, "<" without ">", fragments
// that only become a tag once the bytes between them are cut out, and cells of
// hundreds of kilobytes whose runs and holes are long.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/fuzz/TextRulesInput.h"
#include "fakes/ReferenceCleanCellText.h"
#include "fakes/ReferenceRemoveTag.h"
#include "harvest/CellText.h"
#include "util/Text.h"
#include "util/Tutil.h"

namespace {

constexpr std::string_view kStrippedTags[] = {"FONT", "B", "DIV", "STRONG", "A", "IMG", "SPAN"};

// A cell as a failure message shows it: bytes outside printable ASCII as
// \xNN, and a huge cell cut down to its first bytes.
std::string Shown(std::string_view cell) {
  constexpr std::size_t kShown = 400;
  std::string out = "«";
  for (unsigned char c : cell.substr(0, kShown)) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      constexpr char kHex[] = "0123456789ABCDEF";
      out += {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
    }
  }
  out += "»";
  if (cell.size() > kShown) out += " (" + std::to_string(cell.size()) + " bytes)";
  return out;
}

::testing::AssertionResult RemoveTagMatches(std::string_view text, std::string_view tag) {
  const std::string got = RemoveTag(text, tag);
  const std::string expected = fakes::ReferenceRemoveTag(std::string(text), tag);
  if (got == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "RemoveTag(" << Shown(text) << ", «" << tag << "»)\n  gave     " << Shown(got)
         << "\n  expected " << Shown(expected);
}

::testing::AssertionResult CleanCellTextMatches(std::string_view html) {
  for (text::Encoding encoding : {text::Encoding::Cp949, text::Encoding::Utf8}) {
    text::SetEncoding(encoding);
    const CellText got = CleanCellText(html);
    const CellText expected = fakes::ReferenceCleanCellText(html);
    if (got.accepted != expected.accepted || got.text != expected.text) {
      return ::testing::AssertionFailure()
             << "CleanCellText(" << Shown(html) << ") in "
             << (encoding == text::Encoding::Cp949 ? "cp949" : "utf-8") << "\n  gave     "
             << (got.accepted ? "accepted " : "refused ") << Shown(got.text) << "\n  expected "
             << (expected.accepted ? "accepted " : "refused ") << Shown(expected.text);
    }
  }
  return ::testing::AssertionSuccess();
}

// Every stripped tag on the cell as it comes (RemoveTag is case-sensitive)
// and upper-cased (as CleanCellText hands it over), the extra tag too, and
// the whole of CleanCellText.
::testing::AssertionResult MatchesReferences(std::string_view cell, std::string_view extraTag) {
  text::SetEncoding(text::Encoding::Cp949);
  const std::string upper = text::AsciiUpper(cell);
  for (std::string_view text : {cell, std::string_view(upper)}) {
    for (std::string_view tag : kStrippedTags) {
      if (auto result = RemoveTagMatches(text, tag); !result) return result;
    }
    if (auto result = RemoveTagMatches(text, extraTag); !result) return result;
  }
  return CleanCellTextMatches(cell);
}

// Markup cells from a seeded generator. The pieces are weighted towards what
// trips an implementation that keeps its own idea of the text: tags cut out
// next to fragments ("<", "</", "B>") that join into a new tag, closings
// before openings, and ">" inside attribute values.
class CellGenerator {
 public:
  explicit CellGenerator(std::uint32_t seed) : random_(seed) {}

  // About `size` bytes; `longRuns` makes some text and attribute values
  // kilobytes long, so that runs without tags and the holes left by a cut
  // are long; `accepted` leaves out the containers and starts with text, so
  // that the cell gets as far as its field text.
  std::string Cell(std::size_t size, bool longRuns = false, bool accepted = false) {
    longRuns_ = longRuns;
    containers_ = !accepted;
    std::string cell = accepted ? "Title " : "";
    while (cell.size() < size) Piece(cell, 0);
    if (Chance(8)) cell += "<" + Name() + Attributes();  // unfinished at the end
    return cell;
  }

 private:
  bool Chance(unsigned oneIn) { return random_() % oneIn == 0; }
  template <std::size_t N>
  std::string_view Pick(const std::string_view (&choices)[N]) {
    return choices[random_() % N];
  }

  // A tag name in random case: a stripped tag, a longer name that begins
  // with one (stripped with it), or another name.
  std::string Name() {
    static constexpr std::string_view kNames[] = {
        "b",    "font", "div",   "strong", "a",     "img",  "span",    "br",
        "body", "big",  "abbr",  "area",   "fontx", "imgs", "spanner", "divx",
        "p",    "nobr", "input", "td",     "i",     "s",    "em"};
    static constexpr std::string_view kContainers[] = {"table", "tbody", "select", "object"};
    std::string name(containers_ && Chance(8) ? Pick(kContainers) : Pick(kNames));
    for (char& c : name) {
      if (Chance(2)) c = static_cast<char>(c - 'a' + 'A');
    }
    return name;
  }

  std::string LongRun(char fill) { return std::string(256 + random_() % 4096, fill); }

  std::string Attributes() {
    static constexpr std::string_view kAttributes[] = {
        " id=x",   " title=\"a>b\"",   " alt='<b>'",     " href=\"list.jsp?a=1&b=2\"",
        " x=</b>", " class=\"title\"", " color=#333333", " onclick=\"if(a<b)go()\""};
    std::string out;
    for (unsigned n = random_() % 3; n > 0; --n) out += Pick(kAttributes);
    if (longRuns_ && Chance(20)) out += " data=\"" + LongRun('v') + "\"";
    return out;
  }

  void Text(std::string& out) {
    static constexpr std::string_view kTexts[] = {
        "text ",
        "1,234",
        "&nbsp;",
        "&NbSp;",
        "KB",
        " ",
        "\t",
        "\r\n",
        "\xB2\xC9\xB3\xB2",
        "\x8C\x63\xC1\x64",  // Korean; the second has letter-like trail bytes
        "a < b",
        "x > y",
        "<",
        "</",
        "/",
        "B",
        "b>",
        "B>",
        "<!-- <b> -->",
        ",",
        "&amp;"};
    out += Pick(kTexts);
    if (longRuns_ && Chance(30)) out += LongRun('t');
  }

  void Piece(std::string& out, int depth) {
    switch (random_() % 6) {
      case 0:
      case 1:
        Text(out);
        break;
      case 2:  // an element, its content, and mostly its closing tag
        if (depth < 4) {
          const std::string name = Name();
          out += "<" + name + Attributes() + ">";
          for (unsigned n = random_() % 4; n > 0; --n) Piece(out, depth + 1);
          if (!Chance(5)) out += "</" + (Chance(4) ? Name() : name) + ">";
        }
        break;
      case 3:  // an opening tag alone
        out += "<" + Name() + Attributes() + ">";
        break;
      case 4:  // a closing tag alone
        out += "</" + Name() + ">";
        break;
      default: {  // a tag cut in two by another one: removing the middle joins the halves
        const std::string name = Name();
        out += Chance(2) ? "<" : "</";
        out += "<" + name + Attributes() + ">";
        out += (Chance(4) ? Name() : name) + ">";
        break;
      }
    }
  }

  std::mt19937 random_;
  bool longRuns_ = false;
  bool containers_ = true;
};

TEST(TextRulesReference, MatchOnEveryFuzzCorpusFile) {
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(HARVESTER_FUZZ_CORPUS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    const auto input = fuzz::ReadTextRulesInput(bytes);
    if (!input) continue;
    ++files;
    ASSERT_TRUE(MatchesReferences(input->text, input->tag)) << entry.path();
  }
  // A corpus that went missing would make this test pass on nothing.
  EXPECT_GE(files, 10u);
}

TEST(TextRulesReference, MatchOnGeneratedCells) {
  CellGenerator generator(20090404);
  std::mt19937 sizes(7);
  const std::string_view extraTags[] = {"BR", "P", "TABLE", "/B", "", "B>"};
  for (int n = 0; n < 4000; ++n) {
    const std::size_t size = n % 25 == 0 ? 1000 + sizes() % 3000 : sizes() % 160;
    const std::string cell = generator.Cell(size);
    ASSERT_TRUE(MatchesReferences(cell, extraTags[n % std::size(extraTags)])) << "cell " << n;
  }
}

TEST(TextRulesReference, MatchOnHugeCells) {
  CellGenerator generator(42);
  struct Huge {
    std::size_t size;
    bool longRuns;
    bool accepted;
  };
  for (const Huge& huge :
       {Huge{48 << 10, false, true}, Huge{256 << 10, true, true}, Huge{256 << 10, true, false}}) {
    const std::string cell = generator.Cell(huge.size, huge.longRuns, huge.accepted);
    ASSERT_TRUE(MatchesReferences(cell, "BR")) << cell.size() << " bytes";
  }
}

}  // namespace
