// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/comm/ModbusMBusClient.h"

#include <algorithm>

#include "core/base/DeviceConstants.h"
#include "core/comm/CommLog.h"

int MBusAnswerWindowMs(int baudRate) { return 412500 / std::max(baudRate, 1) + 50; }

int MBusFollowUpMs(int baudRate, size_t bytes) {
  return static_cast<int>(std::min(bytes, kMBusMaxFrame) * 13750 / static_cast<size_t>(std::max(baudRate, 1)));
}

int MBusQuietMs(int baudRate) {
  constexpr int kQuietCharacters = 11, kAdapterLatencyMs = 20;
  return (kQuietCharacters * 11 * 1000 + std::max(baudRate, 1) - 1) / std::max(baudRate, 1) + kAdapterLatencyMs;
}

int MBusLatestAnswerMs(int baudRate) {
  const int baud = std::max(baudRate, 1);
  return std::min(MBusAnswerWindowMs(baudRate), ((330 + 11) * 1000 + baud - 1) / baud + 50 + 20);
}

int MBusModbusPhaseTimeoutMs(int baudRate) { return std::max(1000, 1100000 / std::max(baudRate, 1)); }

uint8_t MBusBaudRateCi(int baudRate) {
  if (baudRate < 300 || baudRate % 300 != 0) return 0;
  for (int k = 0; k <= 7; ++k)
    if (baudRate / 300 == (1 << k)) return static_cast<uint8_t>(0xB8 + k);
  return 0;
}

std::string MBusManufacturer(uint16_t word) {
  std::string s;
  for (int shift : {10, 5, 0}) s.push_back(static_cast<char>(((word >> shift) & 0x1F) + 64));
  return s;
}

std::vector<uint8_t> MBusShortFrame(uint8_t c, uint8_t a) { return {0x10, c, a}; }

std::vector<uint8_t> MBusLongFrame(uint8_t c, uint8_t a, uint8_t ci, const std::vector<uint8_t>& data) {
  uint8_t l = static_cast<uint8_t>(3 + data.size());
  std::vector<uint8_t> f(7 + data.size());
  const uint8_t header[7] = {0x68, l, l, 0x68, c, a, ci};
  std::copy(header, header + 7, f.begin());
  std::copy(data.begin(), data.end(), f.begin() + 7);
  return f;
}

namespace {

uint8_t Sum8(const uint8_t* p, size_t n) {
  uint8_t s = 0;
  for (size_t i = 0; i < n; ++i) s = static_cast<uint8_t>(s + p[i]);
  return s;
}

}  // namespace

bool IsWholeMBusAnswer(const uint8_t* data, size_t length) {
  if (length == 1) return data[0] == kMBusAck;
  if (length <= 8 || data[0] != 0x68) return false;
  const size_t l = data[1];
  return data[2] == l && data[3] == 0x68 && l == length - 6 && Sum8(data + 4, l) == data[4 + l] &&
         data[length - 1] == 0x16;
}

int32_t ParseMBusAnswer(const uint8_t* data, size_t length, uint8_t* out, size_t capacity, size_t& outLength) {
  outLength = 0;
  if (length == 0) return mrNoAnswer;
  if (length == 1 && data[0] == kMBusAck) {
    if (capacity < 1) return mrAnswerTooLong;
    out[0] = kMBusAck;
    outLength = 1;
    return mrOk;
  }
  if (data[0] == 0x68 && length > 8) {
    size_t l = data[1];
    if (data[2] != l || data[3] != 0x68 || l != length - 6 || Sum8(data + 4, l) != data[4 + l] ||
        data[length - 1] != 0x16)
      return mrMalformed;
    if (l > capacity) return mrAnswerTooLong;
    std::copy(data + 4, data + 4 + l, out);
    outLength = l;
    return mrOk;
  }
  outLength = std::min(length, capacity);
  std::copy(data, data + outLength, out);
  return mrCrcError;
}

int32_t ParseIdentificationAnswer(const uint8_t* userData, size_t length, uint32_t& identificationNo,
                                  std::string& manufacturer) {
  // C, A, CI, then identification number (4), manufacturer (2) and version (1) at least.
  if (length < 3 + 7) return mrReplyLength;
  const uint8_t* d = userData + 3;
  identificationNo = uint32_t{d[0]} | (uint32_t{d[1]} << 8) | (uint32_t{d[2]} << 16) | (uint32_t{d[3]} << 24);
  manufacturer = MBusManufacturer(static_cast<uint16_t>(d[4] | (d[5] << 8)));
  return mrOk;
}

TModbusMBusClient::TModbusMBusClient(const TModbusClientParams& params)
    : TModbusRtuClient([&] {
        TModbusClientParams p = params;
        p.Timeout = 0;  // each phase sets its own time-outs
        return p;
      }()),
      SecondaryAddressing(params.SecondaryAddressing) {}

bool TModbusMBusClient::Open() {
  if (!TModbusRtuClient::Open()) return false;
  UseMBusPhaseTimeouts();
  if (ComPort != LastOpenedPort) {
    // The line and the devices settle after the port is opened.
    Clock->SleepFor(std::chrono::milliseconds(2000));
    LastOpenedPort = ComPort;
  }
  return true;
}

int32_t TModbusMBusClient::MBusExchange(std::vector<uint8_t> frame, uint8_t* answer, size_t capacity,
                                        size_t& answerLength, size_t& received, bool collect) {
  answerLength = received = 0;
  if (!Port.IsOpen()) return mrNotOpen;
  if (frame.size() > kMBusMaxRequest) return mrRequestTooLong;
  if (frame[0] == 0x10)
    frame.push_back(Sum8(frame.data() + 1, frame.size() - 1));
  else
    frame.push_back(Sum8(frame.data() + 4, frame.size() - 4));
  frame.push_back(0x16);
  Port.Purge();
  LogSent(frame.data(), frame.size());
  if (!Port.Write(frame.data(), frame.size(), WriteTimeoutMs(frame.size()))) return mrWriteFailed;

  uint8_t buf[kMBusCollectBuffer];
  size_t room = sizeof buf;
  size_t got = 0;
  if (collect) {
    got = CollectAnswers(buf, room, capacity);
  } else {
    got = Port.Read(buf, std::min(capacity, room), MBusAnswerWindowMs(BaudRate));
    auto readMore = [&](size_t want) {
      want = std::min(want, room - got);
      got += Port.Read(buf + got, want, MBusFollowUpMs(BaudRate, want));
    };
    if (got > 0) {
      if (buf[0] == 0x68) {
        if (got < 4) readMore(4 - got);
        if (got >= 4 && buf[1] == buf[2] && buf[3] == 0x68) {
          size_t whole = size_t{buf[1]} + 6;
          if (got < whole) readMore(whole - got);
        } else {
          readMore(room - got);
        }
      } else if (buf[0] != kMBusAck) {
        readMore(room - got);
      }
    }
  }
  LogReceived(buf, got);
  received = got;
  return ParseMBusAnswer(buf, got, answer, capacity, answerLength);
}

size_t TModbusMBusClient::CollectAnswers(uint8_t* buf, size_t room, size_t capacity) {
  // Several slaves may answer and answers have no length until a long-frame header is seen, so a collecting
  // read listens for its whole window, and after it for a whole long frame more when something other than a
  // lone acknowledgement came. It ends sooner only when the bytes are one whole valid answer, the line then
  // stays quiet, and every slave has had its time to begin: a second answer adds bytes and the read goes on.
  const auto quiet = std::chrono::milliseconds(MBusQuietMs(BaudRate));
  size_t got = 0;
  auto lastByte = Clock->Now();
  // Never before every slave that may answer has begun to, so a slow second one is heard as with the full wait.
  const auto earliestEnd = lastByte + std::chrono::milliseconds(MBusLatestAnswerMs(BaudRate));
  auto end = lastByte + std::chrono::milliseconds(MBusAnswerWindowMs(BaudRate));
  bool followedUp = false;
  while (got < room) {
    const auto now = Clock->Now();
    const bool whole = IsWholeMBusAnswer(buf, got);
    if (whole && now - lastByte >= quiet && now >= earliestEnd) break;
    if (now >= end) {
      if (followedUp || got == 0 || (buf[0] == kMBusAck && capacity == 1)) break;
      followedUp = true;
      end = now + std::chrono::milliseconds(MBusFollowUpMs(BaudRate, room - got));
      continue;
    }
    // The next byte, or quiet until the end (after a whole answer: until the quiet time is over).
    const auto until = whole ? std::min(end, std::max(lastByte + quiet, earliestEnd)) : end;
    if (Port.Read(buf + got, 1, MillisecondsLeft(*Clock, until)) == 0) {
      if (Clock->Now() < until) break;  // the port failed: no use waiting on it
      continue;
    }
    got += 1 + Port.Read(buf + got + 1, room - got - 1, 0);  // and the rest of what is there
    lastByte = Clock->Now();
  }
  return got;
}

int32_t TModbusMBusClient::AckExchange(const std::vector<uint8_t>& frame, bool collect) {
  uint8_t answer[1];
  size_t length = 0, received = 0;
  int32_t r = MBusExchange(frame, answer, sizeof answer, length, received, collect);
  return received > 1 ? mrReplyLength : r;
}

int32_t TModbusMBusClient::InitializeSlave(uint8_t address) {
  CommLog("- Initialize M-Bus slave (address: %02X)", address);
  return LogResult(AckExchange(MBusShortFrame(0x40, address), true));
}

int32_t TModbusMBusClient::SelectSlave(uint32_t identificationNo) {
  CommLog("- Slave selection (identification no: %08X)", identificationNo);
  std::vector<uint8_t> data{static_cast<uint8_t>(identificationNo),
                            static_cast<uint8_t>(identificationNo >> 8),
                            static_cast<uint8_t>(identificationNo >> 16),
                            static_cast<uint8_t>(identificationNo >> 24),
                            0xFF,
                            0xFF,
                            0xFF,
                            0xFF};  // any manufacturer, version and medium
  int32_t r = AckExchange(MBusLongFrame(0x53, kMBusSecondaryAddress, 0x52, data), true);
  // Garbled acknowledgements mean that more than one device took the selection.
  return LogResult(r == mrCrcError ? mrReplyLength : r);
}

int32_t TModbusMBusClient::SetSlaveBaudRate(uint8_t address, int newBaudRate) {
  CommLog("- Set baud rate to %hu (address: %02X)", static_cast<unsigned short>(newBaudRate), address);
  uint8_t ci = MBusBaudRateCi(newBaudRate);
  if (ci == 0) return LogResult(mrRequestTooLong);  // no such command: nothing is sent
  return LogResult(AckExchange(MBusLongFrame(0x53, address, ci, {}), false));
}

int32_t TModbusMBusClient::ReadIdentificationNo(uint8_t address, uint32_t& identificationNo,
                                                std::string& manufacturer) {
  CommLog("- Read Identification no. (address: %02X)", address);
  uint8_t data[kMBusMaxFrame];
  size_t length = 0, received = 0;
  int32_t r = MBusExchange(MBusShortFrame(0x5B, address), data, sizeof data, length, received, true);
  if (r == mrOk) r = ParseIdentificationAnswer(data, length, identificationNo, manufacturer);
  return LogResult(r);
}

int32_t TModbusMBusClient::SwitchToModbus(uint8_t address) {
  CommLog("- Protocol switch from M-Bus to Modbus RTU (address: %02X)", address);
  std::vector<uint8_t> data{0xFF, 0x55, static_cast<uint8_t>(kProtocolSwitchKey),
                            static_cast<uint8_t>(kProtocolSwitchKey >> 8)};
  int32_t r = AckExchange(MBusLongFrame(0x53, address, 0x51, data), false);
  Clock->SleepFor(std::chrono::milliseconds(250));  // the device restarts its line in the other protocol
  if (r == mrOk) UseModbusPhaseTimeouts(MBusModbusPhaseTimeoutMs(BaudRate));
  return LogResult(r);
}

int32_t TModbusMBusClient::SwitchToMBus(uint8_t unitId) {
  return SwitchBack(unitId, MBusModbusPhaseTimeoutMs(BaudRate));
}

int32_t TModbusMBusClient::SwitchBack(uint8_t unitId, int answerMs) {
  CommLog("- Protocol switch from Modbus RTU to M-Bus (unit id: %u)", unitId);
  const uint8_t request[] = {16,
                             0xFF,
                             0xFF,
                             0x00,
                             0x01,
                             0x02,
                             static_cast<uint8_t>(kProtocolSwitchKey >> 8),
                             static_cast<uint8_t>(kProtocolSwitchKey)};
  uint8_t response[kMaxPduSize];
  size_t length = 5;
  // The addressee speaks Modbus whatever phase this client last saw: after a reopen (the firmware engine had
  // the port meanwhile) the client is in its M-Bus phase, whose reads return at once and would miss the echo.
  const TSerialTimeouts before = Timeouts;
  UseModbusPhaseTimeouts(answerMs);
  int32_t r = Transact(unitId, request, sizeof request, response, sizeof response, length);
  if (r == mrOk) r = CheckWriteAnswer(response, length, request);
  if (r == mrOk)
    UseMBusPhaseTimeouts();
  else
    Timeouts = before;
  return LogResult(r);
}

namespace {

// Repeats an attempt until it succeeds, fails in the transport, or the attempts are used up.
template <class TAttempt>
int32_t WithRetries(int retries, TAttempt attempt) {
  int32_t r = mrOk;
  for (int i = 0; i < std::max(1, retries); ++i) {
    r = attempt();
    if (r == mrOk || IsTransportFailure(r)) break;
  }
  return r;
}

}  // namespace

int32_t TModbusMBusClient::ConnectDevice(uint8_t address, uint32_t identificationNo, int retries,
                                         bool alreadySelected) {
  if (!alreadySelected) {
    int32_t r = WithRetries(
        retries, [&] { return SecondaryAddressing ? SelectSlave(identificationNo) : InitializeSlave(address); });
    if (r != mrOk) return r;
  }
  uint8_t target = SecondaryAddressing ? kMBusSecondaryAddress : address;
  return WithRetries(retries, [&] {
    const int32_t r = SwitchToModbus(target);
    // A device that took the switch but whose acknowledgement was lost now speaks Modbus, deaf to M-Bus and to
    // another attempt, and would answer with the next device switched to the same unit id. Switching it back
    // costs one answer window when nobody switched; it answers as soon as an acknowledgement would have come.
    if (r != mrOk && !IsTransportFailure(r)) SwitchBack(target, MBusAnswerWindowMs(BaudRate));
    return r;
  });
}

int32_t TModbusMBusClient::ReleaseDevice(uint8_t unitId, int retries) {
  uint8_t target = SecondaryAddressing ? kMBusSecondaryAddress : unitId;
  return WithRetries(retries, [&] { return SwitchToMBus(target); });
}
