// Markup put together from the report's own template files and from text
// that came from elsewhere (the site's cells, its addresses, the archive's
// paths), which only ever goes in escaped: a cell holding "<script>" shows
// those characters and runs nothing.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace report {

// Markup safe to put into the page as it is.
class Html {
 public:
  Html() = default;
  // Text shown as it is: "&", "<", ">", quotes escaped, so it stays text in
  // an element and in a quoted attribute alike; malformed UTF-8 and control
  // characters (but tab and line ends) shown as U+FFFD.
  static Html Text(std::string_view text);
  // Text in a bidirectional isolate of its own (<bdi>): a right-to-left
  // override (U+202E) or any other direction control it holds turns its own
  // characters around, never the report's text beside it. A pop (U+2069)
  // that closes no isolate of the text itself would close this one early,
  // and is shown as U+FFFD.
  static Html Isolated(std::string_view text);
  [[nodiscard]] const std::string& markup() const { return markup_; }
  Html& operator+=(const Html& more) {
    markup_ += more.markup_;
    return *this;
  }

 private:
  friend Html Fill(std::string_view, std::initializer_list<std::pair<std::string_view, Html>>);
  explicit Html(std::string markup) : markup_(std::move(markup)) {}
  std::string markup_;
};

// A template of ours with each "{{name}}" replaced by the value given for
// it. What the values hold is never read for placeholders. A placeholder
// without a value, or with two, is a fault of the program: it throws
// std::logic_error.
Html Fill(std::string_view page, std::initializer_list<std::pair<std::string_view, Html>> values);

// A template cut at its "{{name}}" placeholder, for a part written in between
// as it is made (the rows of a report are never all in memory): the text
// before it and after it. A template without it is a fault of the program:
// it throws std::logic_error.
std::pair<std::string_view, std::string_view> CutAt(std::string_view page, std::string_view name);

}  // namespace report
