// NUL framing of DevTools messages, and the pipe transport over a real pipe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/cdp/Fd.h"
#include "browser/cdp/Transport.h"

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

class CdpPipeTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    toBrowser_ = MakePipe();
    fromBrowser_ = MakePipe();
    ASSERT_TRUE(toBrowser_.read && fromBrowser_.read);
    transport_.emplace(std::move(toBrowser_.write), std::move(fromBrowser_.read));
  }
  std::vector<std::string> ReceiveNow() {
    std::vector<std::string> out;
    alive_ = transport_->Receive(std::chrono::milliseconds(0), out);
    return out;
  }

  Pipe toBrowser_;
  Pipe fromBrowser_;  // its write end plays the browser's fd 4
  std::optional<PipeTransport> transport_;
  bool alive_ = true;
};

TEST_F(CdpPipeTransport, SendsEachMessageEndedByNul) {
  ASSERT_TRUE(transport_->Send("{\"id\":1}"));
  ASSERT_TRUE(transport_->Send("{\"id\":2}"));
  char buffer[64];
  const ReadOutcome r = ReadSome(toBrowser_.read.get(), buffer, sizeof buffer);
  ASSERT_EQ(r.status, IoStatus::Ok);
  EXPECT_EQ(std::string(buffer, r.bytes), "{\"id\":1}\0{\"id\":2}\0"s);
}

TEST_F(CdpPipeTransport, ReceivesWhatArrivedWithoutBlocking) {
  EXPECT_TRUE(ReceiveNow().empty());
  EXPECT_TRUE(alive_);
  ASSERT_TRUE(WriteAll(fromBrowser_.write.get(), "{\"a\":1}\0{\"b\""s));
  EXPECT_EQ(ReceiveNow(), std::vector<std::string>{"{\"a\":1}"});
  ASSERT_TRUE(WriteAll(fromBrowser_.write.get(), ":2}\0"s));
  EXPECT_EQ(ReceiveNow(), std::vector<std::string>{"{\"b\":2}"});
}

TEST_F(CdpPipeTransport, EndOfFileClosesAfterDeliveringWhatCameFirst) {
  ASSERT_TRUE(WriteAll(fromBrowser_.write.get(), "{\"last\":1}\0"s));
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
