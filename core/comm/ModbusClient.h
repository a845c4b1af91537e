// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one interface through which all device traffic goes: Modbus requests as protocol data units
// (function code + data), carried by one of four transports. Operations never raise; each returns a
// result code whose high byte classifies the failure.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/comm/BusResult.h"
#include "core/platform/Clock.h"
#include "core/comm/ModbusClientParams.h"

// Largest PDU any transport can carry (TCP: 269 bytes examined minus the 7-byte header).
inline constexpr size_t kMaxPduSize = 262;

class TModbusClient {
public:
  virtual ~TModbusClient() = default;
  virtual bool Open() = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() = 0;
  // Prepares one device for Modbus traffic; only the M-Bus transport has work to do.
  virtual int32_t ConnectDevice(uint8_t address, uint32_t identificationNo, int retries, bool alreadySelected);
  virtual int32_t ReleaseDevice(uint8_t unitId, int retries);
  // One request/response exchange. responseLength: in, the expected response PDU length (0 when unknown);
  // out, the received PDU length. countPosition/countFactor describe variable-length answers (0: none).
  virtual int32_t Transact(uint8_t unitId, const uint8_t* request, size_t requestLength, uint8_t* response,
                           size_t responseCapacity, size_t& responseLength, size_t countPosition = 0,
                           size_t countFactor = 0) = 0;

  // Request builders. Each logs one line before and "  Result: 0x%04X" after.
  // bits: ceil(quantity / 8) bytes, bit 0 of the first byte is the first coil.
  int32_t ReadBits(uint8_t unit, uint8_t function, uint16_t start, uint16_t quantity, uint8_t* bits);
  // words: quantity entries.
  int32_t ReadRegisters(uint8_t unit, uint8_t function, uint16_t start, uint16_t quantity, uint16_t* words);
  // function 5: values[0] != 0 switches the coil on; function 15: ceil(quantity / 8) packed bytes.
  int32_t WriteCoils(uint8_t unit, uint8_t function, uint16_t start, uint16_t quantity, const uint8_t* values);
  // function 6: values[0]; function 16: quantity words.
  int32_t WriteRegisters(uint8_t unit, uint8_t function, uint16_t start, uint16_t quantity,
                         const uint16_t* values);
  int32_t Session(uint8_t unit, uint8_t functionCode, bool enter, const char* sessionName,
                  const std::string& password = {});
  int32_t EnterServiceSession(uint8_t unit);
  int32_t ExitServiceSession(uint8_t unit);
  int32_t EnterDiagnosticSession(uint8_t unit);
  int32_t ReadIdCode(uint8_t unit, uint32_t& idCode);
  int32_t ReadObjectCode(uint8_t unit, uint16_t& objectCode);
  // count: in, the room in versions; out, the number stored.
  int32_t ReadVersions(uint8_t unit, uint32_t* versions, size_t& count);
  // Appends suffix + "-" + name to text.
  int32_t ReadProductName(uint8_t unit, std::string& text);

  // Time source of every time-out and pause (tests put a fake one in).
  virtual void SetClock(TClock& clock) { Clock = &clock; }

protected:
  TClock* Clock = &SystemClock();

private:
  int32_t Exchange(uint8_t unit, const uint8_t* request, size_t length, uint8_t* response, size_t& responseLength,
                   size_t countPosition = 0, size_t countFactor = 0);
  int32_t WriteEcho(uint8_t unit, const uint8_t* request, size_t length);
  int32_t Identify(uint8_t unit, uint8_t marker, size_t expectedLength,
                   const std::function<int32_t(const uint8_t*, size_t)>& parse);
};

// Checks of the request builders, on a response PDU; buffer + length in, result code out.
int32_t CheckReadBitsAnswer(const uint8_t* pdu, size_t length, uint16_t quantity);
int32_t CheckReadRegistersAnswer(const uint8_t* pdu, size_t length, uint16_t quantity);
int32_t CheckWriteAnswer(const uint8_t* pdu, size_t length, const uint8_t* request);
int32_t ParseIdCodeAnswer(const uint8_t* pdu, size_t length, uint32_t& idCode);
int32_t ParseObjectCodeAnswer(const uint8_t* pdu, size_t length, uint16_t& objectCode);
int32_t ParseVersionsAnswer(const uint8_t* pdu, size_t length, uint32_t* versions, size_t& count);
int32_t ParseProductNameAnswer(const uint8_t* pdu, size_t length, std::string& text);

// A new client of the channel's kind, not yet open; nullptr for an unknown kind.
std::unique_ptr<TModbusClient> CreateClient(const TModbusClientParams& params);
// "Modbus RTU: /dev/ttyUSB0,9600,n,8,1,500" and the like; empty for an unknown kind.
std::string DescribeChannel(const TModbusClientParams& params);
char ParityLetter(int32_t parity);

// Bytes as two-digit uppercase hexadecimal separated by single spaces ("01 03 00 0A").
std::string HexBytes(const uint8_t* data, size_t length);
// The frame lines of every transport: "   -> " / "   <- " and the bytes in hexadecimal.
void LogSent(const uint8_t* data, size_t length);
void LogReceived(const uint8_t* data, size_t length);
// Logs "  Result: 0x%04X" and hands the code back.
int32_t LogResult(int32_t result);
