// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/comm/BusResult.h"

#include "core/platform/SerialPort.h"

namespace {

// The exception codes of the Modbus application protocol; the devices' own ones read as their number.
const char* ExceptionName(uint8_t code) {
  // Codes 0x07, 0x09 and those above 0x0B return null, so their text is the number alone.
  switch (code) {
    case 0x01: return "illegal function";
    case 0x02: return "illegal data address";
    case 0x03: return "illegal data value";
    case 0x04: return "server device failure";
    case 0x05: return "acknowledge";
    case 0x06: return "server device busy";
    case 0x08: return "memory parity error";
    case 0x0A: return "gateway path unavailable";
    case 0x0B: return "gateway target device failed to respond";
    default: return nullptr;
  }
}

}  // namespace

// Aliases such as mrSerialSettings, mrTcpTooLong and mrBusBusy share their codes, so they read as
// mrNoAnswer's or mrOtherUnit's text. mrException is matched here first, so 0x0300 reads as an
// unexpected function code rather than as "Modbus exception 0".
std::string BusResultText(int32_t rc) {
  switch (rc) {
    case mrOk: return "success";
    case mrPortOpenFailed: return "serial port cannot be opened";
    case mrNotOpen: return "transport not open";
    case mrRequestTooLong: return "request too long";
    case mrWriteFailed: return "request not written or no answer in time";
    case mrSettingsRead: return "serial port settings cannot be read";
    case mrNoAnswer: return "no answer or serial port settings not applied";
    case mrCrcError: return "garbled answer (CRC or transaction id)";
    case mrMalformed: return "malformed answer";
    case mrTcpTruncated: return "answer shorter than its length field";
    case mrOtherUnit: return "answer from another unit, too long, or busy line";
    case mrAnswerTooLong: return "answer longer than the response buffer";
    case mrException: return "unexpected function code in the answer";
    case mrReplyLength: return "unexpected answer length";
    case mrReplyContent: return "unexpected answer content";
    default: break;
  }
  // For example, 0x0302 gives "Modbus exception 2: illegal data address" and 0x0307 gives "Modbus
  // exception 7".
  if (IsModbusException(rc)) {
    const uint8_t code = ExceptionCode(rc);
    std::string text = "Modbus exception " + std::to_string(code);
    if (const char* name = ExceptionName(code)) text = text + ": " + name;
    return text;
  }
  // This is reached by class-0x04 codes other than 0x0401 and 0x0402 and by any other unlisted
  // number, such as 0x0207.
  return "unknown result";
}

// The order decides between causes: a port with a recorded open error reports mrPortOpenFailed
// even if its settings are also unreadable. A null port always ends in mrSerialSettings (0x0201).
int32_t SerialLineResult(bool ok, const TSerialPort* port) {
  if (ok) return mrOk;
  if (port && port->OpenFailure().Error != 0) return mrPortOpenFailed;
  if (port && port->SettingsUnreadable()) return mrSettingsRead;
  return mrSerialSettings;
}
