// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/comm/ModbusTcpClient.h"

#include <algorithm>

#include "core/comm/CommLog.h"

// Example: a read time-out of 1000 ms gives max(3000, 2000) = 3000 ms, and one of 2500 ms gives
// 5000 ms.
int TcpConnectTimeoutMs(int readTimeout) { return std::max(3000, 2 * readTimeout); }

int32_t ParseTcpAnswer(const uint8_t* data, size_t length, uint16_t transactionId, uint8_t requestFunction,
                       uint8_t* pdu, size_t capacity, size_t& pduLength) {
  // The MBAP header is transaction id (2 bytes), protocol id (2), length (2) and unit (1); six
  // bytes or fewer cannot even hold the unit byte, so they count as no answer.
  if (length <= 6) return mrNoAnswer;
  // The echoed transaction id must match this request's, so a late answer to an earlier request is
  // rejected.
  if (((data[0] << 8) | data[1]) != transactionId) return mrCrcError;
  if (data[2] != 0 || data[3] != 0) return mrMalformed;
  size_t announced = static_cast<size_t>((data[4] << 8) | data[5]);  // unit + PDU
  // Example: a length field of 5 (unit plus a 4-byte PDU) needs at least 11 received bytes.
  if (length < announced + 6) return mrTcpTruncated;
  // The length field, not what happened to arrive with it, delimits the answer.
  if (announced < 2) return mrNoAnswer;
  // The unit byte is dropped from the count, and the copy starts after the seven-byte header, so
  // the unit id itself is not compared.
  size_t n = announced - 1;
  if (n > capacity) return mrTcpTooLong;
  std::copy(data + kTcpHeader, data + kTcpHeader + n, pdu);
  pduLength = n;
  if (pdu[0] == requestFunction) return mrOk;
  // An exception answer carries the request's function with its high bit set and its code in the
  // second byte: request 0x03 answered by 0x83 0x02 gives mrException + 2; any other function
  // gives plain mrException.
  if (pdu[0] == (requestFunction | 0x80) && n >= 2) return mrException + pdu[1];
  return mrException;
}

TModbusTcpClient::TModbusTcpClient(const TModbusClientParams& params)
    : Host(params.Host), Port(params.Port), ReadTimeout(params.ReadTimeout),
      ConnectTimeout(TcpConnectTimeoutMs(params.ReadTimeout)) {}

TModbusTcpClient::~TModbusTcpClient() { TModbusTcpClient::Close(); }

bool TModbusTcpClient::Open() {
  // TransactionId restarts at 0 on every open, so the first request after a reconnect carries id
  // 0.
  Connection.Connect(Host, Port, ConnectTimeout, *Clock);  // failures only leave the client closed
  TransactionId = 0;
  return IsOpen();
}

void TModbusTcpClient::Close() { Connection.Close(); }

bool TModbusTcpClient::IsOpen() { return Connection.Alive(); }

int32_t TModbusTcpClient::Transact(uint8_t unitId, const uint8_t* request, size_t requestLength, uint8_t* response,
                                   size_t responseCapacity, size_t& responseLength, size_t, size_t) {
  if (!IsOpen()) return mrNotOpen;
  if (requestLength > kTcpMaxRequestPdu || requestLength == 0) return mrRequestTooLong;

  uint8_t frame[kTcpHeader + kTcpMaxRequestPdu];
  // The post-increment is a uint16_t, so after 65535 the next id is 0.
  uint16_t tid = TransactionId++;
  // The length field counts the unit byte plus the PDU: a 5-byte request gives 6.
  size_t length = requestLength + 1;
  const uint8_t header[kTcpHeader] = {static_cast<uint8_t>(tid >> 8), static_cast<uint8_t>(tid), 0, 0,
                                      static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), unitId};
  std::copy(header, header + kTcpHeader, frame);
  std::copy(request, request + requestLength, frame + kTcpHeader);
  size_t frameLength = kTcpHeader + requestLength;
  LogSent(frame, frameLength);

  // Stale bytes are dropped first so that a leftover answer is not read as this request's.
  Connection.DiscardInput();
  if (!Connection.Send(frame, frameLength)) {
    Close();  // the connection is broken; the job reopens the client
    return mrNotOpen;
  }

  uint8_t answer[kTcpMaxAnswer];
  const long got = Connection.Receive(answer, sizeof answer, ReadTimeout, *Clock);
  if (got < 0) return mrWriteFailed;  // no answer within the read time-out
  const size_t taken = static_cast<size_t>(got);  // 0: closed by the gateway or nothing buffered
  LogReceived(answer, taken);
  // request[0] is the function code the answer must repeat.
  return ParseTcpAnswer(answer, taken, tid, request[0], response, responseCapacity, responseLength);
}
