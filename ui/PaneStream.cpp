/*
 * Cuts what is written to the stream into lines: both streambuf entry points feed Put, which
 * passes a line on at its LF.
 */
#include "ui/PaneStream.h"

#include "util/Text.h"

namespace ui {

PaneStream::LineBuffer::int_type PaneStream::LineBuffer::overflow(int_type c) {
  if (!traits_type::eq_int_type(c, traits_type::eof())) Put(traits_type::to_char_type(c));
  // Returning eof would signal failure, so not_eof replaces it.
  return traits_type::not_eof(c);
}

std::streamsize PaneStream::LineBuffer::xsputn(const char* s, std::streamsize n) {
  for (std::streamsize i = 0; i < n; ++i) Put(s[i]);
  return n;
}

void PaneStream::LineBuffer::Put(char c) {
  if (c != '\n') {
    line_ += c;
    return;
  }
  pane_.Add(text::ToAnsi(line_));
  line_.clear();
}

}  // namespace ui
