// The log pane as an output stream: what the keyword's runner says (its
// progress, its retries, why a keyword failed) reaches the operator as the
// same lines `harvester run` prints, one pane line per line written.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

#include "form/Components.h"

namespace ui {

class PaneStream : public std::ostream {
 public:
  explicit PaneStream(LogPane& pane) : std::ostream(&buffer_), buffer_(pane) {}
  PaneStream(const PaneStream&) = delete;
  PaneStream& operator=(const PaneStream&) = delete;

 private:
  // Collects UTF-8 text up to each line end and hands the line over in the
  // pane's code page; a line never ended stays until it is.
  class LineBuffer : public std::streambuf {
   public:
    explicit LineBuffer(LogPane& pane) : pane_(pane) {}

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

   private:
    void Put(char c);
    LogPane& pane_;
    std::string line_;
  };

  LineBuffer buffer_;
};

}  // namespace ui
