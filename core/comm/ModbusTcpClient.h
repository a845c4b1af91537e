// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Modbus TCP through a gateway: MBAP header + PDU; the unit identifier picks the device behind the gateway.
#include "core/comm/ModbusClient.h"
#include "core/platform/TcpConnection.h"

inline constexpr size_t kTcpMaxRequestPdu = 262;
inline constexpr size_t kTcpMaxAnswer = 269;  // bytes of an answer that are examined
inline constexpr size_t kTcpHeader = 7;

// Connect time-out: twice the read time-out, at least 3000 ms.
int TcpConnectTimeoutMs(int readTimeout);
// Checks an answer taken from the connection and copies its PDU out: 0, 0x0201 (too short), 0x0202
// (transaction id), 0x0203 (protocol id), 0x0204 (shorter than its length field), 0x0205 (too long), 0x03xx.
int32_t ParseTcpAnswer(const uint8_t* data, size_t length, uint16_t transactionId, uint8_t requestFunction,
                       uint8_t* pdu, size_t capacity, size_t& pduLength);

class TModbusTcpClient : public TModbusClient {
public:
  explicit TModbusTcpClient(const TModbusClientParams& params);
  ~TModbusTcpClient() override;

  bool Open() override;  // false leaves errno telling why the connection failed (0: unknown host)
  void Close() override;
  // False once the gateway has closed the connection.
  bool IsOpen() override;
  int32_t Transact(uint8_t unitId, const uint8_t* request, size_t requestLength, uint8_t* response,
                   size_t responseCapacity, size_t& responseLength, size_t countPosition = 0,
                   size_t countFactor = 0) override;

  const std::string Host;
  const int Port;
  const int ReadTimeout;
  const int ConnectTimeout;
  uint16_t TransactionId = 0;

private:
  TTcpConnection Connection;
};
