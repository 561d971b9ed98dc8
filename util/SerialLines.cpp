/*
 * Collects what each stream is given in a buffer of its own and passes it to the shared target
 * only up to the last line end. NewStream pairs an OwningStream with a LineBuffer, and all output
 * of the buffers ends in Write, the one place that takes the mutex. The buffers themselves hold no
 * lock, so two threads must not use the same stream at once.
 */
#include "util/SerialLines.h"

#include <streambuf>

namespace util {

class SerialLines::LineBuffer final : public std::streambuf {
 public:
  explicit LineBuffer(SerialLines& owner) : owner_(owner) {}
  ~LineBuffer() override { Pass(pending_.size()); }
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
  }
  // Passes everything up to the last line end in one piece and keeps the rest: with "ab" pending,
  // "c\nde" sends "abc\n" and leaves "de".
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    pending_.append(text, static_cast<std::size_t>(count));
    const std::size_t end = pending_.rfind('\n');
    if (end != std::string::npos) Pass(end + 1);
    return count;
  }
  int sync() override {
    Pass(pending_.size());
    return 0;
  }

 private:
  // The first `count` characters go to the target in one piece.
  void Pass(std::size_t count) {
    if (count == 0) return;
    owner_.Write(pending_.substr(0, count));
    pending_.erase(0, count);
  }

  SerialLines& owner_;
  std::string pending_;
};

namespace {

// A stream that owns its buffer; the buffer is built before the stream and
// goes after it.
class OwningStream final : public std::ostream {
 public:
  explicit OwningStream(std::unique_ptr<std::streambuf> buffer)
      : std::ostream(buffer.get()), buffer_(std::move(buffer)) {}
  ~OwningStream() override { flush(); }
  OwningStream(const OwningStream&) = delete;
  OwningStream& operator=(const OwningStream&) = delete;

 private:
  std::unique_ptr<std::streambuf> buffer_;
};

}  // namespace

std::unique_ptr<std::ostream> SerialLines::NewStream() {
  return std::make_unique<OwningStream>(std::make_unique<LineBuffer>(*this));
}

void SerialLines::Write(const std::string& text) {
  const std::lock_guard lock(mutex_);
  // Write and flush share one lock, as both change the target's state.
  target_.write(text.data(), static_cast<std::streamsize>(text.size()));
  target_.flush();
}

}  // namespace util
