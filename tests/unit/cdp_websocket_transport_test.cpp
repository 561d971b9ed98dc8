// The WebSocket transport against a small scripted Beast server on loopback:
// whole messages in order however they are framed, large ones, many at once,
// the other side closing or vanishing, and our own goodbye.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <functional>
#include <thread>

#include "browser/cdp/Connection.h"
#include "browser/cdp/WebSocketTransport.h"
#include "util/Fd.h"

namespace browser::cdp {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using ServerStream = websocket::stream<tcp::socket>;
using namespace std::chrono_literals;

// Accepts one client and runs `script` on it, on a thread of its own.
// Whatever the script throws (the client went away) ends it quietly.
class ScriptedServer {
 public:
  // The acceptor is bound and listening before the thread starts, so a client may connect at once
  // and wait in the backlog until accept() takes it. Port 0 asks the system for a free port, which
  // endpoint() reads back.
  explicit ScriptedServer(std::function<void(ServerStream&)> script)
      : acceptor_(ioc_, {net::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this, script = std::move(script)] {
      try {
        ServerStream ws(acceptor_.accept());
        // Zero lifts Beast's own limit on a message read, 16 MB unless set. The large-message test
        // sends 24 MB to this side, and without this line the read would throw and end the script.
        ws.read_message_max(0);  // whatever the client sends
        ws.accept();
        script(ws);
      } catch (const std::exception&) {
      }
    });
  }
  // Waits for the script to return, so a test must have connected, or accept() would hold the
  // join. Scripts that end in UntilClosed return only when the client is gone: the tests declare
  // the transport after the server, so that it is destroyed first.
  ~ScriptedServer() { thread_.join(); }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  [[nodiscard]] Endpoint endpoint() const {
    return {Endpoint::Kind::WebSocket, "127.0.0.1",
            std::to_string(acceptor_.local_endpoint().port()), "/devtools/browser/test"};
  }
  [[nodiscard]] std::string address() const {
    return "ws://127.0.0.1:" + endpoint().port + "/devtools/browser/test";
  }

 private:
  net::io_context ioc_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

// Returns one whole message, in however many frames it came. This overload of read() throws on an
// error or a close, and the scripts rely on that to end.
std::string ReadText(ServerStream& ws) {
  beast::flat_buffer buffer;
  ws.read(buffer);
  return beast::buffers_to_string(buffer.data());
}

// Reads until the client says goodbye (a read that throws).
void UntilClosed(ServerStream& ws) {
  // The loop has no exit but the exception, which the server's thread catches. Staying in a read
  // also keeps Beast answering control frames, the client's close frame among them.
  for (;;) ReadText(ws);
}

// EXPECT and not ASSERT, because a gtest ASSERT can only return from a void function. The caller
// therefore checks the pointer with an ASSERT_TRUE of its own before using it.
std::unique_ptr<WebSocketTransport> Open(const ScriptedServer& server) {
  auto opened = WebSocketTransport::Open(server.endpoint(), server.address(), 5s);
  EXPECT_TRUE(opened.transport) << opened.error;
  return std::move(opened.transport);
}

// Receives until `count` messages have come or the transport has closed;
// false when it closed.
bool ReceiveAtLeast(Transport& t, std::size_t count, std::vector<std::string>& out) {
  // A Receive that returns true may have brought nothing, so the size is looked at again each time
  // round. One call may also bring several messages, so `out` can end up with more than `count`.
  while (out.size() < count) {
    if (!t.Receive(5s, out)) return false;
  }
  return true;
}

TEST(CdpWebSocketTransport, MessagesArriveWholeAndInOrderHoweverTheyAreFramed) {
  ScriptedServer server([](ServerStream& ws) {
    ws.text(true);
    ws.write(net::buffer(std::string("one")));
    // One message in three frames.
    ws.write_some(false, net::buffer(std::string("t")));
    // The first argument of write_some tells whether the frame ends its message: two frames with
    // false and one with true make the single message "two".
    ws.write_some(false, net::buffer(std::string("w")));
    ws.write_some(true, net::buffer(std::string("o")));
    // A burst with no pause between writes, so that messages can pile up before the client reads.
    // With "one" and "two" ahead of them the total is 502, and message i lands at index 2 + i.
    for (int i = 0; i < 500; ++i) ws.write(net::buffer("many " + std::to_string(i)));
    UntilClosed(ws);
  });
  auto transport = Open(server);
  ASSERT_TRUE(transport);
  std::vector<std::string> got;
  ASSERT_TRUE(ReceiveAtLeast(*transport, 502, got));
  ASSERT_EQ(got.size(), 502u);
  EXPECT_EQ(got[0], "one");
  EXPECT_EQ(got[1], "two");
  for (int i = 0; i < 500; ++i) EXPECT_EQ(got[2 + i], "many " + std::to_string(i));
}

TEST(CdpWebSocketTransport, LargeMessagesPassBothWays) {
  // A screenshot or a page of ten thousand rows; more than Beast takes by
  // default (16 MB).
  const std::string large(24u * 1024 * 1024, 'x');
  ScriptedServer server([&large](ServerStream& ws) {
    ws.text(true);
    const std::string got = ReadText(ws);
    // The large text goes back only if the client's message came in at full size, so the one check
    // at the end of the test covers both directions.
    ws.write(net::buffer(got.size() == large.size() ? large : std::string("wrong size")));
    UntilClosed(ws);
  });
  auto transport = Open(server);
  ASSERT_TRUE(transport);
  ASSERT_TRUE(transport->Send(large));
  std::vector<std::string> got;
  ASSERT_TRUE(ReceiveAtLeast(*transport, 1, got));
  // Compared inside EXPECT_TRUE so that a failure prints the size received and not 24 MB of text,
  // as EXPECT_EQ would.
  EXPECT_TRUE(got[0] == large) << "got " << got[0].size() << " bytes";
}

// One message over the limit, in one frame or in many, is dropped as it
// comes, its head kept; the connection goes on and the messages around it
// arrive.
TEST(CdpWebSocketTransport, MessageOverTheLimitIsSetAsideAndTheConnectionGoesOn) {
  constexpr std::size_t kLimit = 64 * 1024;
  // 18 bytes before the x's and 2 after make 1,048,596 bytes, about sixteen times the limit of
  // 65,536. Each half sent below is 524,298 bytes, so even a single frame of the split message is
  // over the limit.
  const std::string big = "{\"id\":9,\"result\":\"" + std::string(1024 * 1024, 'x') + "\"}";
  ScriptedServer server([&big](ServerStream& ws) {
    ReadText(ws);  // the client has set its limit
    ws.text(true);
    ws.write(net::buffer(std::string("before")));
    ws.write(net::buffer(big));
    const std::size_t half = big.size() / 2;
    ws.write_some(false, net::buffer(big.data(), half));
    ws.write_some(true, net::buffer(big.data() + half, big.size() - half));
    ws.write(net::buffer(std::string("after")));
    UntilClosed(ws);
  });
  auto transport = Open(server);
  ASSERT_TRUE(transport);
  transport->SetMessageLimit(kLimit);
  // Sent only after the limit is set. The server writes nothing until it has read this, so no
  // message can come in under the old limit.
  ASSERT_TRUE(transport->Send("go"));
  std::vector<std::string> got;
  ASSERT_TRUE(ReceiveAtLeast(*transport, 2, got));
  EXPECT_EQ(got, (std::vector<std::string>{"before", "after"}));
  // "after" was written last and messages keep their order, so by the time it has arrived both big
  // ones have been dropped and recorded. The list can be checked without waiting.
  const auto dropped = transport->TakeOversized();
  ASSERT_EQ(dropped.size(), 2u);
  for (const auto& d : dropped) {
    EXPECT_EQ(d.bytes, big.size());
    EXPECT_EQ(d.head, big.substr(0, OversizedMessage::kHeadBytes));
  }
  EXPECT_FALSE(transport->IsClosed());
  EXPECT_TRUE(transport->Send("still here"));
}

TEST(CdpWebSocketTransport, ReadFdWakesTheLoopWhenAMessageComes) {
  ScriptedServer server([](ServerStream& ws) {
    ReadText(ws);
    ws.write(net::buffer(std::string("answer")));
    UntilClosed(ws);
  });
  auto transport = Open(server);
  ASSERT_TRUE(transport);
  const int fd = transport->ReadFd();
  ASSERT_GE(fd, 0);
  std::vector<std::string> got;
  // True with nothing received: the result tells that the connection is open, not that a message
  // came.
  EXPECT_TRUE(transport->Receive(0ms, got));
  EXPECT_TRUE(got.empty());
  transport->Send("ask");
  // The wait is on the descriptor alone, with no Receive in between. The zero timeout on the next
  // Receive then shows that readiness meant a message could be had at once.
  EXPECT_TRUE(util::WaitReadable(fd, 5s));
  EXPECT_TRUE(transport->Receive(0ms, got));
  EXPECT_EQ(got, std::vector<std::string>{"answer"});
}

// One way for the server to end the connection. `end` runs on the server's thread, after two
// messages have been written.
struct Ending {
  const char* name;
  std::function<void(ServerStream&)> end;
  const char* reason;  // a part of CloseReason
};

// gtest finds this by argument-dependent lookup and prints the case's name in its messages, where
// it would otherwise dump the struct's bytes.
void PrintTo(const Ending& c, std::ostream* os) {
  *os << c.name;
}

class CdpWebSocketEnding : public ::testing::TestWithParam<Ending> {};

TEST_P(CdpWebSocketEnding, DeliversWhatCameFirstThenReportsTheEndOnce) {
  const Ending& c = GetParam();
  ScriptedServer server([&c](ServerStream& ws) {
    ws.write(net::buffer(std::string("first")));
    ws.write(net::buffer(std::string("second")));
    c.end(ws);
  });
  auto transport = Open(server);
  ASSERT_TRUE(transport);
  std::vector<std::string> got;
  // Asks for three messages where only two are sent, so the helper can stop only when Receive
  // reports the end. False is thus the wanted result, and `got` still holds what came before it.
  EXPECT_FALSE(ReceiveAtLeast(*transport, 3, got));
  EXPECT_EQ(got, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(transport->IsClosed());
  EXPECT_EQ(transport->ReadFd(), -1);
  const std::string reason = transport->CloseReason();
  EXPECT_NE(reason.find("the connection to " + server.address() + " was closed"), std::string::npos)
      << reason;
  EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  EXPECT_FALSE(transport->Send("after the end"));
  EXPECT_FALSE(transport->Receive(0ms, got));
}

INSTANTIATE_TEST_SUITE_P(
    Endings, CdpWebSocketEnding,
    ::testing::Values(
        Ending{"CloseFrame",
               [](ServerStream& ws) {
                 // Beast's close() sends the close frame with this code and text, then reads until
                 // the client's own close frame answers it.
                 ws.close({websocket::close_code::going_away, "browser shutting down"});
               },
               "browser shutting down"},
        Ending{"ConnectionDropped", [](ServerStream& ws) { beast::get_lowest_layer(ws).close(); },
               "went away"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CdpWebSocketTransport, OurCloseSaysGoodbyeOnceAndEndsSending) {
  // Written on the server's thread and read on this one. The inner block makes that sound: the
  // server's destructor joins the thread before the flag is looked at.
  bool sawGoodbye = false;
  {
    ScriptedServer server([&sawGoodbye](ServerStream& ws) {
      try {
        ReadText(ws);
      } catch (const beast::system_error& e) {
        // Beast gives error::closed only after a close frame has been received. A socket that is
        // merely dropped ends the read with another error and leaves the flag false.
        sawGoodbye = e.code() == websocket::error::closed;
      }
    });
    auto transport = Open(server);
    ASSERT_TRUE(transport);
    transport->Close();
    transport->Close();
    EXPECT_TRUE(transport->IsClosed());
    EXPECT_FALSE(transport->Send("late"));
    EXPECT_NE(transport->CloseReason().find("closed by us"), std::string::npos);
  }
  EXPECT_TRUE(sawGoodbye);
}

TEST(CdpWebSocketTransport, ACallOverItGetsItsReply) {
  // An event goes out ahead of the reply, so Call has to get past it to reach its answer, and must
  // keep it: HasQueuedEvents checks that at the end. The reply copies the command's id, by which
  // the call knows it.
  ScriptedServer server([](ServerStream& ws) {
    const Json command = Json::parse(ReadText(ws));
    ws.text(true);
    ws.write(
        net::buffer(Json{{"method", "Target.targetCreated"}, {"params", Json::object()}}.dump()));
    ws.write(net::buffer(
        Json{{"id", command["id"]}, {"result", {{"product", command["method"]}}}}.dump()));
    UntilClosed(ws);
  });
  auto transport = Open(server);
  ASSERT_TRUE(transport);
  Connection connection(std::move(transport));
  const CallResult version = connection.Call("Browser.getVersion");
  ASSERT_TRUE(version) << version.error().Describe();
  EXPECT_EQ(version.result().value("product", ""), "Browser.getVersion");
  EXPECT_TRUE(connection.HasQueuedEvents());
}

TEST(CdpWebSocketTransport, NothingListeningFailsNamingTheAddress) {
  std::string port;
  {
    // Binds a port only to learn a number the system had free. The acceptor closes at the end of
    // the block, so the Open below finds no listener there.
    net::io_context ioc;
    tcp::acceptor closed(ioc, {net::ip::make_address("127.0.0.1"), 0});
    port = std::to_string(closed.local_endpoint().port());
  }
  const Endpoint endpoint{Endpoint::Kind::WebSocket, "127.0.0.1", port, "/x"};
  const auto opened = WebSocketTransport::Open(endpoint, "ws://127.0.0.1:" + port + "/x", 5s);
  EXPECT_FALSE(opened.transport);
  EXPECT_NE(opened.error.find("ws://127.0.0.1:" + port + "/x"), std::string::npos) << opened.error;
}

}  // namespace
}  // namespace browser::cdp
