// Conversion between code pages (CP949 and UTF-8 here) over iconv, for the
// automation's text and the demo site alike.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace util {

// One iconv conversion descriptor, closed with the object. Opening one costs
// far more than converting a cell's text, so a caller that converts often
// keeps its converter.
class CodePageConverter {
 public:
  // How many bytes of `rest` (never empty), which starts with a sequence the
  // conversion cannot take, that sequence stands for.
  using SequenceLength = std::size_t (*)(std::string_view rest);

  // From code page `from` to code page `to`, by iconv's names ("CP949",
  // "UTF-8").
  CodePageConverter(const char* to, const char* from);
  ~CodePageConverter();
  CodePageConverter(CodePageConverter&& other) noexcept;
  CodePageConverter& operator=(CodePageConverter&& other) noexcept;
  CodePageConverter(const CodePageConverter&) = delete;
  CodePageConverter& operator=(const CodePageConverter&) = delete;

  // False when iconv knows one of the two code pages not: then no text but
  // the empty one converts.
  [[nodiscard]] bool valid() const;

  // All of `in`, or nothing when a sequence cannot be converted: invalid in
  // the source, missing from the target, or cut off at the end.
  [[nodiscard]] std::optional<std::string> Convert(std::string_view in);

  // All of `in`, with `replacement` in place of each sequence that cannot be
  // converted; `length` says how many bytes that sequence covers (taken as
  // one when it says none, or more than are left).
  [[nodiscard]] std::string Convert(std::string_view in, std::string_view replacement,
                                    SequenceLength length);

 private:
  // Without `length`, false at the first sequence that cannot be converted.
  bool Run(std::string_view in, std::string& out, std::string_view replacement,
           SequenceLength length);

  iconv_t cd_;
};

}  // namespace util
