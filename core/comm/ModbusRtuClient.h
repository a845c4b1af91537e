// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Modbus RTU on a serial line: unit + PDU + CRC-16 frames, separated by 3.5 character times of silence.
#include <memory>
#include <optional>

#include "core/comm/ModbusClient.h"
#include "core/platform/SerialPort.h"
#include "core/platform/TcpStream.h"

inline constexpr size_t kRtuMaxFrame = 256;
inline constexpr size_t kRtuMaxRequestPdu = 253;

// Modbus CRC-16 (reflected 0xA001, start 0xFFFF); sent low byte first. Over a frame with its CRC it gives 0.
uint16_t ModbusCrc16(const uint8_t* data, size_t length);
// The inter-frame silence in milliseconds: 3.5 characters of 11 bits, at least 2 ms.
int RtuSilenceMs(int baudRate);
// The whole answer frame length once the count byte is known (variable-length answers), capped at one frame.
size_t RtuTotalFromCount(const uint8_t* frame, size_t countPosition, size_t countFactor);
// Checks a received answer frame and copies its PDU out: 0, 0x0201, 0x0202, 0x0205, 0x0206 or 0x03xx.
int32_t ParseRtuAnswer(const uint8_t* frame, size_t length, uint8_t unit, uint8_t requestFunction, uint8_t* pdu,
                       size_t capacity, size_t& pduLength);

// Serial time-outs of one phase: each read waits at most readTotalMs; a write may take
// writePerByteMs per byte plus writeExtraMs.
struct TSerialTimeouts {
  int ReadTotalMs = 0;
  int WritePerByteMs = 1;
  int WriteExtraMs = 50;
};

class TModbusRtuClient : public TModbusClient {
public:
  explicit TModbusRtuClient(const TModbusClientParams& params);
  ~TModbusRtuClient() override;

  bool Open() override;
  void Close() override;
  bool IsOpen() override { return Port.IsOpen(); }
  int32_t Transact(uint8_t unitId, const uint8_t* request, size_t requestLength, uint8_t* response,
                   size_t responseCapacity, size_t& responseLength, size_t countPosition = 0,
                   size_t countFactor = 0) override;

  // The port waits by the same clock.
  void SetClock(TClock& clock) override;

  bool ChangeBaudRate(int newBaudRate);
  // On lines with other traffic (BACnet MS/TP): waits until the line is quiet. 0, 0x0101, 0x0201/0x0202
  // (no traffic at all in pass 0/1), 0x0205 (the line never fell quiet as expected).
  int32_t WaitBusSilence();

  const std::string ComPort;  // the port, or "host:port" of a transparent gateway
  const bool OverTcp;
  const std::string Host;
  const int TcpPort;
  const bool Rs485;
  int BaudRate;
  const int Parity;
  int Timeout;     // ms, total read time-out of the Modbus answers
  int Silence = 2;  // ms, see RtuSilenceMs
  TSerialTimeouts Timeouts;

protected:
  // The M-Bus transport's phase without blocking reads.
  void UseMBusPhaseTimeouts();
  void UseModbusPhaseTimeouts(int readTotalMs);
  int WriteTimeoutMs(size_t bytes) const { return static_cast<int>(bytes) * Timeouts.WritePerByteMs + Timeouts.WriteExtraMs; }

  // The line: a serial port, or a TCP connection through a transparent gateway.
  std::unique_ptr<TByteStream> Line;
  TByteStream& Port;
  bool EchoSeen = false;                        // the adapter sends the request back before the answer
  std::optional<TClock::time_point> BusFreeAt;  // last moment the bus was known to be active
};
