// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Results of bus operations. The numbers are what the log and the wire-level callers know, so they stay plain
// 32-bit codes (16 bits used); the helpers below are the one place that reads their classes.
#include <cstdint>
#include <string>

// High byte 0x01: transport (retrying is pointless); 0x02: answer or framing; 0x03: Modbus exception (code in
// the low byte); 0x04: reply check.
inline constexpr int32_t mrOk = 0x0000;
inline constexpr int32_t mrPortOpenFailed = 0x0100;     // serial port cannot be opened
inline constexpr int32_t mrNotOpen = 0x0101;            // transport not open
inline constexpr int32_t mrRequestTooLong = 0x0102;
inline constexpr int32_t mrWriteFailed = 0x0103;        // RTU, M-Bus: frame not written; TCP: no answer in time
inline constexpr int32_t mrSettingsRead = 0x0200;       // serial settings cannot be read
inline constexpr int32_t mrNoAnswer = 0x0201;           // no or too short an answer; serial settings not applied
inline constexpr int32_t mrCrcError = 0x0202;           // RTU CRC; M-Bus neither E5 nor long frame; TCP transaction id
inline constexpr int32_t mrMalformed = 0x0203;          // M-Bus long frame; TCP protocol id
inline constexpr int32_t mrTcpTruncated = 0x0204;       // TCP: fewer bytes than the length field says
inline constexpr int32_t mrOtherUnit = 0x0205;          // RTU other unit; TCP answer too long; BACnet busy line
inline constexpr int32_t mrAnswerTooLong = 0x0206;      // RTU, M-Bus: answer longer than the response buffer
inline constexpr int32_t mrException = 0x0300;          // + exception code; alone: unexpected function code
inline constexpr int32_t mrReplyLength = 0x0401;        // builders: response length differs
inline constexpr int32_t mrReplyContent = 0x0402;       // builders: byte count, echo or marker differs

inline constexpr int32_t mrSerialSettings = mrNoAnswer;  // the same code, named for Open's use of it
inline constexpr int32_t mrTcpTooLong = mrOtherUnit;     // the same code, named for the TCP transport's use of it
inline constexpr int32_t mrBusBusy = mrOtherUnit;        // the same code, named for WaitBusSilence

// The channel itself failed (port, connection, write): retrying on it is pointless.
constexpr bool IsTransportFailure(int32_t rc) { return (rc >> 8) == 0x01; }
// The device answered with an exception (or with an unexpected function code: ExceptionCode 0).
constexpr bool IsModbusException(int32_t rc) { return (rc >> 8) == 0x03; }
constexpr uint8_t ExceptionCode(int32_t rc) { return IsModbusException(rc) ? static_cast<uint8_t>(rc & 0xFF) : 0; }
// A whole frame of the unit asked came back (CRC and unit right): an answer, an exception, or one the request
// builders refused. Garbled bytes (0x0202) or another unit's frame are no sign of a device.
constexpr bool IsWholeAnswer(int32_t rc) { return rc == mrOk || IsModbusException(rc) || (rc >> 8) == 0x04; }

class TSerialPort;
// The code of a serial line's Open or SetBaudRate: 0 when it succeeded, else mrPortOpenFailed (the device did not
// open), mrSettingsRead or mrSerialSettings. 'port' is null for a line that is no serial port (a gateway's TCP
// connection), whose refusals count as settings not applied.
int32_t SerialLineResult(bool ok, const TSerialPort* port);

// A short English text for every code ("transport not open", "Modbus exception 2: illegal data address"), for
// messages and logs; codes no transport gives read "unknown result".
std::string BusResultText(int32_t rc);
