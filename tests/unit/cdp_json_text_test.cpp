// Text members of the browser's messages: only a string member is a text;
// anything else, in any message shape, reads as nothing and never throws.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "browser/cdp/JsonText.h"

namespace browser::cdp {
namespace {

struct MemberCase {
  const char* name;
  const char* json;
  std::optional<std::string> text;  // StringMember(json, "url")
};

class CdpJsonText : public ::testing::TestWithParam<MemberCase> {};

TEST_P(CdpJsonText, ReadsOnlyAStringMember) {
  const Json object = Json::parse(GetParam().json);
  EXPECT_EQ(StringMember(object, "url"), GetParam().text);
  EXPECT_EQ(Text(object, "url"), GetParam().text.value_or(""));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, CdpJsonText,
    ::testing::Values(MemberCase{"String", R"({"url":"http://a.test/"})", "http://a.test/"},
                      MemberCase{"EmptyString", R"({"url":""})", ""},
                      MemberCase{"Missing", R"({"id":"x"})", std::nullopt},
                      MemberCase{"Number", R"({"url":7})", std::nullopt},
                      MemberCase{"Null", R"({"url":null})", std::nullopt},
                      MemberCase{"Object", R"({"url":{"url":"x"}})", std::nullopt},
                      MemberCase{"Array", R"(["url","x"])", std::nullopt},
                      MemberCase{"TopLevelString", R"("url")", std::nullopt},
                      MemberCase{"TopLevelNull", "null", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace browser::cdp
