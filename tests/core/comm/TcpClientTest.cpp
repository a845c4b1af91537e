// SPDX-License-Identifier: GPL-3.0-or-later
// Our TCP client against a libmodbus TCP server and scripted gateways on loopback.
#include <gtest/gtest.h>

#include "core/comm/ModbusTcpClient.h"
#include "tests/core/comm/CommTestSupport.h"

namespace {

// Loopback parameters for a test server's port. The read timeout defaults to 2000 ms; tests pass
// 500 to keep an unanswered read short and 0 to check that the client does not wait.
TModbusClientParams TcpChannel(int port, int readTimeout = 2000) {
  TModbusClientParams p;
  p.Kind = ckModbusTcp;
  p.Host = "127.0.0.1";
  p.Port = port;
  p.ReadTimeout = readTimeout;
  return p;
}

// Answers a read of one register with 'value', echoing the request's header unless told otherwise.
TBytes RegisterAnswer(const TBytes& request, uint16_t value, uint8_t unit) {
  // The transaction id is copied from request bytes 0 and 1, but the unit id comes from the
  // argument, so a test can answer as another unit. The length field is 5, counting unit, function
  // code, byte count and two data bytes. For value 0x4242 and unit 1 this gives xx xx 00 00 00 05
  // 01 03 02 42 42.
  return {request[0], request[1], 0, 0, 0, 5, unit, 0x03, 0x02, static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value)};
}

}  // namespace

TEST(TcpClient, ReadsAndWritesAgainstLibmodbus) {
  TLibmodbusTcpServer server;
  TModbusTcpClient client(TcpChannel(server.Port()));
  ASSERT_TRUE(client.Open());
  ExerciseReadsAndWrites(client, 1, server.Map());
  uint16_t words[2];
  // Two registers from address 199 are expected to draw exception 2 from the server. The client
  // reports this as mrException plus the exception code.
  EXPECT_EQ(client.ReadRegisters(1, 3, 199, 2, words), mrException + 2);
}

TEST(TcpClient, ClosedGatewayConnection) {
  TLibmodbusTcpServer server;
  TModbusTcpClient client(TcpChannel(server.Port()));
  ASSERT_TRUE(client.Open());
  uint16_t word;
  EXPECT_EQ(client.ReadRegisters(1, 3, 0, 1, &word), mrOk);
  server.Shutdown();
  // Waits at most 500 × 10 ms = 5 s for the client to notice that the server closed the
  // connection, and stops as soon as IsOpen turns false.
  for (int i = 0; i < 500 && client.IsOpen(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(client.IsOpen());
  EXPECT_EQ(client.ReadRegisters(1, 3, 0, 1, &word), mrNotOpen);
  EXPECT_FALSE(client.Open()) << "nobody listens any more";
}

TEST(TcpClient, FramesAndTransactionIdentifiers) {
  std::mutex m;
  std::vector<TBytes> requests;
  // Requests are pushed and later read back under the same mutex, because the script may run on
  // another thread than the test.
  TScriptedTcpPeer peer([&](const TBytes& r) {
    std::lock_guard lock(m);
    requests.push_back(r);
    return TScriptedTcpPeer::TReply{RegisterAnswer(r, 0x4242, 1)};
  });
  TLogCapture log;
  TModbusTcpClient client(TcpChannel(peer.Port()));
  ASSERT_TRUE(client.Open());
  uint16_t word = 0;
  EXPECT_EQ(client.ReadRegisters(1, 3, 0x10, 1, &word), mrOk);
  EXPECT_EQ(word, 0x4242);
  EXPECT_EQ(client.ReadRegisters(1, 3, 0x10, 1, &word), mrOk);
  // With the id set to 65535, the next request carries FF FF and the one after it wraps to 00 00.
  client.TransactionId = 65535;
  EXPECT_EQ(client.ReadRegisters(1, 3, 0x10, 1, &word), mrOk);
  EXPECT_EQ(client.ReadRegisters(1, 3, 0x10, 1, &word), mrOk);
  std::lock_guard lock(m);
  ASSERT_EQ(requests.size(), 4u);
  // The length field 6 counts unit, function code, two bytes of start address and two of quantity.
  EXPECT_EQ(requests[0], (TBytes{0x00, 0x00, 0, 0, 0, 6, 1, 0x03, 0x00, 0x10, 0x00, 0x01}));
  // The low byte of the transaction id went from 0 to 1, so the id counts up by one per request.
  EXPECT_EQ(requests[1][1], 1);
  EXPECT_EQ((TBytes{requests[2][0], requests[2][1]}), (TBytes{0xFF, 0xFF}));
  EXPECT_EQ((TBytes{requests[3][0], requests[3][1]}), (TBytes{0x00, 0x00})) << "wraps after 65535";
  auto lines = log.Lines();
  // Each transaction logs four lines: a description, the bytes sent, the bytes received, and the
  // result, which is 0x0000 here for a successful read.
  EXPECT_EQ(lines[0], "- Read holding registers (unit id: 1, start address: 0x0010, quantity: 1)");
  EXPECT_EQ(lines[1], "   -> 00 00 00 00 00 06 01 03 00 10 00 01");
  EXPECT_EQ(lines[2], "   <- 00 00 00 00 00 05 01 03 02 42 42");
  EXPECT_EQ(lines[3], "  Result: 0x0000");
}

// One scripted gateway behaviour: a name for failure messages, the reply script, the expected
// result of one read and the client's read timeout.
struct TGatewayCase {
  const char* name;
  std::function<TScriptedTcpPeer::TReply(const TBytes&)> script;
  int32_t result;
  int readTimeout = 5000;  // ms; wide, so that an answer of a loaded machine still counts
};

TEST(TcpClient, GatewayAnswers) {
  // The unit id of an answer is not checked, a transaction id mismatch is reported as mrCrcError,
  // and an exception reply sets bit 0x80 on function code 3 with code 0x0B.
  const TGatewayCase cases[] = {
      {"answer from another unit is accepted", [](const TBytes& r) { return TScriptedTcpPeer::TReply{RegisterAnswer(r, 7, 99)}; },
       mrOk},
      {"transaction id differs",
       [](const TBytes& r) {
         TBytes a = RegisterAnswer(r, 7, 1);
         // XOR with 0x55 always changes the low id byte, e.g. 0x00 becomes 0x55.
         a[1] ^= 0x55;
         return TScriptedTcpPeer::TReply{a};
       },
       mrCrcError},
      {"exception", [](const TBytes& r) { return TScriptedTcpPeer::TReply{{r[0], r[1], 0, 0, 0, 3, 1, 0x83, 0x0B}}; },
       mrException + 0x0B},
      {"only the header arrives in time",
       [](const TBytes& r) {
         TBytes a = RegisterAnswer(r, 7, 1);
         // Keeps only the 7-byte header, so the length field promises 5 bytes that never come.
         a.resize(7);
         return TScriptedTcpPeer::TReply{a};
       },
       mrTcpTruncated},
      {"no answer", [](const TBytes&) { return TScriptedTcpPeer::TReply{}; }, mrWriteFailed, 500},
      {"gateway hangs up", [](const TBytes&) { return TScriptedTcpPeer::TReply{{}, true}; }, mrNoAnswer},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh peer and client, so a connection broken by one case cannot affect the
    // next.
    TScriptedTcpPeer peer(c.script);
    TModbusTcpClient client(TcpChannel(peer.Port(), c.readTimeout));
    ASSERT_TRUE(client.Open()) << c.name;
    uint16_t word = 0;
    EXPECT_EQ(client.ReadRegisters(1, 3, 0, 1, &word), c.result) << c.name;
  }
}

TEST(TcpClient, ZeroReadTimeoutDoesNotWait) {
  // The reply is scripted with a third value of 200. With a read timeout of 0, the read is
  // expected to give mrNoAnswer rather than wait for it.
  TScriptedTcpPeer peer([](const TBytes& r) { return TScriptedTcpPeer::TReply{RegisterAnswer(r, 7, 1), false, 200}; });
  TModbusTcpClient client(TcpChannel(peer.Port(), 0));
  // A read timeout of 0 leaves the connect timeout at 3000.
  EXPECT_EQ(client.ConnectTimeout, 3000);
  ASSERT_TRUE(client.Open());
  uint16_t word;
  EXPECT_EQ(client.ReadRegisters(1, 3, 0, 1, &word), mrNoAnswer);
}

TEST(TcpClient, NothingListening) {
  int port;
  {
    // The peer takes a port and frees it on leaving the block, so the client connects to a port
    // nobody listens on.
    TScriptedTcpPeer peer(nullptr);
    port = peer.Port();
  }
  TModbusTcpClient client(TcpChannel(port));
  EXPECT_FALSE(client.Open());
  EXPECT_FALSE(client.IsOpen());
  uint16_t word;
  EXPECT_EQ(client.ReadRegisters(1, 3, 0, 1, &word), mrNotOpen);
}
