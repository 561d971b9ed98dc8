// NUL framing of DevTools messages, and the pipe transport over a real pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "browser/cdp/Transport.h"
#include "util/Fd.h"

namespace browser::cdp {
namespace {

using namespace std::string_literals;

struct FramingCase {
  const char* name;
  std::vector<std::string> pieces;  // bytes as successive reads return them
  std::vector<std::string> messages;
  std::size_t tailBytes;
};

void PrintTo(const FramingCase& c, std::ostream* os) {
  *os << c.name;
}

class CdpNulFramer : public ::testing::TestWithParam<FramingCase> {};

TEST_P(CdpNulFramer, YieldsWholeMessagesAndKeepsTheTail) {
  const FramingCase& c = GetParam();
  NulFramer framer;
  std::vector<std::string> out;
  for (const auto& piece : c.pieces) framer.Append(piece, out);
  EXPECT_EQ(out, c.messages);
  EXPECT_EQ(framer.pendingBytes(), c.tailBytes);
}

const FramingCase kFramingCases[] = {
    {"OneWhole", {"{\"id\":1}\0"s}, {"{\"id\":1}"}, 0},
    {"SplitOverThreeReads", {"{\"i", "d\":", "2}\0"s}, {"{\"id\":2}"}, 0},
    {"TwoInOneRead", {"{\"a\":1}\0{\"b\":2}\0"s}, {"{\"a\":1}", "{\"b\":2}"}, 0},
    {"WholeThenStartOfNext", {"{\"a\":1}\0{\"b\""s}, {"{\"a\":1}"}, 4},
    {"TailCompletedWithAnotherMessage",
     {"{\"a\"", ":1}\0{\"b\":2}\0{"s},
     {"{\"a\":1}", "{\"b\":2}"},
     1},
    {"NoTerminatorYet", {"{\"a\":1}"}, {}, 7},
    {"TerminatorAloneInItsRead", {"{\"a\":1}", "\0"s}, {"{\"a\":1}"}, 0},
    {"EmptyMessage", {"\0"s}, {""}, 0},
    {"MultiByteTextSplitInsideACharacter",
     {"{\"t\":\"\xEB\x8B", "\xA4\xEC\x9D\x8C\"}\0"s},
     {"{\"t\":\"\xEB\x8B\xA4\xEC\x9D\x8C\"}"},
     0},
};

INSTANTIATE_TEST_SUITE_P(Cases, CdpNulFramer, ::testing::ValuesIn(kFramingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A message over the limit is dropped as it comes, whatever the pieces; what
// is held of it never grows past the limit, and the messages around it pass.
constexpr std::size_t kLimit = 4096;

// `{"id":7,"result":"xxx…"}`, `bytes` long in all.
std::string BigReply(std::size_t bytes) {
  const std::string open = "{\"id\":7,\"result\":\"", close = "\"}";
  return open + std::string(bytes - open.size() - close.size(), 'x') + close;
}

// `text` cut into pieces of `size` bytes, as reads would return it.
std::vector<std::string> Pieces(const std::string& text, std::size_t size) {
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < text.size(); at += size) pieces.push_back(text.substr(at, size));
  return pieces;
}

const std::string kBig = BigReply(100 * 1024);
const std::string kBigFramed = "{\"a\":1}\0"s + kBig + "\0{\"b\":2}\0"s;

struct LimitCase {
  const char* name;
  std::vector<std::string> pieces;
  std::vector<std::string> messages;
  std::vector<std::size_t> oversizedBytes;  // the whole length of each one dropped
  std::size_t tailBytes;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.name;
}

class CdpNulFramerLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(CdpNulFramerLimit, DropsWhatIsOverTheLimitAndHoldsNoMoreOfIt) {
  const LimitCase& c = GetParam();
  NulFramer framer(kLimit);
  std::vector<std::string> out;
  std::size_t mostHeld = 0;
  for (const auto& piece : c.pieces) {
    framer.Append(piece, out);
    mostHeld = std::max(mostHeld, framer.pendingBytes());
  }
  EXPECT_EQ(out, c.messages);
  EXPECT_LE(mostHeld, kLimit);
  EXPECT_EQ(framer.pendingBytes(), c.tailBytes);
  const std::vector<OversizedMessage> dropped = framer.TakeOversized();
  std::vector<std::size_t> sizes;
  for (const auto& d : dropped) {
    sizes.push_back(d.bytes);
    // Enough of its start to tell whose answer it was, and no more.
    EXPECT_EQ(d.head, kBig.substr(0, OversizedMessage::kHeadBytes));
  }
  EXPECT_EQ(sizes, c.oversizedBytes);
  EXPECT_TRUE(framer.TakeOversized().empty()) << "handed out twice";
}

const LimitCase kLimitCases[] = {
    {"InSmallReadsBetweenNormalOnes",
     Pieces(kBigFramed, 1000),
     {"{\"a\":1}", "{\"b\":2}"},
     {kBig.size()},
     0},
    {"InReadsLargerThanTheLimit",
     Pieces(kBigFramed, 3 * kLimit),
     {"{\"a\":1}", "{\"b\":2}"},
     {kBig.size()},
     0},
    {"WholeInOneReadWithOthers", {kBigFramed}, {"{\"a\":1}", "{\"b\":2}"}, {kBig.size()}, 0},
    {"TwoInARowThenTheStartOfANormalOne",
     Pieces(kBig + "\0"s + kBig + "\0{\"c\""s, 777),
     {},
     {kBig.size(), kBig.size()},
     4},
    {"NotYetEndedHoldsOnlyItsHead", Pieces(kBig, 1000), {}, {}, OversizedMessage::kHeadBytes},
    {"ExactlyTheLimitPasses", Pieces(BigReply(kLimit) + "\0"s, 1000), {BigReply(kLimit)}, {}, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, CdpNulFramerLimit, ::testing::ValuesIn(kLimitCases),
                         [](const auto& info) { return std::string(info.param.name); });

class CdpPipeTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    toBrowser_ = util::MakePipe();
    fromBrowser_ = util::MakePipe();
    ASSERT_TRUE(toBrowser_.read && fromBrowser_.read);
    transport_.emplace(std::move(toBrowser_.write), std::move(fromBrowser_.read));
  }
  std::vector<std::string> ReceiveNow() {
    std::vector<std::string> out;
    alive_ = transport_->Receive(std::chrono::milliseconds(0), out);
    return out;
  }

  util::Pipe toBrowser_;
  util::Pipe fromBrowser_;  // its write end plays the browser's fd 4
  std::optional<PipeTransport> transport_;
  bool alive_ = true;
};

TEST_F(CdpPipeTransport, SendsEachMessageEndedByNul) {
  ASSERT_TRUE(transport_->Send("{\"id\":1}"));
  ASSERT_TRUE(transport_->Send("{\"id\":2}"));
  char buffer[64];
  const util::ReadOutcome r = util::ReadSome(toBrowser_.read.get(), buffer, sizeof buffer);
  ASSERT_EQ(r.status, util::IoStatus::Ok);
  EXPECT_EQ(std::string(buffer, r.bytes), "{\"id\":1}\0{\"id\":2}\0"s);
}

TEST_F(CdpPipeTransport, ReceivesWhatArrivedWithoutBlocking) {
  EXPECT_TRUE(ReceiveNow().empty());
  EXPECT_TRUE(alive_);
  ASSERT_TRUE(util::WriteAll(fromBrowser_.write.get(), "{\"a\":1}\0{\"b\""s));
  EXPECT_EQ(ReceiveNow(), std::vector<std::string>{"{\"a\":1}"});
  ASSERT_TRUE(util::WriteAll(fromBrowser_.write.get(), ":2}\0"s));
  EXPECT_EQ(ReceiveNow(), std::vector<std::string>{"{\"b\":2}"});
}

TEST_F(CdpPipeTransport, MessageOverTheLimitIsSetAsideAndTheRestStillCome) {
  transport_->SetMessageLimit(kLimit);
  // More than the pipe holds at once: written and read in turns.
  std::vector<std::string> got;
  for (const auto& piece : Pieces(kBigFramed, 16 * 1024)) {
    ASSERT_TRUE(util::WriteAll(fromBrowser_.write.get(), piece));
    for (auto& message : ReceiveNow()) got.push_back(std::move(message));
    ASSERT_TRUE(alive_);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}"}));
  const auto dropped = transport_->TakeOversized();
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].bytes, kBig.size());
  EXPECT_TRUE(dropped[0].head.starts_with("{\"id\":7,"));
  EXPECT_FALSE(transport_->IsClosed());
}

TEST_F(CdpPipeTransport, EndOfFileClosesAfterDeliveringWhatCameFirst) {
  ASSERT_TRUE(util::WriteAll(fromBrowser_.write.get(), "{\"last\":1}\0"s));
  fromBrowser_.write.Close();
  EXPECT_EQ(ReceiveNow(), std::vector<std::string>{"{\"last\":1}"});
  EXPECT_FALSE(alive_);
  EXPECT_TRUE(transport_->IsClosed());
  EXPECT_FALSE(transport_->CloseReason().empty());
  EXPECT_EQ(transport_->ReadFd(), -1);
}

TEST_F(CdpPipeTransport, WritingToAVanishedReaderFailsWithoutKillingTheProcess) {
  toBrowser_.read.Close();
  EXPECT_FALSE(transport_->Send("{\"id\":1}"));
  EXPECT_TRUE(transport_->IsClosed());
  EXPECT_NE(transport_->CloseReason().find("pipe"), std::string::npos) << transport_->CloseReason();
}

}  // namespace
}  // namespace browser::cdp
