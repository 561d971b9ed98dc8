#include <gtest/gtest.h>

#include <string>

#include "util/Tutil.h"

namespace {

struct GetFieldCase {
  std::string text;
  int n;
  std::string expected;
};

void PrintTo(const GetFieldCase& c, std::ostream* os) {
  *os << "«" << c.text << "» " << c.n;
}

class GetFieldCases : public ::testing::TestWithParam<GetFieldCase> {};

TEST_P(GetFieldCases, CutsTheField) {
  const GetFieldCase& c = GetParam();
  EXPECT_EQ(GetField(c.text, c.n), c.expected) << "«" << c.text << "» field " << c.n;
}

INSTANTIATE_TEST_SUITE_P(
    GetField, GetFieldCases,
    ::testing::Values(GetFieldCase{"12,AB,", 0, "12"}, GetFieldCase{"12,AB,", 1, "AB"},
                      // Past the last field: the last completed one, not the empty rest.
                      GetFieldCase{"12,AB,", 2, "AB"}, GetFieldCase{"12,AB,", 7, "AB"},
                      // Without a separator there is no field at all.
                      GetFieldCase{"AB", 0, ""}, GetFieldCase{"", 0, ""},
                      GetFieldCase{",X,", 0, ""}, GetFieldCase{",X,", 1, "X"},
                      // "<" separates as "," does: markup left in a cell splits it.
                      GetFieldCase{"12 <SMALL>KB</SMALL>,", 0, "12 "},
                      GetFieldCase{"12 <SMALL>KB</SMALL>,", 1, "SMALL>KB"},
                      GetFieldCase{"12 <SMALL>KB</SMALL>,", 2, "/SMALL>"},
                      // The bytes after the last separator never form a field.
                      GetFieldCase{"1,2,tail", 2, "2"}, GetFieldCase{"a,,b,", 1, ""},
                      // No field has a negative number: the last completed field.
                      GetFieldCase{"a,b,", -1, "b"},
                      // Double-byte text is carried byte for byte.
                      GetFieldCase{"\xB2\xC9\xB3\xB2,7,", 0, "\xB2\xC9\xB3\xB2"}));

}  // namespace
