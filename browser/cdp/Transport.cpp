/*
 * Cuts the browser's byte stream into messages at each NUL and frames outgoing ones the same way.
 * Receive reads until the pipe would block and passes each piece to the framer, which holds an
 * unfinished message in a BoundedMessage between reads. Whether the transport is closed is judged
 * by the sending end alone, and the first close reason recorded is kept.
 */
#include "browser/cdp/Transport.h"

#include <array>
#include <cerrno>

namespace browser::cdp {

// With a limit of 1000 and 900 bytes held, a piece of 300 makes the count 1200 and cuts the text
// to its first 256 bytes; later pieces only add to the count.
void BoundedMessage::Append(std::string_view bytes) {
  bytes_ += bytes.size();
  if (bytes_ <= limit_) {
    text_.append(bytes);
    return;
  }
  constexpr std::size_t kHead = OversizedMessage::kHeadBytes;
  if (text_.size() > kHead) {
    // Just past the limit: what was held goes, and its memory with it.
    text_.resize(kHead);
    text_.shrink_to_fit();
  } else if (text_.size() < kHead) {
    // Too little was held for a full head: with 100 bytes held, up to 156 more come from this
    // piece.
    text_.append(bytes.substr(0, kHead - text_.size()));
  }
}

void BoundedMessage::End(std::vector<std::string>& out, std::vector<OversizedMessage>& oversized) {
  if (bytes_ <= limit_) {
    out.push_back(std::move(text_));
  } else {
    oversized.push_back(OversizedMessage{std::move(text_), bytes_});
  }
  text_ = std::string();
  bytes_ = 0;
}

void NulFramer::Append(std::string_view bytes, std::vector<std::string>& out) {
  for (;;) {
    const auto end = bytes.find('\0');
    if (end == std::string_view::npos) break;
    // A message over the limit takes the other branch even when whole, so that only its head is
    // kept.
    if (tail_.empty() && end <= tail_.limit()) {
      // Whole in this read: no detour through the tail.
      out.emplace_back(bytes.substr(0, end));
    } else {
      tail_.Append(bytes.substr(0, end));
      tail_.End(out, oversized_);
    }
    bytes.remove_prefix(end + 1);
  }
  if (!bytes.empty()) tail_.Append(bytes);
}

PipeTransport::PipeTransport(util::Fd toBrowser, util::Fd fromBrowser)
    : toBrowser_(std::move(toBrowser)), fromBrowser_(std::move(fromBrowser)) {
  // Receive ends its loop on WouldBlock; on a blocking pipe it would hang once the waiting bytes
  // were read.
  if (fromBrowser_.valid() && !util::SetNonBlocking(fromBrowser_.get())) {
    CloseBecause("cannot make the pipe non-blocking: " + util::ErrnoText(errno));
  }
}

bool PipeTransport::Send(std::string_view message) {
  if (IsClosed()) return false;
  std::string framed;
  framed.reserve(message.size() + 1);
  framed.append(message);
  framed.push_back('\0');
  if (util::WriteAll(toBrowser_.get(), framed)) return true;
  // The reading end is left to whoever reads: it may be waiting on it on
  // another thread, and it is closed with the transport.
  if (closeReason_.empty()) closeReason_ = util::ErrnoText(errno);
  toBrowser_.Close();
  return false;
}

bool PipeTransport::Receive(std::chrono::milliseconds wait, std::vector<std::string>& out) {
  if (IsClosed()) return false;
  // A quiet wait is no failure: the result is true and `out` is unchanged.
  if (!util::WaitReadable(fromBrowser_.get(), wait)) return true;
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    const util::ReadOutcome r = util::ReadSome(fromBrowser_.get(), buffer.data(), buffer.size());
    switch (r.status) {
      case util::IoStatus::Ok:
        framer_.Append(std::string_view(buffer.data(), r.bytes), out);
        continue;
      case util::IoStatus::WouldBlock:
        return true;
      case util::IoStatus::Eof:
        CloseBecause("the browser closed its end of the pipe");
        return false;
      case util::IoStatus::Error:
        CloseBecause("reading from the browser failed: " + util::ErrnoText(r.error));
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
