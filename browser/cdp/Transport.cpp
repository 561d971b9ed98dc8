#include "browser/cdp/Transport.h"

#include <array>
#include <cerrno>

namespace browser::cdp {

void NulFramer::Append(std::string_view bytes, std::vector<std::string>& out) {
  for (;;) {
    const auto end = bytes.find('\0');
    if (end == std::string_view::npos) break;
    if (tail_.empty()) {
      out.emplace_back(bytes.substr(0, end));
    } else {
      tail_.append(bytes.substr(0, end));
      out.push_back(std::move(tail_));
      tail_.clear();
    }
    bytes.remove_prefix(end + 1);
  }
  tail_.append(bytes);
}

PipeTransport::PipeTransport(Fd toBrowser, Fd fromBrowser)
    : toBrowser_(std::move(toBrowser)), fromBrowser_(std::move(fromBrowser)) {
  if (fromBrowser_.valid() && !SetNonBlocking(fromBrowser_.get())) {
    CloseBecause("cannot make the pipe non-blocking: " + ErrnoText(errno));
  }
}

bool PipeTransport::Send(std::string_view message) {
  if (IsClosed()) return false;
  std::string framed;
  framed.reserve(message.size() + 1);
  framed.append(message);
  framed.push_back('\0');
  if (WriteAll(toBrowser_.get(), framed)) return true;
  CloseBecause(ErrnoText(errno));
  return false;
}

bool PipeTransport::Receive(std::chrono::milliseconds wait, std::vector<std::string>& out) {
  if (IsClosed()) return false;
  if (!WaitReadable(fromBrowser_.get(), wait)) return true;
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    const ReadOutcome r = ReadSome(fromBrowser_.get(), buffer.data(), buffer.size());
    switch (r.status) {
      case IoStatus::Ok:
        framer_.Append(std::string_view(buffer.data(), r.bytes), out);
        continue;
      case IoStatus::WouldBlock:
        return true;
      case IoStatus::Eof:
        CloseBecause("the browser closed its end of the pipe");
        return false;
      case IoStatus::Error:
        CloseBecause("reading from the browser failed: " + ErrnoText(r.error));
        return false;
    }
  }
}

void PipeTransport::Close() {
  if (IsClosed()) return;
  CloseBecause("closed by us");
}

void PipeTransport::CloseBecause(std::string reason) {
  if (closeReason_.empty()) closeReason_ = std::move(reason);
  toBrowser_.Close();
  fromBrowser_.Close();
}

}  // namespace browser::cdp
