// SPDX-License-Identifier: GPL-3.0-or-later
// The Modbus TCP gateway: MBAP framing, absent and mute devices, malformed headers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/sim/SimTestUtil.h"

using namespace simtest;

namespace {

// Three devices of class 1 sit behind one TCP line "gw" at unit ids 1, 2 and 3. Unit 2 has the
// silent fault and unit 3 the bad_crc fault, so the suite has one device that answers, one that
// never answers and one whose answers carry a wrong CRC.
const char kScenario[] = R"({"lines": [{"kind": "tcp", "name": "gw", "devices": [
  {"name": "modern", "class": 1, "address": 1},
  {"name": "mute", "class": 1, "address": 2, "faults": {"silent": true}},
  {"name": "bad-crc", "class": 1, "address": 3, "faults": {"bad_crc": true}}]}]})";

// A connection of our own, for requests that TcpTransact cannot send.
class TConnection {
 public:
  // Connect failures are not asserted here. They are recorded in Connected, and callers check it
  // before sending.
  explicit TConnection(int port) {
    Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    Connected = ::connect(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~TConnection() { ::close(Fd); }
  // The whole frame must go out in one write call; a short write fails the test rather than being
  // retried.
  void Send(const Bytes& b) { ASSERT_EQ(::write(Fd, b.data(), b.size()), static_cast<ssize_t>(b.size())); }
  // Bytes until `want` arrived or nothing more comes; closed is set when the gateway hung up.
  Bytes Receive(size_t want, int waitMs = 3000) {
    // Each poll waits up to waitMs afresh, so bytes that trickle in can stretch the total wait
    // beyond waitMs. A read of 0 (peer hung up) or an error sets Closed and ends the loop.
    Bytes out;
    pollfd p{Fd, POLLIN, 0};
    while (out.size() < want && ::poll(&p, 1, waitMs) > 0) {
      uint8_t buffer[512];
      const ssize_t n = ::read(Fd, buffer, sizeof buffer);
      if (n <= 0) {
        Closed = true;
        break;
      }
      out.insert(out.end(), buffer, buffer + n);
    }
    return out;
  }
  bool Connected = false, Closed = false;

 private:
  int Fd = -1;
};

// Builds the MBAP header: transaction id, protocol id, length, then the unit id. The length counts
// the unit byte plus the PDU, so {0x2B, 0x0E} gives length 3. A nonzero protocol builds a
// deliberately malformed header.
Bytes Mbap(uint16_t tid, uint8_t unit, const Bytes& pdu, uint16_t protocol = 0) {
  Bytes f = {uint8_t(tid >> 8), uint8_t(tid), uint8_t(protocol >> 8), uint8_t(protocol),
             uint8_t((pdu.size() + 1) >> 8), uint8_t(pdu.size() + 1), unit};
  f.insert(f.end(), pdu.begin(), pdu.end());
  return f;
}

class TcpGateway : public TSimSuite<kScenario> {};

// The answer has 7 header bytes, then function 3 and byte count 4, then two registers, 13 bytes in
// all. The header's length is 7 (unit, function, count, 4 data bytes), and the transaction id
// 0xBEEF must come back unchanged.
TEST_F(TcpGateway, AnswersWithTheRequestsTransactionId) {
  TConnection c(Sim->Port("gw"));
  ASSERT_TRUE(c.Connected);
  c.Send(Mbap(0xBEEF, 1, ReadPdu(3, 0x5000, 2)));
  const Bytes answer = c.Receive(13);
  ASSERT_EQ(answer.size(), 13u);
  EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 9), (Bytes{0xBE, 0xEF, 0, 0, 0, 7, 1, 3, 4}));
  EXPECT_EQ(answer[9], 0x43) << "Connection 3n-3E";
}

struct TAbsentCase {
  const char* Name;
  uint8_t Unit;
};
void PrintTo(const TAbsentCase& c, std::ostream* os) { *os << c.Name; }

class GatewayTarget : public TcpGateway, public testing::WithParamInterface<TAbsentCase> {};

// Every case gets the same reply: TcpTransact's transaction id 0x1234, length 3, function 4 with
// bit 0x80 set, and exception code 0x0B. This holds whether no device has the id, the device is
// silent, its CRC is bad, or the unit is 0.
TEST_P(GatewayTarget, NotAnsweringGivesException11) {
  EXPECT_EQ(TcpTransact(Sim->Port("gw"), GetParam().Unit, ReadPdu(4, 0x5000, 2)),
            (Bytes{0x12, 0x34, 0, 0, 0, 3, GetParam().Unit, 0x84, 0x0B}));
}

INSTANTIATE_TEST_SUITE_P(Units, GatewayTarget,
                         testing::Values(TAbsentCase{"NoDevice", 9}, TAbsentCase{"MuteDevice", 2},
                                         TAbsentCase{"DeviceWithBadCrc", 3}, TAbsentCase{"UnitZero", 0}),
                         [](const auto& test) { return std::string(test.param.Name); });

// The first send carries only transaction and protocol ids, so the gateway must not answer within
// 100 ms. Next comes the rest of the first request plus the whole second request in one write. The
// first answer is 11 bytes (7 + function + count + one register) with tid low byte 1. The second
// is function 0x2B turned into exception 0xAB, code 1.
TEST_F(TcpGateway, SplitAndPipelinedRequestsAreServedInOrder) {
  TConnection c(Sim->Port("gw"));
  const Bytes first = Mbap(1, 1, ReadPdu(3, 0x5000, 1)), second = Mbap(2, 1, {0x2B, 0x0E});
  c.Send(Bytes(first.begin(), first.begin() + 4));
  EXPECT_TRUE(c.Receive(1, 100).empty()) << "half a header: the gateway waits";
  Bytes rest(first.begin() + 4, first.end());
  rest.insert(rest.end(), second.begin(), second.end());
  c.Send(rest);
  const Bytes answers = c.Receive(11 + 9);
  ASSERT_EQ(answers.size(), 20u);
  EXPECT_EQ(answers[1], 1);
  EXPECT_EQ(Bytes(answers.begin() + 11, answers.end()), (Bytes{0, 2, 0, 0, 0, 3, 1, 0xAB, 0x01}));
}

struct THeaderCase {
  const char* Name;
  Bytes Frame;
};
void PrintTo(const THeaderCase& c, std::ostream* os) { *os << c.Name; }

class MalformedHeader : public TcpGateway, public testing::WithParamInterface<THeaderCase> {};

// The inner block closes our socket before the follow-up request, which proves a fresh connection
// is still served with a full 11-byte answer.
TEST_P(MalformedHeader, ClosesTheConnectionAndServesTheNext) {
  {
    TConnection c(Sim->Port("gw"));
    c.Send(GetParam().Frame);
    EXPECT_TRUE(c.Receive(1).empty());
    EXPECT_TRUE(c.Closed);
  }
  EXPECT_EQ(TcpTransact(Sim->Port("gw"), 1, ReadPdu(3, 0x5000, 1)).size(), 11u);
}

// Protocol 7 instead of 0, a length field of 0x012C (300) with far fewer bytes sent, and a length
// of 1 that covers the unit byte but no function.
INSTANTIATE_TEST_SUITE_P(
    Headers, MalformedHeader,
    testing::Values(THeaderCase{"ProtocolNotModbus", Mbap(1, 1, ReadPdu(3, 0x5000, 1), 7)},
                    THeaderCase{"LengthTooLarge", {0, 1, 0, 0, 0x01, 0x2C, 1, 3, 0, 0, 0, 1}},
                    THeaderCase{"LengthTooSmall", {0, 1, 0, 0, 0, 1, 1, 3, 0, 0, 0, 1}}),
    [](const auto& test) { return std::string(test.param.Name); });

// This test starts its own process with --silent. Here absent unit 9 and silent unit 2 give no
// bytes within 400 ms instead of exception 0x0B, while unit 1 still answers in full.
TEST(TcpGatewaySilentMode, LeavesAbsentUnitsUnanswered) {
  TSimProcess sim(kScenario, {"--silent", "--port", "0"});
  EXPECT_TRUE(TcpTransact(sim.Port("gw"), 9, ReadPdu(3, 0x5000, 1), 400).empty());
  EXPECT_TRUE(TcpTransact(sim.Port("gw"), 2, ReadPdu(3, 0x5000, 1), 400).empty());
  EXPECT_EQ(TcpTransact(sim.Port("gw"), 1, ReadPdu(3, 0x5000, 1)).size(), 11u);
}

}  // namespace
