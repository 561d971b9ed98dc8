// RemoveTag of the unit Tutil. The rule is stated pass by pass ("remove the
// first opening tag, then the first closing tag anywhere"), and the obvious
// way of running it (search from the start, erase, start over) copies and
// rescans the whole text on every pass: quadratic on a large cell with many
// tags. This file keeps the exact rule but makes each pass cost only the bytes
// it removes plus a bounded look around the cut.
#include <algorithm>
#include <bit>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <queue>
#include <stdexcept>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/Tutil.h"

namespace {

// The first place in `bytes` where the whole of `pattern` lies, or nullptr.
// Cell markup has a "<" every few bytes, nearly all of them other tags, so
// the places are sifted 16 at a time on the pattern's first two bytes before
// the rest is compared; a search that stopped at each "<" (memchr, memmem,
// string_view::find) spent most of its time starting and stopping.
const char* SearchBytes(std::string_view bytes, std::string_view pattern) {
  if (pattern.size() == 1) {
    return static_cast<const char*>(std::memchr(bytes.data(), pattern[0], bytes.size()));
  }
  if (bytes.size() < pattern.size()) return nullptr;
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  const char* const last = end - pattern.size();  // the last place it could start
  // Byte by byte: the rest is a few bytes at most, less than a call costs.
  auto restMatches = [&](const char* at) {
    for (std::size_t k = 2; k < pattern.size(); ++k) {
      if (at[k] != pattern[k]) return false;
    }
    return true;
  };
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(pattern[0]);
  const __m128i second = _mm_set1_epi8(pattern[1]);
  for (; end - p > 16; p += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    auto starts = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(here, first), _mm_cmpeq_epi8(next, second))));
    for (; starts != 0; starts &= starts - 1) {
      const char* at = p + std::countr_zero(starts);
      if (at > last) return nullptr;
      if (restMatches(at)) return at;
    }
  }
#endif
  for (; p <= last; ++p) {
    if (p[0] == pattern[0] && p[1] == pattern[1] && restMatches(p)) return p;
  }
  return nullptr;
}

// The text with the removed bytes punched out: node i + 1 holds byte i, node
// 0 is the head and node size + 1 the tail. Bytes are only ever taken out, so
// text order is node order, and a position keeps its node number for good.
// Which nodes are still there is one bit per node; a run of removed nodes (a
// hole) of 8 or more records its first and last node in its own dead bytes,
// so that stepping over a hole of any length is one read, and a shorter hole
// is read off the bits. A list with links per byte would do the same with 8
// bytes of links per byte of text; at a megabyte those no longer fit the
// caches and every pass pays for it, while the bits and the copy stay close
// to the size of the text itself.
class PunchedText {
 public:
  using Node = std::uint32_t;

  // Takes over the text's buffer: the removed bytes are written over.
  explicit PunchedText(AnsiString&& text)
      : bytes_(std::move(text)),
        tail_(static_cast<Node>(bytes_.size() + 1)),
        // One word more than the nodes need: BitsFrom reads the next word.
        alive_((bytes_.size() + 2) / 64 + 2, ~std::uint64_t{0}) {}

  Node End() const { return tail_; }
  Node First() const { return Next(0); }
  bool Alive(Node n) const { return (alive_[n >> 6] >> (n & 63)) & 1; }
  char ByteAt(Node n) const { return bytes_[n - 1]; }
  Node Next(Node n) const { return Alive(n + 1) ? n + 1 : HoleEnd(n + 1) + 1; }
  // The node before n; the head (0) when n is the first.
  Node Prev(Node n) const { return Alive(n - 1) ? n - 1 : HoleStart(n - 1) - 1; }

  bool MatchesAt(Node n, std::string_view pattern) const {
    for (char c : pattern) {
      if (n == tail_ || ByteAt(n) != c) return false;
      n = Next(n);
    }
    return true;
  }

  // The first node at or after n that holds `byte`; End() when none does.
  // The run without holes ahead may be the whole rest of the text while the
  // byte is a few nodes away, so the run's bits are read in chunks that
  // double: what is read stays in proportion to what is searched.
  Node FindByte(Node n, char byte) const {
    for (std::size_t chunk = 64; n != tail_; chunk = std::min(2 * chunk, kLargestChunk)) {
      const Node limit = static_cast<Node>(std::min<std::size_t>(n + chunk, tail_));
      const Node runEnd = NextRemoved(n, limit);
      if (const void* hit = std::memchr(&bytes_[n - 1], byte, runEnd - n)) {
        return static_cast<Node>(static_cast<const char*>(hit) - bytes_.data()) + 1;
      }
      n = Alive(runEnd) ? runEnd : HoleEnd(runEnd) + 1;
    }
    return tail_;
  }

  // The first node at or after n (present, or the end) where `pattern`
  // starts; End() when it occurs nowhere after. Each run without holes is
  // searched as plain bytes; only the few places where the pattern would run
  // past the end of a run are matched node by node.
  Node Find(Node n, std::string_view pattern) const {
    for (std::size_t chunk = 64; n != tail_; chunk = std::min(2 * chunk, kLargestChunk)) {
      const Node limit = static_cast<Node>(std::min<std::size_t>(n + chunk, tail_));
      const Node runEnd = NextRemoved(n, limit);
      const std::string_view run(&bytes_[n - 1], runEnd - n);
      if (const char* hit = SearchBytes(run, pattern)) {
        return static_cast<Node>(hit - bytes_.data()) + 1;
      }
      for (std::size_t k = run.size() - std::min(run.size(), pattern.size() - 1); k < run.size();
           ++k) {
        if (run[k] == pattern.front() && MatchesAt(n + static_cast<Node>(k), pattern)) {
          return n + static_cast<Node>(k);
        }
      }
      n = Alive(runEnd) ? runEnd : HoleEnd(runEnd) + 1;
    }
    return tail_;
  }

  // Takes out the nodes from `first` to `last`, both present and both
  // included, in text order; the holes between them are stepped over, not
  // cleared again.
  void Erase(Node first, Node last) {
    const Node start = Alive(first - 1) ? first : HoleStart(first - 1);
    const Node end = Alive(last + 1) ? last : HoleEnd(last + 1);
    for (Node n = first;;) {
      const Node stop = NextRemoved(n, last + 1);
      ClearBits(n, stop);
      if (stop > last) break;
      n = HoleEnd(stop) + 1;
    }
    if (end - start + 1 >= kRecordedHole) {
      std::memcpy(&bytes_[start - 1], &end, sizeof end);
      std::memcpy(&bytes_[end - sizeof start], &start, sizeof start);
    }
  }

  // The bytes still there, moved together in place.
  AnsiString Take() && {
    std::size_t size = 0;
    for (Node n = First(); n != tail_;) {
      const Node runEnd = NextRemoved(n, tail_);
      // Writes stay before node n, so the record at the start of the hole
      // that ends this run is still whole when HoleEnd reads it.
      std::memmove(&bytes_[size], &bytes_[n - 1], runEnd - n);
      size += runEnd - n;
      if (runEnd == tail_) break;
      n = HoleEnd(runEnd) + 1;
    }
    bytes_.resize(size);
    return std::move(bytes_);
  }

 private:
  // The shortest hole that records its ends: two nodes, four bytes each,
  // without overlap. A shorter hole lies within the 8 bits read around it.
  static constexpr Node kRecordedHole = 2 * sizeof(Node);
  static constexpr std::size_t kLargestChunk = std::size_t{1} << 24;

  // The 64 bits from node n on, node n in bit 0.
  std::uint64_t BitsFrom(Node n) const {
    const std::size_t word = n >> 6;
    const unsigned offset = n & 63;
    if (offset == 0) return alive_[word];
    return alive_[word] >> offset | alive_[word + 1] << (64 - offset);
  }

  // The last node of the hole that starts at node d.
  Node HoleEnd(Node d) const {
    const std::uint64_t around = BitsFrom(d) & 0xFF;
    if (around != 0) return d + static_cast<Node>(std::countr_zero(around)) - 1;
    Node end;
    std::memcpy(&end, &bytes_[d - 1], sizeof end);
    return end;
  }

  // The first node of the hole that ends at node e. The head is never
  // removed, so a hole that starts within 8 nodes of it shows in the bits.
  Node HoleStart(Node e) const {
    const Node base = e >= 7 ? e - 7 : 0;
    const std::uint64_t around = BitsFrom(base) & ((std::uint64_t{2} << (e - base)) - 1);
    if (around != 0) return base + static_cast<Node>(std::bit_width(around));
    Node start;
    std::memcpy(&start, &bytes_[e - sizeof start], sizeof start);
    return start;
  }

  // The first removed node in [n, limit), or limit when there is none.
  Node NextRemoved(Node n, Node limit) const {
    std::size_t word = n >> 6;
    const std::size_t lastWord = (limit - 1) >> 6;
    std::uint64_t removed = ~alive_[word] & (~std::uint64_t{0} << (n & 63));
    while (removed == 0) {
      if (word == lastWord) return limit;
      removed = ~alive_[++word];
    }
    return static_cast<Node>(std::min<std::size_t>(word * 64 + std::countr_zero(removed), limit));
  }

  void ClearBits(std::size_t from, std::size_t to) {
    while (from < to) {
      const std::size_t word = from >> 6;
      const unsigned offset = from & 63;
      const std::size_t count = std::min<std::size_t>(64 - offset, to - from);
      const std::uint64_t ones = count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
      alive_[word] &= ~(ones << offset);
      from += count;
    }
  }

  AnsiString bytes_;
  Node tail_;
  std::vector<std::uint64_t> alive_;
};

using Node = PunchedText::Node;

// Finds the first occurrence of one pattern in the text as it stands, again
// and again while the text shrinks, without going back over text already
// searched. Everything before the frontier has been searched; a cut can only
// make a new occurrence where the pattern would straddle it, i.e. starting at
// one of the pattern-length - 1 bytes just before the cut, so those few
// places are checked at each cut and remembered as candidates.
class OccurrenceFinder {
 public:
  OccurrenceFinder(const PunchedText& text, std::string_view pattern)
      : text_(text), pattern_(pattern), frontier_(text.First()) {
    for (unsigned char c : pattern.substr(1)) inTail_.set(c);
  }

  // The first occurrence, or End() when there is none.
  Node First() {
    // A candidate may have lost its occurrence to a later cut.
    while (!candidates_.empty() &&
           !(text_.Alive(candidates_.top()) && text_.MatchesAt(candidates_.top(), pattern_))) {
      candidates_.pop();
    }
    frontier_ = text_.Find(frontier_, pattern_);
    if (!candidates_.empty() && candidates_.top() < frontier_) return candidates_.top();
    return frontier_;
  }

  // Called after the nodes first..last were cut out; `after` now follows the
  // node that preceded `first`.
  void AfterCut(Node first, Node last, Node after) {
    if (frontier_ >= first && frontier_ <= last) frontier_ = after;
    // An occurrence that straddles the cut holds the node after it, at some
    // place past its first byte: mostly that node's byte rules it out.
    if (after == text_.End() || !inTail_.test(static_cast<unsigned char>(text_.ByteAt(after)))) {
      return;
    }
    Node n = after;
    for (size_t k = 1; k < pattern_.size(); ++k) {
      n = text_.Prev(n);
      if (n == 0) break;
      if (text_.MatchesAt(n, pattern_)) candidates_.push(n);
    }
  }

 private:
  const PunchedText& text_;
  std::string_view pattern_;
  Node frontier_;
  std::bitset<256> inTail_;  // the bytes of the pattern past its first
  std::priority_queue<Node, std::vector<Node>, std::greater<Node>> candidates_;
};

}  // namespace

AnsiString RemoveTag(std::string_view text, std::string_view tag) {
  return RemoveTag(AnsiString(text), tag);
}

AnsiString RemoveTag(AnsiString&& text, std::string_view tag) {
  const std::string opening = "<" + std::string(tag);
  const std::string closing = "</" + std::string(tag);
  // Most calls find nothing to strip: the text goes back as it came.
  if (SearchBytes(text, opening) == nullptr) return std::move(text);
  if (text.size() >= std::numeric_limits<Node>::max() - 2) {
    throw std::length_error("RemoveTag: text too long");
  }

  PunchedText rest(std::move(text));
  OccurrenceFinder openings(rest, opening);
  OccurrenceFinder closings(rest, closing);
  auto cut = [&](Node first, Node last) {
    const Node after = rest.Next(last);
    rest.Erase(first, last);
    openings.AfterCut(first, last, after);
    closings.AfterCut(first, last, after);
  };

  for (;;) {
    const Node open = openings.First();
    if (open == rest.End()) break;
    const Node openEnd = rest.FindByte(open, '>');
    if (openEnd == rest.End()) break;  // an unfinished tag ends the stripping
    cut(open, openEnd);

    const Node close = closings.First();
    if (close == rest.End()) continue;
    const Node closeEnd = rest.FindByte(close, '>');
    if (closeEnd == rest.End()) break;
    cut(close, closeEnd);
  }
  return std::move(rest).Take();
}
