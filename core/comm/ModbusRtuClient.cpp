// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/comm/ModbusRtuClient.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "core/comm/CommLog.h"

namespace {

// One table lookup per byte instead of eight shifts: the CRC is on every frame both ways.
constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i);
    for (int b = 0; b < 8; ++b)
      crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    table[i] = crc;
  }
  return table;
}
constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

uint16_t ModbusCrc16(const uint8_t* data, size_t length) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < length; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ data[i]) & 0xFF]);
  return crc;
}

int RtuSilenceMs(int baudRate) {
  if (baudRate <= 0) return 2;
  return std::max(2, (77000 / baudRate) / 2);
}

size_t RtuTotalFromCount(const uint8_t* frame, size_t countPosition, size_t countFactor) {
  size_t total = countPosition + countFactor * frame[countPosition - 1] + 2;
  return std::min(total, kRtuMaxFrame);
}

int32_t ParseRtuAnswer(const uint8_t* frame, size_t length, uint8_t unit, uint8_t requestFunction, uint8_t* pdu,
                       size_t capacity, size_t& pduLength) {
  if (length < 5) return mrNoAnswer;
  if (length > kRtuMaxFrame) return mrAnswerTooLong;
  if (ModbusCrc16(frame, length) != 0) return mrCrcError;
  if (frame[0] != unit) return mrOtherUnit;
  size_t n = length - 3;
  if (n > capacity) return mrAnswerTooLong;
  std::copy(frame + 1, frame + 1 + n, pdu);
  pduLength = n;
  if (pdu[0] == requestFunction) return mrOk;
  if (pdu[0] == (requestFunction | 0x80)) return mrException + pdu[1];
  return mrException;
}

namespace {

std::unique_ptr<TByteStream> MakeLine(const TModbusClientParams& params) {
  if (params.OverTcp) return std::make_unique<TTcpStream>();
  return std::make_unique<TSerialPort>();
}

// Whether the answer may repeat the request byte for byte (writes of one value, sessions): then a copy of the
// request may be the answer itself. Reads never answer with their request, nor answers of another length.
bool AnswerMayRepeatRequest(uint8_t function, size_t expectedFrame, size_t frameLength) {
  if (function >= 1 && function <= 4) return false;
  return expectedFrame == 0 || expectedFrame == frameLength;
}

}  // namespace

TModbusRtuClient::TModbusRtuClient(const TModbusClientParams& params)
    : ComPort(params.OverTcp ? params.Host + ":" + std::to_string(params.Port) : params.ComPort),
      OverTcp(params.OverTcp),
      Host(params.Host),
      TcpPort(params.Port),
      Rs485(params.Rs485),
      BaudRate(params.BaudRate),
      Parity(params.Parity),
      Timeout(params.Timeout),
      Line(MakeLine(params)),
      Port(*Line) {}

TModbusRtuClient::~TModbusRtuClient() { TModbusRtuClient::Close(); }

void TModbusRtuClient::SetClock(TClock& clock) {
  TModbusClient::SetClock(clock);
  Port.SetClock(clock);
}

bool TModbusRtuClient::Open() {
  std::string error;
  EchoSeen = false;
  if (OverTcp) {
    auto& tcp = static_cast<TTcpStream&>(Port);
    if (tcp.Open(Host, TcpPort, std::max(3000, 2 * Timeout))) {
      Timeouts = TSerialTimeouts{Timeout, 1, 50};
      Silence = RtuSilenceMs(BaudRate);
      BusFreeAt.reset();
      CommLog("- Open TCP connection to the line at %s: OK", ComPort.c_str());
      return true;
    }
    CommLog("- Open TCP connection to the line at %s: ERROR: %s", ComPort.c_str(),
            errno ? std::strerror(errno) : "unknown host");
    return false;
  }
  auto& serial = static_cast<TSerialPort&>(Port);
  const int32_t r = SerialLineResult(serial.Open(ComPort, BaudRate, Parity, &error), &serial);
  if (r == 0) {
    Timeouts = TSerialTimeouts{Timeout, 1, 50};
    Silence = RtuSilenceMs(BaudRate);
    BusFreeAt.reset();
    if (serial.ParityIgnored())
      CommLog("- COM port %s is a pseudo-terminal: parity %c cannot be set, going on without it", ComPort.c_str(),
              ParityLetter(Parity));
    CommLog("- Open COM port %s: OK", ComPort.c_str());
    std::string refused;
    if (Rs485 && !RequestRs485(serial.Handle(), &refused))
      CommNote("the driver of " + ComPort + " refuses RS-485 direction control (" + refused +
               "): going on without it, as USB adapters switch by themselves");
    return true;
  }
  CommLog("- Open COM port %s: ERROR 0x%04X: %s", ComPort.c_str(), static_cast<unsigned>(r), error.c_str());
  return false;
}

void TModbusRtuClient::Close() {
  if (!Port.IsOpen()) return;
  CommLog(OverTcp ? "- Close TCP connection to the line at %s" : "- Close COM port %s", ComPort.c_str());
  Port.Close();
}

int32_t TModbusRtuClient::Transact(uint8_t unitId, const uint8_t* request, size_t requestLength, uint8_t* response,
                                   size_t responseCapacity, size_t& responseLength, size_t countPosition,
                                   size_t countFactor) {
  if (!Port.IsOpen()) return mrNotOpen;
  if (requestLength > kRtuMaxRequestPdu || requestLength == 0) return mrRequestTooLong;

  uint8_t frame[kRtuMaxFrame];
  frame[0] = unitId;
  std::copy(request, request + requestLength, frame + 1);
  size_t frameLength = requestLength + 1;
  uint16_t crc = ModbusCrc16(frame, frameLength);
  frame[frameLength++] = static_cast<uint8_t>(crc);
  frame[frameLength++] = static_cast<uint8_t>(crc >> 8);

  Port.Purge();
  if (BusFreeAt) Clock->SleepUntil(*BusFreeAt + std::chrono::milliseconds(Silence));
  LogSent(frame, frameLength);

  // If the write fails, the frame counts as sent when it would have left the line.
  BusFreeAt = Clock->Now() + std::chrono::microseconds(frameLength * 11 * 1000000ull / std::max(BaudRate, 1));
  if (!Port.Write(frame, frameLength, WriteTimeoutMs(frameLength))) return mrWriteFailed;

  size_t expected = responseLength;
  size_t total = expected > 0 ? std::min(expected + 3, kRtuMaxFrame) : kRtuMaxFrame;
  uint8_t answer[kRtuMaxFrame];
  size_t got = Port.Read(answer, std::min<size_t>(5, total), Timeouts.ReadTotalMs);

  // An adapter that echoes: the request's own bytes come first, then the answer.
  const size_t head = std::min<size_t>(5, frameLength);
  if (got >= head && std::equal(answer, answer + head, frame)) {
    // As far as the expected answer goes first: a write's answer starts like its request and is shorter.
    const size_t firstPart = std::min(frameLength, total);
    if (got < firstPart) got += Port.Read(answer + got, firstPart - got, Timeouts.ReadTotalMs);
    if (got == firstPart && got < frameLength && std::equal(answer, answer + got, frame))
      got += Port.Read(answer + got, frameLength - got, Timeouts.ReadTotalMs);
    const bool copy = got == frameLength && std::equal(answer, answer + frameLength, frame);
    const bool maybeAnswer = AnswerMayRepeatRequest(request[0], expected > 0 ? total : 0, frameLength);
    // On a line not known to echo, a write's answer equal to the request is the answer.
    if (copy && (EchoSeen || !maybeAnswer)) {
      uint8_t next[kRtuMaxFrame];
      const size_t more = Port.Read(next, std::min<size_t>(5, total), Timeouts.ReadTotalMs);
      if (more > 0 || !maybeAnswer) {
        if (!EchoSeen) CommNote("the adapter echoes what it sends");
        EchoSeen = true;
        LogReceived(answer, got);
        std::copy(next, next + more, answer);
        got = more;
      }
      // Nothing after a copy of a write: the copy was the answer.
    }
  }
  // Stray bytes (0x00, 0xFF) before the answer, as a driver switching direction leaves them: the answer starts
  // after them, and its CRC decides.
  size_t start = 0;
  while (start < got && start < 4 && answer[start] != unitId && (answer[start] == 0x00 || answer[start] == 0xFF))
    ++start;
  if (start > 0 && start < got) {
    const size_t head5 = std::min<size_t>(5, total);
    if (got - start < head5) got += Port.Read(answer + got, head5 - (got - start), Timeouts.ReadTotalMs);
  } else {
    start = 0;
  }
  uint8_t* const frameStart = answer + start;
  size_t length = got - start;
  if (length >= 5 && length < total && !(frameStart[1] & 0x80)) {
    if (countPosition > 0 && countPosition <= kRtuMaxFrame - start) {
      if (length < countPosition)
        length += Port.Read(frameStart + length, countPosition - length, Timeouts.ReadTotalMs);
      if (length >= countPosition) total = std::max(RtuTotalFromCount(frameStart, countPosition, countFactor), length);
    }
    total = std::min(total, kRtuMaxFrame - start);
    if (length < total) length += Port.Read(frameStart + length, total - length, Timeouts.ReadTotalMs);
  }
  got = start + length;
  BusFreeAt = Clock->Now();
  LogReceived(answer, got);
  if (start > 0) {
    const int32_t r =
        ParseRtuAnswer(frameStart, length, unitId, request[0], response, responseCapacity, responseLength);
    if (r != mrCrcError && r != mrNoAnswer) CommNote("stray bytes come before the answers");
    return r;
  }
  return ParseRtuAnswer(answer, got, unitId, request[0], response, responseCapacity, responseLength);
}

bool TModbusRtuClient::ChangeBaudRate(int newBaudRate) {
  std::string error = "port not open";
  const TSerialPort* serial = OverTcp ? nullptr : &static_cast<TSerialPort&>(Port);
  const int32_t r = Port.IsOpen() ? SerialLineResult(Port.SetBaudRate(newBaudRate, &error), serial) : mrPortOpenFailed;
  if (r == 0) {
    BaudRate = newBaudRate;
    UseMBusPhaseTimeouts();
    Silence = RtuSilenceMs(newBaudRate);
    CommLog("- Change baud rate of COM port %s: OK", ComPort.c_str());
    return true;
  }
  CommLog("- Change baud rate of COM port %s: ERROR 0x%04X: %s", ComPort.c_str(), static_cast<unsigned>(r),
          error.c_str());
  return false;
}

void TModbusRtuClient::UseMBusPhaseTimeouts() {
  Timeouts = TSerialTimeouts{0, std::max(1, 13750 / std::max(BaudRate, 1)), 50};
}

void TModbusRtuClient::UseModbusPhaseTimeouts(int readTotalMs) { Timeouts = TSerialTimeouts{readTotalMs, 1, 50}; }

int32_t TModbusRtuClient::WaitBusSilence() {
  using std::chrono::milliseconds;
  CommLog("- Wait bus silence");
  if (!Port.IsOpen()) return LogResult(mrNotOpen);
  constexpr int kReadMs = 100;  // a read that brings nothing means 100 ms of quiet line
  uint8_t buffer[1024];
  auto pausedRead = [&](size_t want) {
    Clock->SleepFor(milliseconds(1));
    return Port.Read(buffer, want, kReadMs);
  };

  int32_t result = mrBusBusy;
  for (int pass = 0; pass < 2; ++pass) {
    // a. Wait for any traffic at all.
    Port.Purge();
    auto until = Clock->Now() + milliseconds(10000);
    bool heard = false;
    while (!heard && Clock->Now() < until) heard = pausedRead(1) > 0;
    if (!heard) {
      result = mrNoAnswer + pass;
      break;
    }
    // b. Follow the traffic for up to 2 s; a pause this early means the line is not in its steady pattern.
    Port.Purge();
    until = Clock->Now() + milliseconds(2000);
    bool paused = false;
    while (!paused && Clock->Now() < until) paused = pausedRead(sizeof buffer) == 0;
    if (paused) continue;  // pass 0 tries again; after pass 1 the result stays 0x0205
    // c. Continuous traffic: the first pause within 5 s is the silence we wait for.
    Port.Purge();
    until = Clock->Now() + milliseconds(5000);
    paused = false;
    while (!paused && Clock->Now() < until) paused = pausedRead(sizeof buffer) == 0;
    result = paused ? mrOk : mrBusBusy;
    break;
  }
  Timeouts.ReadTotalMs = Timeout;
  return LogResult(result);
}
