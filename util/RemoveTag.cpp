// RemoveTag of the unit Tutil. The rule is stated pass by pass ("remove the
// first opening tag, then the first closing tag anywhere"), and the obvious
// way of running it (search from the start, erase, start over) copies and
// rescans the whole text on every pass: quadratic on a large cell with many
// tags. This file keeps the exact rule but makes each pass cost only the bytes
// it removes plus a bounded look around the cut.
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <queue>
#include <stdexcept>
#include <utility>
#include <vector>

#include "util/Tutil.h"

namespace {

// The text as a doubly linked list of its bytes: node i + 1 holds byte i, node
// 0 is the head and node size + 1 the tail. Bytes are only ever taken out, so
// list order is the order of the node numbers, and cutting out a run of any
// length is one relinking. A node taken out gets kDead as its successor. The
// arrays are not zeroed before the constructor fills them: on a large cell
// each pass over them costs page faults and memory traffic.
class LinkedText {
 public:
  using Node = std::uint32_t;

  explicit LinkedText(std::string_view text)
      : text_(text),
        tail_(static_cast<Node>(text.size() + 1)),
        next_(std::make_unique_for_overwrite<Node[]>(text.size() + 2)),
        prev_(std::make_unique_for_overwrite<Node[]>(text.size() + 2)) {
    for (Node n = 0; n < tail_; ++n) {
      next_[n] = n + 1;
      prev_[n + 1] = n;
    }
    next_[tail_] = tail_;
    prev_[0] = 0;
  }

  Node End() const { return tail_; }
  Node First() const { return next_[0]; }
  Node Next(Node n) const { return next_[n]; }
  // The node before n; the head (0) when n is the first.
  Node Prev(Node n) const { return prev_[n]; }
  bool Alive(Node n) const { return next_[n] != kDead; }

  bool MatchesAt(Node n, std::string_view pattern) const {
    for (char c : pattern) {
      if (n == tail_ || text_[n - 1] != c) return false;
      n = next_[n];
    }
    return true;
  }

  // The first node at or after n that holds `byte`; End() when none does.
  Node FindByte(Node n, char byte) const {
    while (n != tail_ && text_[n - 1] != byte) n = next_[n];
    return n;
  }

  // Takes out the nodes from `first` to `last`, both included, in list order.
  void Erase(Node first, Node last) {
    const Node before = prev_[first];
    const Node after = next_[last];
    for (Node n = first; n != after;) n = std::exchange(next_[n], kDead);
    next_[before] = after;
    prev_[after] = before;
  }

  AnsiString ToString() const {
    AnsiString out;
    out.reserve(text_.size());
    for (Node n = First(); n != tail_; n = next_[n]) out.push_back(text_[n - 1]);
    return out;
  }

 private:
  static constexpr Node kDead = std::numeric_limits<Node>::max();

  std::string_view text_;
  Node tail_;
  std::unique_ptr<Node[]> next_;
  std::unique_ptr<Node[]> prev_;
};

using Node = LinkedText::Node;

// Finds the first occurrence of one pattern in the text as it stands, again
// and again while the text shrinks, without going back over text already
// searched. Everything before the frontier has been searched; a cut can only
// make a new occurrence where the pattern would straddle it, i.e. starting at
// one of the pattern-length - 1 bytes just before the cut, so those few
// places are checked at each cut and remembered as candidates.
class OccurrenceFinder {
 public:
  OccurrenceFinder(const LinkedText& text, std::string_view pattern)
      : text_(text), pattern_(pattern), frontier_(text.First()) {}

  // The first occurrence, or End() when there is none.
  Node First() {
    // A candidate may have lost its occurrence to a later cut.
    while (!candidates_.empty() &&
           !(text_.Alive(candidates_.top()) && text_.MatchesAt(candidates_.top(), pattern_))) {
      candidates_.pop();
    }
    while (frontier_ != text_.End() && !text_.MatchesAt(frontier_, pattern_)) {
      frontier_ = text_.FindByte(text_.Next(frontier_), pattern_.front());
    }
    if (!candidates_.empty() && candidates_.top() < frontier_) return candidates_.top();
    return frontier_;
  }

  // Called after the nodes first..last were cut out; `after` now follows the
  // node that preceded `first`.
  void AfterCut(Node first, Node last, Node after) {
    if (frontier_ >= first && frontier_ <= last) frontier_ = after;
    Node n = after;
    for (size_t k = 1; k < pattern_.size(); ++k) {
      n = text_.Prev(n);
      if (n == 0) break;
      if (text_.MatchesAt(n, pattern_)) candidates_.push(n);
    }
  }

 private:
  const LinkedText& text_;
  std::string_view pattern_;
  Node frontier_;
  std::priority_queue<Node, std::vector<Node>, std::greater<Node>> candidates_;
};

}  // namespace

AnsiString RemoveTag(std::string_view text, std::string_view tag) {
  const std::string opening = "<" + std::string(tag);
  const std::string closing = "</" + std::string(tag);
  // Most calls find nothing to strip; they need no list at all.
  if (text.find(opening) == std::string_view::npos) return AnsiString(text);
  if (text.size() >= std::numeric_limits<Node>::max() - 2) {
    throw std::length_error("RemoveTag: text too long");
  }

  LinkedText list(text);
  OccurrenceFinder openings(list, opening);
  OccurrenceFinder closings(list, closing);
  auto cut = [&](Node first, Node last) {
    const Node after = list.Next(last);
    list.Erase(first, last);
    openings.AfterCut(first, last, after);
    closings.AfterCut(first, last, after);
  };

  for (;;) {
    const Node open = openings.First();
    if (open == list.End()) break;
    const Node openEnd = list.FindByte(open, '>');
    if (openEnd == list.End()) break;  // an unfinished tag ends the stripping
    cut(open, openEnd);

    const Node close = closings.First();
    if (close == list.End()) continue;
    const Node closeEnd = list.FindByte(close, '>');
    if (closeEnd == list.End()) break;
    cut(close, closeEnd);
  }
  return list.ToString();
}
