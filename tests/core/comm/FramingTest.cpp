// SPDX-License-Identifier: GPL-3.0-or-later
// Pure framing, parsing and formatting rules of the transports, without any line.
#include <gtest/gtest.h>

#include "core/comm/ModbusClient.h"
#include "core/comm/ModbusMBusClient.h"
#include "core/comm/ModbusRtuClient.h"
#include "core/comm/ModbusTcpClient.h"
#include "core/platform/SerialPort.h"
#include "tests/core/comm/CommTestSupport.h"

TEST(RtuFraming, CrcOfKnownFrames) {
  // Read 10 holding registers of unit 1 from 0: the well-known frame 01 03 00 00 00 0A C5 CD.
  const uint8_t request[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A};
  // The CRC comes back as a number whose low byte is sent first: the bytes C5 CD on the line read
  // as 0xCDC5.
  EXPECT_EQ(ModbusCrc16(request, sizeof request), 0xCDC5);
  // RtuFrame puts the unit in front of the PDU and appends the CRC low byte first, here 76 87.
  TBytes frame = RtuFrame(0x11, {0x03, 0x00, 0x6B, 0x00, 0x03});
  EXPECT_EQ(frame, (TBytes{0x11, 0x03, 0x00, 0x6B, 0x00, 0x03, 0x76, 0x87}));
  // A CRC-16/Modbus taken over a frame that includes its own CRC is 0, which is a quick check that
  // the appended bytes are right.
  EXPECT_EQ(ModbusCrc16(frame.data(), frame.size()), 0);
}

TEST(RtuFraming, SilenceIsThreeAndAHalfCharactersAtLeastTwoMs) {
  const std::pair<int, int> cases[] = {{300, 128}, {1200, 32}, {2400, 16}, {4800, 8},
                                       {9600, 4},  {19200, 2}, {38400, 2}, {115200, 2}};
  // The table matches 3.5 characters of 11 bits (38.5 bit times) rounded down. At 9600 baud that
  // is 4.01 ms, so 4; at 300 baud it is 128.3 ms, so 128. From 19200 baud up the 2 ms floor
  // applies.
  for (auto [baud, ms] : cases) EXPECT_EQ(RtuSilenceMs(baud), ms) << baud;
}

// One case of ParseRtuAnswer. capacity is the PDU buffer size given to the parser; pduLength is
// checked only for mrOk and exception results.
struct TRtuAnswerCase {
  const char* name;
  TBytes frame;
  size_t capacity;
  int32_t result;
  size_t pduLength;
};

TEST(RtuFraming, AnswerChecks) {
  TBytes good = RtuFrame(7, {0x03, 0x02, 0x12, 0x34});
  TBytes badCrc = good;
  // Flipping a bit of the last byte (the CRC's high byte) spoils the CRC without changing the
  // frame's length.
  badCrc.back() ^= 0x01;
  // 300 bytes is longer than any RTU frame, so the answer is refused as too long even though the
  // 400-byte buffer could hold it.
  TBytes huge(300, 0xAA);
  // The parser expects unit 7 and function 0x03. The expected results show that any other function
  // code, even one without the 0x80 bit or 0xFF, counts as an exception with no code, while 0x83
  // 02 gives mrException + 2.
  const TRtuAnswerCase cases[] = {
      {"good", good, 10, mrOk, 4},
      {"nothing", {}, 10, mrNoAnswer, 0},
      {"four bytes", TBytes(good.begin(), good.begin() + 4), 10, mrNoAnswer, 0},
      {"crc", badCrc, 10, mrCrcError, 0},
      {"other unit", RtuFrame(5, {0x03, 0x02, 0x12, 0x34}), 10, mrOtherUnit, 0},
      {"too long for the buffer", good, 3, mrAnswerTooLong, 0},
      {"longer than a frame", huge, 400, mrAnswerTooLong, 0},
      {"exception 2", RtuFrame(7, {0x83, 0x02}), 10, mrException + 2, 2},
      {"other function", RtuFrame(7, {0x04, 0x02, 0x12, 0x34}), 10, mrException, 4},
      {"garbage with right crc", RtuFrame(7, {0xFF, 0x00}), 10, mrException, 2},
  };
  for (const auto& c : cases) {
    uint8_t pdu[400];
    size_t length = 0;
    EXPECT_EQ(ParseRtuAnswer(c.frame.data(), c.frame.size(), 7, 0x03, pdu, c.capacity, length), c.result) << c.name;
    // Results whose value shifted right by 8 is 3 are the exception family, mrException plus the
    // code in the low byte; only those and mrOk define the PDU length.
    if (c.result == mrOk || (c.result >> 8) == 3) {
      EXPECT_EQ(length, c.pduLength) << c.name;
    }
  }
}

TEST(RtuFraming, CountPositionTotalIsCappedAtOneFrame) {
  const uint8_t versions[] = {1, 0x68, 0x05, 6};
  // The count 6 sits at the fourth byte, so the 4 bytes up to it, 12 data bytes (6 times 2) and
  // the 2-byte CRC give 18. A count of 0xFF would go past a frame, so the total is capped at
  // kRtuMaxFrame.
  EXPECT_EQ(RtuTotalFromCount(versions, 4, 2), 4u + 12 + 2);
  const uint8_t huge[] = {1, 0x68, 0x05, 0xFF};
  EXPECT_EQ(RtuTotalFromCount(huge, 4, 2), kRtuMaxFrame);
}

TEST(RequestBuilders, ResponseChecks) {
  const uint8_t bits[] = {0x01, 0x02, 0xFF, 0x03};
  EXPECT_EQ(CheckReadBitsAnswer(bits, 4, 10), mrOk);  // 10 coils: fc, count 2, two bytes
  // Ten coils need two data bytes, four bytes in all, so three bytes are too short.
  EXPECT_EQ(CheckReadBitsAnswer(bits, 3, 10), mrReplyLength);
  const uint8_t bitsBadCount[] = {0x01, 0x03, 0xFF, 0x03};
  // The byte count 3 disagrees with the two bytes that 10 coils need: the length is right but the
  // content is wrong.
  EXPECT_EQ(CheckReadBitsAnswer(bitsBadCount, 4, 10), mrReplyContent);

  const uint8_t regs[] = {0x03, 0x04, 0, 1, 0, 2};
  EXPECT_EQ(CheckReadRegistersAnswer(regs, 6, 2), mrOk);
  // Three registers need a byte count of 6 and 8 bytes, but only 6 arrived.
  EXPECT_EQ(CheckReadRegistersAnswer(regs, 6, 3), mrReplyLength);
  const uint8_t regsBadCount[] = {0x03, 0x06, 0, 1, 0, 2};
  EXPECT_EQ(CheckReadRegistersAnswer(regsBadCount, 6, 2), mrReplyContent);

  // The answer to a write of several registers (0x10) must echo the request's function, start
  // address and count, its first five bytes. A start of 0x21 instead of 0x20 is a content error.
  const uint8_t request[] = {0x10, 0x00, 0x20, 0x00, 0x02, 0x04, 1, 2, 3, 4};
  const uint8_t echo[] = {0x10, 0x00, 0x20, 0x00, 0x02};
  const uint8_t wrongEcho[] = {0x10, 0x00, 0x21, 0x00, 0x02};
  EXPECT_EQ(CheckWriteAnswer(echo, 5, request), mrOk);
  EXPECT_EQ(CheckWriteAnswer(echo, 4, request), mrReplyLength);
  EXPECT_EQ(CheckWriteAnswer(wrongEcho, 5, request), mrReplyContent);
}

TEST(RequestBuilders, VendorAnswerParsing) {
  uint32_t id = 0;
  // The fourth byte is the marker the parser checks, and the code follows big-endian: 12 34 56 78
  // gives 0x12345678.
  const uint8_t idAnswer[] = {0x68, 0x02, 0x02, 0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(ParseIdCodeAnswer(idAnswer, 7, id), mrOk);
  EXPECT_EQ(id, 0x12345678u);
  EXPECT_EQ(ParseIdCodeAnswer(idAnswer, 3, id), mrReplyLength);  // marker without the code
  const uint8_t idWrongMarker[] = {0x68, 0x02, 0x01, 0, 0, 0, 0};
  // The marker 0x01 where 0x02 is expected makes the answer's content wrong, even though it is
  // long enough.
  EXPECT_EQ(ParseIdCodeAnswer(idWrongMarker, 7, id), mrReplyContent);

  uint16_t object = 0;
  // The object code is the two bytes after 68 03 01, big-endian, so 0A 0B gives 0x0A0B; four bytes
  // cut off its second byte.
  const uint8_t objectAnswer[] = {0x68, 0x03, 0x01, 0x0A, 0x0B};
  EXPECT_EQ(ParseObjectCodeAnswer(objectAnswer, 5, object), mrOk);
  EXPECT_EQ(object, 0x0A0B);
  EXPECT_EQ(ParseObjectCodeAnswer(objectAnswer, 4, object), mrReplyLength);

  // The count 6 is in words, so there are 3 entries of 4 bytes, each big-endian: 00 01 02 05 gives
  // 0x00010205. count goes in as the room in versions and comes out as the number stored.
  const uint8_t versionsAnswer[] = {0x68, 0x05, 6, 0, 1, 2, 3, 0, 1, 2, 4, 0, 1, 2, 5};
  uint32_t versions[8] = {};
  size_t count = 8;
  EXPECT_EQ(ParseVersionsAnswer(versionsAnswer, sizeof versionsAnswer, versions, count), mrOk);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(versions[2], 0x00010205u);
  // With room for two entries, only two are stored and the answer still counts as good.
  count = 2;
  EXPECT_EQ(ParseVersionsAnswer(versionsAnswer, sizeof versionsAnswer, versions, count), mrOk);
  EXPECT_EQ(count, 2u);
  // The count 4 announces 2 entries, but 12 data bytes follow; a count that disagrees with the
  // length is a content error.
  const uint8_t versionsBadCount[] = {0x68, 0x05, 4, 0, 1, 2, 3, 0, 1, 2, 4, 0, 1, 2, 5};
  EXPECT_EQ(ParseVersionsAnswer(versionsBadCount, 15, versions, count), mrReplyContent);
  const uint8_t versionsShort[] = {0x68, 0x05, 12, 0, 1, 2, 3, 0, 1, 2, 4, 0, 1, 2, 5};  // says 6 entries, has 3
  EXPECT_EQ(ParseVersionsAnswer(versionsShort, 15, versions, count), mrReplyLength);

  // n = 5 words: 8 name bytes (right-aligned) and the suffix "NX".
  const uint8_t nameAnswer[] = {0x68, 0x06, 5, 0, 0, 0, 'T', 'A', 'R', 'N', '4', 'N', 'X'};
  // The name is appended to the text already there, not put in its place: the suffix, a dash, then
  // the name without its leading zeros.
  std::string text = "x:";
  EXPECT_EQ(ParseProductNameAnswer(nameAnswer, sizeof nameAnswer, text), mrOk);
  EXPECT_EQ(text, "x:NX-TARN4");
  // One word cannot hold the 8 name bytes and the suffix.
  const uint8_t nameTooShort[] = {0x68, 0x06, 1, 'A', 'B'};
  EXPECT_EQ(ParseProductNameAnswer(nameTooShort, 5, text), mrReplyContent);
  // Twelve bytes stop one short of the 5 words the answer announces.
  EXPECT_EQ(ParseProductNameAnswer(nameAnswer, 12, text), mrReplyLength);
}

TEST(Channel, Descriptions) {
  // SerialChannel takes the kind, port, baud rate, parity and time-out. Parity 2, 1 and 0 are
  // shown as e, o and n, and a time-out of 0 is left out of the description, as in the M-Bus line
  // below.
  TModbusClientParams rtu = SerialChannel(ckModbusRtu, "ttyUSB0", 9600, 2, 500);
  EXPECT_EQ(DescribeChannel(rtu), "Modbus RTU: ttyUSB0,9600,e,8,1,500");
  TModbusClientParams tcp;
  tcp.Kind = ckModbusTcp;
  tcp.Host = "10.0.0.7";
  tcp.Port = 502;
  tcp.ReadTimeout = 1500;
  EXPECT_EQ(DescribeChannel(tcp), "Modbus TCP: 10.0.0.7:502,1500");
  TModbusClientParams mbus = SerialChannel(ckMBus, "ttyS1", 2400, 1, 0);
  EXPECT_EQ(DescribeChannel(mbus), "Modbus RTU over M-Bus: ttyS1,2400,o,8,1");
  TModbusClientParams bac = SerialChannel(ckBacnet, "ttyS2", 38400, 0, 300);
  EXPECT_EQ(DescribeChannel(bac), "Modbus RTU over BACnet: ttyS2,38400,n,8,1,300");
  TModbusClientParams other;
  // A kind outside the known ones gets an empty description and no client.
  other.Kind = static_cast<TChannelKind>(9);
  EXPECT_EQ(DescribeChannel(other), "");
  EXPECT_EQ(CreateClient(other), nullptr);
  // Kinds 0 to 3 each get a client, and none is open before Open is called.
  for (int kind = 0; kind <= 3; ++kind) {
    TModbusClientParams p;
    p.Kind = static_cast<TChannelKind>(kind);
    auto client = CreateClient(p);
    ASSERT_NE(client, nullptr);
    EXPECT_FALSE(client->IsOpen());
  }
}

TEST(TcpFraming, ConnectTimeout) {
  // The expected values fit twice the read time-out with a floor of 3000 ms: 1500 gives 3000, 2000
  // gives 4000, and 0 gives 3000.
  EXPECT_EQ(TcpConnectTimeoutMs(1500), 3000);
  EXPECT_EQ(TcpConnectTimeoutMs(2000), 4000);
  EXPECT_EQ(TcpConnectTimeoutMs(0), 3000);
}

struct TTcpAnswerCase {
  const char* name;
  TBytes answer;
  size_t capacity;
  int32_t result;
  size_t pduLength;
};

// MBAP header: transaction id, protocol id and length, 2 bytes each, then the unit; the length
// counts the unit and the PDU, so 5 is 1 plus 4. The 5 passed below is the expected transaction
// id: 00 05 passes, 00 06 fails.
TEST(TcpFraming, AnswerChecks) {
  // A length that promises more than arrived is truncation, even for 0xFFFF. Bytes after the
  // announced length are dropped, and a length of 1 (the unit alone) counts as no answer.
  const TTcpAnswerCase cases[] = {
      {"good", {0x00, 0x05, 0, 0, 0, 5, 1, 0x03, 0x02, 0x12, 0x34}, 10, mrOk, 4},
      {"six bytes", {0x00, 0x05, 0, 0, 0, 5}, 10, mrNoAnswer, 0},
      {"transaction id", {0x00, 0x06, 0, 0, 0, 5, 1, 0x03, 0x02, 0x12, 0x34}, 10, mrCrcError, 0},
      {"protocol id", {0x00, 0x05, 0, 1, 0, 5, 1, 0x03, 0x02, 0x12, 0x34}, 10, mrMalformed, 0},
      {"only the header arrived", {0x00, 0x05, 0, 0, 0, 5, 1}, 10, mrTcpTruncated, 0},
      {"too long for the buffer", {0x00, 0x05, 0, 0, 0, 5, 1, 0x03, 0x02, 0x12, 0x34}, 3, mrTcpTooLong, 0},
      {"exception of 9 bytes", {0x00, 0x05, 0, 0, 0, 3, 1, 0x83, 0x02}, 10, mrException + 2, 2},
      {"exception without its code", {0x00, 0x05, 0, 0, 0, 2, 1, 0x83}, 10, mrException, 1},
      {"no function code", {0x00, 0x05, 0, 0, 0, 1, 1}, 10, mrNoAnswer, 0},
      {"trailing bytes ignored", {0x00, 0x05, 0, 0, 0, 3, 1, 0x03, 0x00, 0xEE, 0xEE}, 10, mrOk, 2},
      {"length field huge", {0x00, 0x05, 0, 0, 0xFF, 0xFF, 1, 0x03}, 10, mrTcpTruncated, 0},
  };
  for (const auto& c : cases) {
    uint8_t pdu[300];
    size_t length = 0;
    EXPECT_EQ(ParseTcpAnswer(c.answer.data(), c.answer.size(), 5, 0x03, pdu, c.capacity, length), c.result)
        << c.name;
    if (c.result == mrOk || (c.result >> 8) == 3) {
      EXPECT_EQ(length, c.pduLength) << c.name;
    }
  }
}

TEST(MBusFraming, WindowsAndPhaseTimeouts) {
  // Only the returned values are pinned here. Byte counts above 261 give the same follow-up time
  // as 261, so that is the cap.
  EXPECT_EQ(MBusAnswerWindowMs(2400), 221);
  EXPECT_EQ(MBusAnswerWindowMs(300), 1425);
  EXPECT_EQ(MBusModbusPhaseTimeoutMs(2400), 1000);
  EXPECT_EQ(MBusModbusPhaseTimeoutMs(300), 3666);
  EXPECT_EQ(MBusFollowUpMs(2400, 3), 17);
  EXPECT_EQ(MBusFollowUpMs(2400, 1000), MBusFollowUpMs(2400, 261));
}

TEST(MBusFraming, QuietAndLatestAnswerTimesOfACollectingRead) {
  // 11 characters of 11 bits at the line's rate, rounded up, plus 20 ms for a USB adapter's latency.
  const std::pair<int, int> cases[] = {{300, 404 + 20}, {2400, 51 + 20}, {9600, 13 + 20}, {38400, 4 + 20}};
  for (auto [baud, ms] : cases) EXPECT_EQ(MBusQuietMs(baud), ms) << baud;
  // The quiet time must be shorter than the answer window, or silence could never end a collecting
  // read before the window closes.
  EXPECT_LT(MBusQuietMs(2400), MBusAnswerWindowMs(2400));
  // 341 bit times (the latest start of an answer and its first character), 50 ms, 20 ms; at most the window,
  // which from 4800 baud on is the shorter.
  const std::pair<int, int> latest[] = {
      {300, 1137 + 70}, {2400, 143 + 70}, {4800, MBusAnswerWindowMs(4800)}, {9600, MBusAnswerWindowMs(9600)}};
  // At 2400 baud, 341 bit times is 142.1 ms, rounded up to 143, plus 70 gives 213, below the
  // window of 221. At 4800 baud, 72 + 70 = 142 is more than the window of 135, so the window
  // applies.
  for (auto [baud, ms] : latest) EXPECT_EQ(MBusLatestAnswerMs(baud), ms) << baud;
  EXPECT_EQ(MBusAnswerWindowMs(4800), 135);
}

TEST(MBusFraming, BaudRateCommandAndManufacturer) {
  const std::pair<int, uint8_t> cases[] = {{300, 0xB8}, {600, 0xB9},  {1200, 0xBA}, {2400, 0xBB}, {4800, 0xBC},
                                           {9600, 0xBD}, {19200, 0xBE}, {38400, 0xBF}, {1000, 0},   {57600, 0}};
  // The eight standard rates map onto the CIs 0xB8 to 0xBF in order; any other rate gives 0.
  for (auto [baud, ci] : cases) EXPECT_EQ(MBusBaudRateCi(baud), ci) << baud;
  // The manufacturer field holds three 5-bit letters, each value plus 64. 0x0443 splits into 1, 2,
  // 3, giving "ABC"; 0x5A4B splits into 22, 18, 11, giving "VRK".
  EXPECT_EQ(MBusManufacturer(0x0443), "ABC");
  EXPECT_EQ(MBusManufacturer(0x5A4B), "VRK");
}

// out is what the parser must leave in its output buffer: the user data of a long frame, or the
// raw bytes of an answer it did not accept as one.
struct TMBusAnswerCase {
  const char* name;
  TBytes answer;
  size_t capacity;
  int32_t result;
  TBytes out;
};

TEST(MBusFraming, AnswerChecks) {
  // Long frame 68 05 05 68 | 08 01 72 AA BB | cs 16
  TBytes longFrame{0x68, 0x05, 0x05, 0x68, 0x08, 0x01, 0x72, 0xAA, 0xBB, 0x00, 0x16};
  // The checksum is the sum, modulo 256, of the bytes between the second 0x68 and the checksum
  // itself.
  longFrame[9] = static_cast<uint8_t>(0x08 + 0x01 + 0x72 + 0xAA + 0xBB);
  TBytes badSum = longFrame;
  badSum[9] ^= 1;
  TBytes badStop = longFrame;
  badStop[10] = 0x17;
  TBytes badLength = longFrame;
  // Both length bytes say 6 while the frame carries 5 bytes, so they disagree with the frame's
  // size.
  badLength[1] = badLength[2] = 0x06;
  // With a capacity of 1, two E5 bytes give a CRC error with only the first byte copied. Four
  // bytes that merely start like a long frame are also a CRC error, copied as they are.
  const TMBusAnswerCase cases[] = {
      {"nothing", {}, 1, mrNoAnswer, {}},
      {"acknowledgement", {0xE5}, 1, mrOk, {0xE5}},
      {"two acknowledgements", {0xE5, 0xE5}, 1, mrCrcError, {0xE5}},
      {"one other byte", {0x10}, 1, mrCrcError, {0x10}},
      {"long frame", longFrame, 10, mrOk, {0x08, 0x01, 0x72, 0xAA, 0xBB}},
      {"long frame, no room", longFrame, 4, mrAnswerTooLong, {}},
      {"bad checksum", badSum, 10, mrMalformed, {}},
      {"bad stop byte", badStop, 10, mrMalformed, {}},
      {"lengths disagree with size", badLength, 10, mrMalformed, {}},
      {"short 0x68 start", {0x68, 0x03, 0x03, 0x68}, 10, mrCrcError, {0x68, 0x03, 0x03, 0x68}},
  };
  for (const auto& c : cases) {
    uint8_t out[300];
    // The length is seeded with 99 so that the comparison below shows every path sets it, also to
    // 0.
    size_t length = 99;
    EXPECT_EQ(ParseMBusAnswer(c.answer.data(), c.answer.size(), out, c.capacity, length), c.result) << c.name;
    EXPECT_EQ(TBytes(out, out + length), c.out) << c.name;
  }
}

TEST(MBusFraming, FrameBuilders) {
  // The builders return frames without checksum and stop byte. The long frame's two lengths count
  // C, A, CI and the data: 3 + 2 = 5.
  EXPECT_EQ(MBusShortFrame(0x40, 0x05), (TBytes{0x10, 0x40, 0x05}));
  EXPECT_EQ(MBusLongFrame(0x53, 0xFD, 0x52, {1, 2}), (TBytes{0x68, 5, 5, 0x68, 0x53, 0xFD, 0x52, 1, 2}));
}

TEST(SerialSettings, ParityAndFramingAskedOfTheLine) {
  // The starting settings carry flags (two stop bits, hardware and software flow control, 7 bits,
  // canonical echo) that MakeLineSettings must clear.
  termios start{};
  start.c_cflag = CSTOPB | CRTSCTS | HUPCL | CS7 | PARODD;
  start.c_iflag = IXON | IXOFF | ICRNL;
  start.c_lflag = ECHO | ICANON;
  struct TCase {
    int parity;
    tcflag_t parityBits;
  } cases[] = {{0, 0}, {1, PARENB | PARODD}, {2, PARENB}};
  for (auto c : cases) {
    termios t = MakeLineSettings(start, 19200, c.parity);
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD), c.parityBits) << c.parity;
    // A byte with a parity error is passed on as received: not replaced by 0x00, not dropped, not marked.
    EXPECT_EQ(t.c_iflag & (INPCK | IGNPAR | PARMRK), 0u) << c.parity;
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t{CS8});
    EXPECT_EQ(t.c_cflag & (CSTOPB | CRTSCTS | HUPCL), 0u) << "1 stop bit, no flow control, no hang-up";
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD});
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON), 0u);
    EXPECT_EQ(cfgetospeed(&t), speed_t{B19200});
    // With VMIN 0, a read does not wait for a minimum byte count.
    EXPECT_EQ(t.c_cc[VMIN], 0);
  }
}

TEST(SerialSettings, AWriteMayTakeAsLongAsTheFrameTakesOnTheLine) {
  // The bound of a write: the write time-out, or the frame's line time (11 bits a character) plus 50 ms
  // when that is longer.
  struct TCase {
    size_t bytes;
    int baud;
    int timeoutMs;
    int boundMs;
  } cases[] = {
      {13, 2400, 13 + 50, 110},   // 59.6 ms on the line
      {30, 2400, 30 + 50, 188},   // 137.5 ms on the line
      {261, 2400, 261 + 50, 1247},
      {30, 300, 30 + 50, 1150},
      {8, 9600, 8 + 50, 60},      // 9.2 ms on the line
      {30, 2400, 30 * 5 + 50, 200},  // the M-Bus phase's time-out is longer already
      {256, 38400, 256 + 50, 306},
  };
  // 13 bytes at 2400 baud is 143 bits, or 59.6 ms; plus 50 that is 109.6, rounded up to 110, which
  // beats the 63 ms time-out. 256 bytes at 38400 baud is 123.3 ms with the margin, so the 306 ms
  // time-out stays.
  for (const TCase& c : cases)
    EXPECT_EQ(SerialWriteBoundMs(c.bytes, c.baud, c.timeoutMs), c.boundMs) << c.bytes << " bytes at " << c.baud;
}

TEST(SerialSettings, PortNamesAndRates) {
  // A bare name gets /dev/ in front, and an absolute path is kept as it is.
  EXPECT_EQ(SerialDevicePath("ttyUSB0"), "/dev/ttyUSB0");
  EXPECT_EQ(SerialDevicePath("/dev/pts/3"), "/dev/pts/3");
  for (int baud : {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200}) EXPECT_NE(BaudConstant(baud), 0u);
  EXPECT_EQ(BaudConstant(76800), 0u);  // Linux has no such rate
}

// Only exactly one E5, or exactly one long frame with matching lengths, checksum and stop byte,
// counts as whole. Anything short, spoiled, or followed by more bytes does not.
TEST(MBusFraming, OnlyOneWholeValidAnswerCanEndACollectingReadEarly) {
  TBytes longFrame{0x68, 0x05, 0x05, 0x68, 0x08, 0x01, 0x72, 0xAA, 0xBB, 0x00, 0x16};
  longFrame[9] = static_cast<uint8_t>(0x08 + 0x01 + 0x72 + 0xAA + 0xBB);
  TBytes badSum = longFrame;
  badSum[9] ^= 1;
  TBytes badStop = longFrame;
  badStop[10] = 0x17;
  TBytes badLength = longFrame;
  badLength[1] = badLength[2] = 0x06;
  TBytes twoFrames = longFrame;
  twoFrames.insert(twoFrames.end(), longFrame.begin(), longFrame.end());
  TBytes frameAndAck = longFrame;
  frameAndAck.push_back(0xE5);
  const std::pair<TBytes, bool> cases[] = {
      {{}, false},
      {{0xE5}, true},
      {{0xE5, 0xE5}, false},
      {{0xE4}, false},
      {{0x10, 0x40, 0x05, 0x45, 0x16}, false},  // a short frame is no answer of a slave
      {longFrame, true},
      {TBytes(longFrame.begin(), longFrame.end() - 1), false},  // the stop byte still to come
      {badSum, false},
      {badStop, false},
      {badLength, false},
      {twoFrames, false},
      {frameAndAck, false},
  };
  for (const auto& [bytes, whole] : cases)
    EXPECT_EQ(IsWholeMBusAnswer(bytes.data(), bytes.size()), whole) << HexBytes(bytes.data(), bytes.size());
}
