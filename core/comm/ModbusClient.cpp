// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/comm/ModbusClient.h"

#include "core/base/FmtException.h"
#include "core/comm/CommLog.h"
#include "core/comm/ModbusBacClient.h"
#include "core/comm/ModbusMBusClient.h"
#include "core/comm/ModbusRtuClient.h"
#include "core/comm/ModbusTcpClient.h"

namespace {

// Modbus carries 16-bit fields high byte first: 0x1234 becomes 12 34.
void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// Reads four bytes high byte first, the order in which the identification answers carry their
// 32-bit values.
uint32_t GetU32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Bytes needed for packed bits, rounded up: 10 coils take 2 bytes, 0 take none.
size_t BitBytes(uint16_t quantity) { return (quantity + 7u) / 8u; }

// Text of the bytes up to the first zero byte.
std::string CText(const uint8_t* p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n && p[i] != 0; ++i) s.push_back(static_cast<char>(p[i]));
  return s;
}

}  // namespace

// The base client has no device connection to make or release and reports success.
int32_t TModbusClient::ConnectDevice(uint8_t, uint32_t, int, bool) { return mrOk; }
int32_t TModbusClient::ReleaseDevice(uint8_t, int) { return mrOk; }

// responseLength goes in as the expected length and comes back as the received one; the buffer is
// always offered as kMaxPduSize bytes, so each response array here is that large.
int32_t TModbusClient::Exchange(uint8_t unit, const uint8_t* request, size_t length, uint8_t* response,
                                size_t& responseLength, size_t countPosition, size_t countFactor) {
  return Transact(unit, request, length, response, kMaxPduSize, responseLength, countPosition, countFactor);
}

// Response checks. Each returns the builders' code for the first thing that does not fit.

int32_t CheckReadBitsAnswer(const uint8_t* pdu, size_t length, uint16_t quantity) {
  // A bit read answers with function, byte count and the packed bytes: 10 bits must give length 4
  // with a count of 2.
  size_t bytes = BitBytes(quantity);
  if (length != 2 + bytes) return mrReplyLength;
  if (pdu[1] != bytes) return mrReplyContent;
  return mrOk;
}

int32_t CheckReadRegistersAnswer(const uint8_t* pdu, size_t length, uint16_t quantity) {
  // Two bytes per register, so 125 registers need length 252 and a count of 250; above 127
  // registers the byte count cannot hold the size and the answer is refused as content.
  size_t bytes = 2u * quantity;
  if (length != 2 + bytes) return mrReplyLength;
  if (pdu[1] != (bytes & 0xFF) || bytes > 0xFF) return mrReplyContent;
  return mrOk;
}

int32_t CheckWriteAnswer(const uint8_t* pdu, size_t length, const uint8_t* request) {
  // The echo repeats the function and four bytes of address and value, or of start and quantity;
  // bytes 1 to 4 must match the request, while the function byte is not compared.
  if (length != 5) return mrReplyLength;
  for (int i = 1; i <= 4; ++i)
    if (pdu[i] != request[i]) return mrReplyContent;
  return mrOk;
}

int32_t ParseIdCodeAnswer(const uint8_t* pdu, size_t length, uint32_t& idCode) {
  if (length < 7) return mrReplyLength;  // the code itself must be there, not only the marker
  // pdu[2] is the announced word count, which must be 2 for the 4-byte code.
  if (pdu[2] != 2) return mrReplyContent;
  idCode = GetU32(pdu + 3);
  return mrOk;
}

int32_t ParseObjectCodeAnswer(const uint8_t* pdu, size_t length, uint16_t& objectCode) {
  if (length < 5) return mrReplyLength;
  // A single word, read high byte first.
  if (pdu[2] != 1) return mrReplyContent;
  objectCode = static_cast<uint16_t>((pdu[3] << 8) | pdu[4]);
  return mrOk;
}

int32_t ParseVersionsAnswer(const uint8_t* pdu, size_t length, uint32_t* versions, size_t& count) {
  // Fifteen is the shortest valid answer: function, marker, count and 12 data bytes for a count of
  // 6.
  if (length < 15) return mrReplyLength;
  size_t n = pdu[2];
  if (n % 6 != 0) return mrReplyContent;
  if (length < 3 + 2 * n) return mrReplyLength;  // the announced data must be present
  // Each entry takes two words, so a count of 6 gives 3 values; at most the caller's count are
  // stored, and count returns how many were.
  size_t entries = n / 2;
  size_t stored = 0;
  for (; stored < entries && stored < count; ++stored) versions[stored] = GetU32(pdu + 3 + 4 * stored);
  count = stored;
  return mrOk;
}

int32_t ParseProductNameAnswer(const uint8_t* pdu, size_t length, std::string& text) {
  if (length < 3) return mrReplyLength;
  size_t n = pdu[2];
  // The last word holds the suffix, so fewer than 2 words cannot carry a name.
  if (n < 2) return mrReplyContent;
  if (length < 3 + 2 * n) return mrReplyLength;
  const uint8_t* data = pdu + 3;
  size_t nameLength = 2 * n - 2;
  size_t skip = 0;
  while (skip < nameLength && data[skip] == 0) ++skip;  // the name is right-aligned
  // Appends rather than replaces: with n = 4 and data 00 00 41 42 43 44 58 59 the text gains
  // XY-ABCD; each part ends at its first zero byte.
  text += CText(data + nameLength, 2) + "-" + CText(data + skip, nameLength - skip);
  return mrOk;
}

int32_t TModbusClient::ReadBits(uint8_t unit, uint8_t function, uint16_t start, uint16_t quantity, uint8_t* bits) {
  CommLog("- Read %s (unit id: %u, start address: 0x%04X, quantity: %u)", function == 1 ? "coils" : "discrete inputs",
          unit, start, quantity);
  uint8_t request[5] = {function};
  PutU16(request + 1, start);
  PutU16(request + 3, quantity);
  uint8_t response[kMaxPduSize];
  size_t length = 2 + BitBytes(quantity);
  int32_t r = Exchange(unit, request, sizeof request, response, length);
  if (r == mrOk) r = CheckReadBitsAnswer(response, length, quantity);
  // bits receives the answer's packed bytes unchanged, BitBytes(quantity) of them, not one byte
  // per bit.
  if (r == mrOk) std::copy(response + 2, response + length, bits);
  return LogResult(r);
}

int32_t TModbusClient::ReadRegisters(uint8_t unit, uint8_t function, uint16_t start, uint16_t quantity,
                                     uint16_t* words) {
  CommLog("- Read %s (unit id: %u, start address: 0x%04X, quantity: %u)",
          function == 3 ? "holding registers" : "input registers", unit, start, quantity);
  uint8_t request[5] = {function};
  PutU16(request + 1, start);
  PutU16(request + 3, quantity);
  uint8_t response[kMaxPduSize];
  size_t length = 2 + 2u * quantity;
  int32_t r = Exchange(unit, request, sizeof request, response, length);
  if (r == mrOk) r = CheckReadRegistersAnswer(response, length, quantity);
  // Each register is rebuilt high byte first from the data after the two header bytes.
  if (r == mrOk)
    for (size_t i = 0; i < quantity; ++i) words[i] = static_cast<uint16_t>((response[2 + 2 * i] << 8) | response[3 + 2 * i]);
  return LogResult(r);
}

int32_t TModbusClient::WriteEcho(uint8_t unit, const uint8_t* request, size_t length) {
  uint8_t response[kMaxPduSize];
  // A write's echo is always 5 bytes, whatever the write carried.
  size_t responseLength = 5;
  int32_t r = Exchange(unit, request, length, response, responseLength);
  if (r == mrOk) r = CheckWriteAnswer(response, responseLength, request);
  return LogResult(r);
}

namespace {

std::vector<uint8_t> SingleWriteRequest(uint8_t function, uint16_t address, uint16_t value) {
  // All five bytes start as the function code; only byte 0 keeps it once PutU16 fills the rest.
  std::vector<uint8_t> request(5, function);
  PutU16(request.data() + 1, address);
  PutU16(request.data() + 3, value);
  return request;
}

// Function, start, quantity and byte count; the caller appends the data.
std::vector<uint8_t> MultipleWriteHead(uint8_t function, uint16_t start, uint16_t quantity, size_t bytes) {
  std::vector<uint8_t> request(6, function);
  PutU16(request.data() + 1, start);
  PutU16(request.data() + 3, quantity);
  request[5] = static_cast<uint8_t>(bytes);
  return request;
}

}  // namespace

int32_t TModbusClient::WriteCoils(uint8_t unit, uint8_t function, uint16_t start, uint16_t quantity,
                                  const uint8_t* values) {
  std::vector<uint8_t> request;
  if (function == 5) {
    CommLog("- Write coil (unit id: %u, address: 0x%04X)", unit, start);
    // Modbus switches a single coil on with 0xFF00 and off with 0x0000; any nonzero values[0]
    // means on.
    request = SingleWriteRequest(function, start, values[0] ? 0xFF00 : 0x0000);
  } else if (function == 15) {
    CommLog("- Write coils (unit id: %u, start address: 0x%04X, quantity: %u)", unit, start, quantity);
    size_t bytes = BitBytes(quantity);
    request = MultipleWriteHead(function, start, quantity, bytes);
    // values holds the coils already packed, so BitBytes(quantity) bytes are copied.
    request.insert(request.end(), values, values + bytes);
  } else {
    // Any other function code sends nothing, logs nothing and reports mrOk.
    return mrOk;
  }
  return WriteEcho(unit, request.data(), request.size());
}

int32_t TModbusClient::WriteRegisters(uint8_t unit, uint8_t function, uint16_t start, uint16_t quantity,
                                      const uint16_t* values) {
  std::vector<uint8_t> request;
  if (function == 6) {
    CommLog("- Write holding register (unit id: %u, address: 0x%04X)", unit, start);
    request = SingleWriteRequest(function, start, values[0]);
  } else if (function == 16) {
    CommLog("- Write holding registers (unit id: %u, start address: 0x%04X, quantity: %u)", unit, start, quantity);
    request = MultipleWriteHead(function, start, quantity, 2u * quantity);
    // Room for the register data, two bytes each, after the 6-byte head.
    request.resize(6 + 2u * quantity);
    for (size_t i = 0; i < quantity; ++i) PutU16(request.data() + 6 + 2 * i, values[i]);
  } else {
    return mrOk;
  }
  return WriteEcho(unit, request.data(), request.size());
}

int32_t TModbusClient::Session(uint8_t unit, uint8_t functionCode, bool enter, const char* sessionName,
                               const std::string& password) {
  CommLog("- %s %s session (unit id: %u)", enter ? "Enter" : "Exit", sessionName, unit);
  // The second byte is 0 to enter and 1 to leave; the password bytes follow as they are.
  std::vector<uint8_t> request{functionCode, static_cast<uint8_t>(enter ? 0 : 1)};
  request.insert(request.end(), password.begin(), password.end());
  uint8_t response[kMaxPduSize];
  size_t length = 2;
  int32_t r = Exchange(unit, request.data(), request.size(), response, length);
  // The answer must be exactly the echoed function byte and enter/exit byte.
  if (r == mrOk && length != 2) r = mrReplyLength;
  if (r == mrOk && (response[0] != request[0] || response[1] != request[1])) r = mrReplyContent;
  return LogResult(r);
}

// The service session uses function 0x64; the diagnostic session shares 0x68 with the
// identification requests, and only entering it is offered here.
int32_t TModbusClient::EnterServiceSession(uint8_t unit) { return Session(unit, 0x64, true, "service"); }
int32_t TModbusClient::ExitServiceSession(uint8_t unit) { return Session(unit, 0x64, false, "service"); }
int32_t TModbusClient::EnterDiagnosticSession(uint8_t unit) { return Session(unit, 0x68, true, "diagnostic"); }

// The identification requests: 0x68 and a marker byte. An expected length of 0 means a variable-length
// answer (unit, fc, marker, n, then 2n data bytes; the count sits at frame byte 3).
int32_t TModbusClient::Identify(uint8_t unit, uint8_t marker, size_t expectedLength,
                                const std::function<int32_t(const uint8_t*, size_t)>& parse) {
  const uint8_t request[2] = {0x68, marker};
  uint8_t response[kMaxPduSize];
  // With a fixed length the answer size is known in advance; otherwise the count's position and a
  // factor of 2 are passed, so the answer's length follows from its announced word count.
  size_t length = expectedLength;
  int32_t r = expectedLength ? Exchange(unit, request, sizeof request, response, length)
                             : Exchange(unit, request, sizeof request, response, length, 4, 2);
  // The parser runs only after a completed exchange; the result is logged either way.
  if (r == mrOk) r = parse(response, length);
  return LogResult(r);
}

int32_t TModbusClient::ReadIdCode(uint8_t unit, uint32_t& idCode) {
  CommLog("- Read id code (unit id: %u)", unit);
  // 7 bytes: function, marker, word count and the 4-byte code.
  return Identify(unit, 0x02, 7, [&](const uint8_t* p, size_t n) { return ParseIdCodeAnswer(p, n, idCode); });
}

int32_t TModbusClient::ReadObjectCode(uint8_t unit, uint16_t& objectCode) {
  CommLog("- Read object code (unit id: %u)", unit);
  // 5 bytes: function, marker, word count and one word.
  return Identify(unit, 0x03, 5, [&](const uint8_t* p, size_t n) { return ParseObjectCodeAnswer(p, n, objectCode); });
}

int32_t TModbusClient::ReadVersions(uint8_t unit, uint32_t* versions, size_t& count) {
  CommLog("- Read versions (unit id: %u)", unit);
  return Identify(unit, 0x05, 0,
                  [&](const uint8_t* p, size_t n) { return ParseVersionsAnswer(p, n, versions, count); });
}

int32_t TModbusClient::ReadProductName(uint8_t unit, std::string& text) {
  CommLog("- Read product name (unit id: %u)", unit);
  return Identify(unit, 0x06, 0, [&](const uint8_t* p, size_t n) { return ParseProductNameAnswer(p, n, text); });
}

std::unique_ptr<TModbusClient> CreateClient(const TModbusClientParams& params) {
  // BACnet lines get plain RTU framing through TModbusBacClient; an unknown kind yields nullptr,
  // which callers must test.
  switch (params.Kind) {
    case ckModbusRtu: return std::make_unique<TModbusRtuClient>(params);
    case ckModbusTcp: return std::make_unique<TModbusTcpClient>(params);
    case ckMBus: return std::make_unique<TModbusMBusClient>(params);
    case ckBacnet: return std::make_unique<TModbusBacClient>(params);
    default: return nullptr;
  }
}

char ParityLetter(int32_t parity) {
  // Only 1 and 2 have letters; every other value is shown as none.
  switch (parity) {
    case 1: return 'o';
    case 2: return 'e';
    default: return 'n';
  }
}

std::string DescribeChannel(const TModbusClientParams& p) {
  const char* port = p.ComPort.c_str();
  unsigned baud = static_cast<unsigned>(p.BaudRate);
  char parity = ParityLetter(p.Parity);
  // The over-TCP variants are tested first because they share the kind of their serial form; M-Bus
  // over TCP shows no time-out.
  if (p.OverTcp && p.Kind == ckModbusRtu)
    return Format("Modbus RTU over TCP: %s:%d,%u,%u", p.Host.c_str(), p.Port, baud, static_cast<unsigned>(p.Timeout));
  if (p.OverTcp && p.Kind == ckMBus) return Format("M-Bus over TCP: %s:%d,%u", p.Host.c_str(), p.Port, baud);
  switch (p.Kind) {
    // For example, port COM3 at 19200 baud, even parity and 500 ms gives "Modbus RTU:
    // COM3,19200,e,8,1,500".
    case ckModbusRtu: return Format("Modbus RTU: %s,%u,%c,8,1,%u", port, baud, parity, static_cast<unsigned>(p.Timeout));
    // Modbus TCP shows the gateway's read time-out instead of the serial one.
    case ckModbusTcp: return Format("Modbus TCP: %s:%d,%u", p.Host.c_str(), p.Port, static_cast<unsigned>(p.ReadTimeout));
    case ckMBus: return Format("Modbus RTU over M-Bus: %s,%u,%c,8,1", port, baud, parity);
    case ckBacnet:
      return Format("Modbus RTU over BACnet: %s,%u,%c,8,1,%u", port, baud, parity, static_cast<unsigned>(p.Timeout));
    // An unknown kind is described as an empty string.
    default: return {};
  }
}

std::string HexBytes(const uint8_t* data, size_t length) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  // Three characters per byte covers each pair and its separator; {0x01, 0xAB} gives "01 AB", and
  // no bytes give an empty string.
  s.reserve(length * 3);
  for (size_t i = 0; i < length; ++i) {
    if (i) s.push_back(' ');
    s.push_back(digits[data[i] >> 4]);
    s.push_back(digits[data[i] & 15]);
  }
  return s;
}

// The prefixes indent the frame lines under the operation line logged before each exchange.
void LogSent(const uint8_t* data, size_t length) { CommLogBytes("   -> ", data, length); }
void LogReceived(const uint8_t* data, size_t length) { CommLogBytes("   <- ", data, length); }

int32_t LogResult(int32_t result) {
  // Logs the code as four hex digits and returns it unchanged, so each operation can end with
  // return LogResult(r).
  CommLog("  Result: 0x%04X", static_cast<unsigned>(result));
  return result;
}
