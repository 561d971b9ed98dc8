#include "util/CodePage.h"

#include <cerrno>
#include <utility>

namespace util {

namespace {

const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);

}  // namespace

CodePageConverter::CodePageConverter(const char* to, const char* from)
    : cd_(iconv_open(to, from)) {}

CodePageConverter::~CodePageConverter() {
  if (cd_ != kNoDescriptor) iconv_close(cd_);
}

CodePageConverter::CodePageConverter(CodePageConverter&& other) noexcept
    : cd_(std::exchange(other.cd_, kNoDescriptor)) {}

CodePageConverter& CodePageConverter::operator=(CodePageConverter&& other) noexcept {
  if (this != &other) {
    if (cd_ != kNoDescriptor) iconv_close(cd_);
    cd_ = std::exchange(other.cd_, kNoDescriptor);
  }
  return *this;
}

bool CodePageConverter::valid() const {
  return cd_ != kNoDescriptor;
}

std::optional<std::string> CodePageConverter::Convert(std::string_view in) {
  std::string out;
  if (!Run(in, out, {}, nullptr)) return std::nullopt;
  return out;
}

std::string CodePageConverter::Convert(std::string_view in, std::string_view replacement,
                                       SequenceLength length) {
  std::string out;
  Run(in, out, replacement, length);
  return out;
}

bool CodePageConverter::Run(std::string_view in, std::string& out, std::string_view replacement,
                            SequenceLength length) {
  out.reserve(in.size() + in.size() / 2 + 8);
  // A conversion that ended in the middle of a text must not leave its shift
  // state to the next one.
  iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  // iconv's interface is not const-correct; it never writes through src.
  char* src = const_cast<char*>(in.data());
  std::size_t srcLeft = in.size();
  char buffer[4096];
  while (srcLeft > 0) {
    char* dst = buffer;
    std::size_t dstLeft = sizeof buffer;
    const std::size_t rc = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
    out.append(buffer, dst - buffer);
    if (rc != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) continue;  // the buffer is full: empty it and go on
    // EILSEQ (invalid or unmappable), EINVAL (cut off at the end), or EBADF
    // (no descriptor): that sequence cannot be converted.
    if (length == nullptr) return false;
    std::size_t n = length(std::string_view(src, srcLeft));
    if (n == 0 || n > srcLeft) n = 1;
    src += n;
    srcLeft -= n;
    out.append(replacement);
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  }
  return true;
}

}  // namespace util
