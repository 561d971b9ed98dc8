// The CSV export read back by a reader written here from RFC 4180 alone, so
// that a quoting fault in the writer cannot hide behind the same fault in a
// shared parser.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "export/CsvExport.h"
#include "export/ExportSet.h"
#include "fakes/TempDir.h"
#include "util/Text.h"

namespace {

using Records = std::vector<std::vector<std::string>>;

// RFC 4180: records end in CR LF; a field is either plain (no comma, quote,
// CR or LF) or quoted, with a doubled quote standing for one. Anything else
// is a format error, reported as nullopt.
std::optional<Records> ReadCsv(const std::string& text) {
  Records records;
  std::vector<std::string> record;
  size_t i = 0;
  while (i < text.size()) {
    std::string field;
    if (text[i] == '"') {
      ++i;
      for (;;) {
        if (i >= text.size()) return std::nullopt;  // unterminated quote
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += text[i++];
      }
    } else {
      while (i < text.size() && text[i] != ',' && text[i] != '\r') {
        if (text[i] == '"' || text[i] == '\n') return std::nullopt;
        field += text[i++];
      }
    }
    record.push_back(field);
    if (i < text.size() && text[i] == ',') {
      ++i;
      if (i == text.size()) return std::nullopt;  // a comma must be followed by a field
      continue;
    }
    if (text.compare(i, 2, "\r\n") != 0) return std::nullopt;
    i += 2;
    records.push_back(std::move(record));
    record.clear();
  }
  if (!record.empty()) return std::nullopt;  // the last record lacks its CR LF
  return records;
}

struct QuotingCase {
  const char* why;
  std::vector<std::string> fields;
};

class CsvQuoting : public ::testing::TestWithParam<QuotingCase> {};

TEST_P(CsvQuoting, ReadsBackAsTheSameFields) {
  const auto& fields = GetParam().fields;
  // Written twice so that a field leaking into the next record shows.
  const std::string text = exports::CsvRecord(fields) + exports::CsvRecord(fields);
  const auto records = ReadCsv(text);
  ASSERT_TRUE(records.has_value()) << text;
  EXPECT_EQ(*records, (Records{fields, fields})) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Fields, CsvQuoting,
    ::testing::Values(QuotingCase{"plain", {"123", "OST VOL.1", "1234 MB", "2009-04-04"}},
                      QuotingCase{"comma", {"a,b", ",", "c"}},
                      QuotingCase{"quote", {"say \"hi\"", "\"", "\"\""}},
                      QuotingCase{"cr_lf", {"line1\r\nline2", "x\r", "\n", "end"}},
                      QuotingCase{"hangul",
                                  {"\xEA\xBD\x83\xEB\x82\xA8 OST", "\xEB\x8B\xA4\xEC\x9D\x8C"}},
                      QuotingCase{"empty_fields", {"", "x", ""}},
                      QuotingCase{"spaces_kept", {"  lead", "trail  "}},
                      QuotingCase{"all_at_once", {"\xEA\xBD\x83,\"\xEB\x82\xA8\"\r\n"}}),
    [](const auto& info) { return std::string(info.param.why); });

// A cell that a spreadsheet would run as a formula is written as text; a
// number stays a number; the guard comes before the CSV quoting.
struct FormulaCase {
  const char* why;
  std::string cell;
  std::string field;  // as it stands in the file
};

void PrintTo(const FormulaCase& c, std::ostream* os) {
  *os << c.why;
}

class CsvFormula : public ::testing::TestWithParam<FormulaCase> {};

TEST_P(CsvFormula, IsWrittenAsText) {
  const FormulaCase& c = GetParam();
  EXPECT_EQ(exports::CsvField(c.cell), c.field);
}

INSTANTIATE_TEST_SUITE_P(
    Cells, CsvFormula,
    ::testing::Values(
        // Each character that starts a formula.
        FormulaCase{"equals", "=1+2", "'=1+2"}, FormulaCase{"plus", "+A1", "'+A1"},
        FormulaCase{"minus", "-2+3", "'-2+3"}, FormulaCase{"at", "@SUM(A1)", "'@SUM(A1)"},
        FormulaCase{"tab", "\t=1", "'\t=1"}, FormulaCase{"cr", "\r=1", "\"'\r=1\""},
        // The guard goes inside the quotes.
        FormulaCase{"with_a_comma", "=a,b", "\"'=a,b\""},
        FormulaCase{"hyperlink", "=HYPERLINK(\"http://x.test/\",\"a\")",
                    "\"'=HYPERLINK(\"\"http://x.test/\"\",\"\"a\"\")\""},
        // Whole numbers, fractions and exponents with a sign stay numbers.
        FormulaCase{"negative", "-12", "-12"}, FormulaCase{"positive_fraction", "+3.5", "+3.5"},
        FormulaCase{"negative_fraction", "-0.5", "-0.5"}, FormulaCase{"exponent", "1e5", "1e5"},
        FormulaCase{"signed_exponent", "-1E-3", "-1E-3"},
        FormulaCase{"exponent_with_plus", "+2e+10", "+2e+10"},
        // What only looks like a number is text.
        FormulaCase{"no_digit_before_the_point", "-.5", "'-.5"},
        FormulaCase{"no_digit_after_the_point", "-5.", "'-5."},
        FormulaCase{"thousands_separator", "-1,234", "\"'-1,234\""},
        FormulaCase{"exponent_without_digits", "-1e", "'-1e"},
        FormulaCase{"two_points", "-1.2.3", "'-1.2.3"},
        FormulaCase{"sum_of_numbers", "-1e5+1", "'-1e5+1"}, FormulaCase{"sign_alone", "-", "'-"},
        FormulaCase{"two_signs", "--1", "'--1"}, FormulaCase{"space_after_the_sign", "- 1", "'- 1"},
        // Text that starts otherwise is written as it is.
        FormulaCase{"empty", "", ""}, FormulaCase{"plain", "OST VOL.1", "OST VOL.1"},
        FormulaCase{"formula_character_later", "a=b", "a=b"},
        FormulaCase{"space_first", " =1", " =1"},
        FormulaCase{"hangul", "\xEA\xBD\x83\xEB\x82\xA8", "\xEA\xBD\x83\xEB\x82\xA8"},
        FormulaCase{"quote_first", "\"=1\"", "\"\"\"=1\"\"\""}),
    [](const auto& info) { return std::string(info.param.why); });

struct SplitCase {
  const char* why;
  std::string sCellUtf8;
  std::vector<std::string> cells;
};

class CsvSplit : public ::testing::TestWithParam<std::tuple<text::Encoding, SplitCase>> {};

TEST_P(CsvSplit, CellsAreThePiecesThatEndInAComma) {
  const auto& [encoding, c] = GetParam();
  text::SetEncoding(encoding);
  EXPECT_EQ(exports::SplitCells(text::ToAnsi(c.sCellUtf8)), c.cells);
  text::SetEncoding(text::Encoding::Cp949);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CsvSplit,
    ::testing::Combine(
        ::testing::Values(text::Encoding::Cp949, text::Encoding::Utf8),
        ::testing::Values(
            SplitCase{"row",
                      "123,\xEA\xBD\x83\xEB\x82\xA8 OST VOL.1,1234 MB,2009-04-04,",
                      {"123", "\xEA\xBD\x83\xEB\x82\xA8 OST VOL.1", "1234 MB", "2009-04-04"}},
            SplitCase{"empty_cells", "1,,x,,", {"1", "", "x", ""}}, SplitCase{"no_cell", "", {}},
            SplitCase{"text_after_the_last_comma_is_no_cell", "1,2,tail", {"1", "2"}})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) == text::Encoding::Cp949 ? "cp949_" : "utf8_") +
             std::get<1>(info.param).why;
    });

TEST(CsvExportFile, StartsWithTheMarkHoldsEveryRowAndReplacesAnOldFile) {
  fakes::ScopedWorkDir dir;
  const auto file = dir.path() / "rows.csv";
  {
    std::ofstream old(file);
    old << "stale,rows\r\n";
  }
  std::string error;
  auto csv = exports::CsvExport::Create(file, error);
  ASSERT_TRUE(csv) << error;
  const Records rows = {{"1", "\xEA\xBD\x83\xEB\x82\xA8"}, {"2", "a\"b", "x"}};
  ASSERT_TRUE(csv->Write("kw", 3, rows[0]));
  ASSERT_TRUE(csv->Write("k,w", 4, rows[1]));

  // Read while the export is still open: each row is on disk once written.
  const std::string text = fakes::ReadFile(file);
  ASSERT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
  const auto records = ReadCsv(text.substr(3));
  ASSERT_TRUE(records.has_value()) << text;
  // The keyword and the page first; the header numbers the first row's fields.
  EXPECT_EQ(*records, (Records{{"keyword", "page", "field1", "field2"},
                               {"kw", "3", "1", "\xEA\xBD\x83\xEB\x82\xA8"},
                               {"k,w", "4", "2", "a\"b", "x"}}));
  EXPECT_EQ(csv->length(), static_cast<std::int64_t>(text.size()));
}

TEST(CsvExportFile, OnlyTheCsvGuardsFormulas) {
  text::SetEncoding(text::Encoding::Cp949);
  fakes::ScopedWorkDir dir;
  exports::ExportSet exports;
  std::string error;
  ASSERT_TRUE(exports.Open({dir.path() / "rows.csv", dir.path() / "rows.jsonl"}, error)) << error;
  exports.Row("kw", 1, "http://site.test/zorvik/search.jsp", SavedRow{"1,=cmd(),-12,", 1, 1});
  exports.Flush();
  EXPECT_EQ(fakes::ReadFile(dir.path() / "rows.csv"),
            "\xEF\xBB\xBF"
            "keyword,page,field1,field2,field3\r\n"
            "kw,1,1,'=cmd(),-12\r\n");
  EXPECT_NE(fakes::ReadFile(dir.path() / "rows.jsonl").find(R"j("fields":["1","=cmd()","-12"])j"),
            std::string::npos);
}

// A resumed run goes on with the file a killed one wrote: cut back to what
// the journal recorded as whole, no second header.
TEST(CsvExportFile, ContinuesACutBackFileWithoutASecondHeader) {
  fakes::ScopedWorkDir dir;
  const auto file = dir.path() / "rows.csv";
  std::string error;
  std::int64_t whole = 0;
  {
    auto csv = exports::CsvExport::Create(file, error);
    ASSERT_TRUE(csv) << error;
    ASSERT_TRUE(csv->Write("kw", 1, {"1", "a"}));
    whole = csv->length();
    ASSERT_TRUE(csv->Write("kw", 1, {"2", "b"}));  // not recorded before the kill
  }
  auto csv = exports::CsvExport::Continue(file, whole, error);
  ASSERT_TRUE(csv) << error;
  ASSERT_TRUE(csv->Write("kw", 1, {"2", "b"}));
  EXPECT_EQ(fakes::ReadFile(file),
            "\xEF\xBB\xBF"
            "keyword,page,field1,field2\r\nkw,1,1,a\r\nkw,1,2,b\r\n");
  // Nothing recorded as whole, or no file: a new one.
  std::filesystem::remove(file);
  csv = exports::CsvExport::Continue(file, whole, error);
  ASSERT_TRUE(csv) << error;
  ASSERT_TRUE(csv->Write("kw", 2, {"3"}));
  EXPECT_EQ(fakes::ReadFile(file), "\xEF\xBB\xBFkeyword,page,field1\r\nkw,2,3\r\n");
}

TEST(CsvExportFile, ACreateFailureNamesTheFile) {
  fakes::ScopedWorkDir dir;
  const auto file = dir.path() / "missing-folder" / "rows.csv";
  std::string error;
  EXPECT_FALSE(exports::CsvExport::Create(file, error));
  EXPECT_NE(error.find(file.string()), std::string::npos) << error;
}

}  // namespace
