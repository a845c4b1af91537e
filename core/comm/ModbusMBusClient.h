// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Devices on an M-Bus line that are configured with Modbus RTU: selected over M-Bus, switched to Modbus by
// a maker-specific command, then spoken to in RTU frames until switched back.
#include <vector>

#include "core/comm/ModbusRtuClient.h"

inline constexpr size_t kMBusMaxFrame = 261;        // long frame: 0x68 L L 0x68, 255 bytes, checksum, 0x16
inline constexpr size_t kMBusMaxRequest = 259;      // without checksum and stop byte
inline constexpr size_t kMBusCollectBuffer = 1024;  // a collecting read keeps at most this much
inline constexpr uint8_t kMBusAck = 0xE5;
inline constexpr uint8_t kMBusSecondaryAddress = 0xFD;  // the device selected by SelectSlave

// Answer window of the first read: about 412 bit times plus 50 ms.
int MBusAnswerWindowMs(int baudRate);
// Longest wait of a follow-up read for 'bytes' more bytes (at most one long frame).
int MBusFollowUpMs(int baudRate, size_t bytes);
// Quiet line after one whole answer that ends a collecting read before its window: 11 characters (a second
// device answering up to 10 characters after the first is still heard) plus 20 ms for USB serial adapters,
// which hand received bytes on in bursts up to their 16 ms latency timer late.
int MBusQuietMs(int baudRate);
// The earliest end of a collecting read, whatever came: a slave may begin its answer as late as 330 bit times
// plus 50 ms after the request, and is heard one character and an adapter's latency (20 ms) later; never
// beyond the answer window.
int MBusLatestAnswerMs(int baudRate);
// Total read time-out while a device speaks Modbus.
int MBusModbusPhaseTimeoutMs(int baudRate);
// CI of the baud-rate command (0xB8 at 300 ... 0xBF at 38400); 0 for a rate M-Bus cannot set.
uint8_t MBusBaudRateCi(int baudRate);
// Three letters from the manufacturer word (5 bits each, 1 is 'A').
std::string MBusManufacturer(uint16_t word);
// Frames without their checksum and stop byte (the exchange adds them).
std::vector<uint8_t> MBusShortFrame(uint8_t c, uint8_t a);
std::vector<uint8_t> MBusLongFrame(uint8_t c, uint8_t a, uint8_t ci, const std::vector<uint8_t>& data);
// Checks what arrived: one acknowledgement, or a long frame whose user data (C, A, CI, data) is copied out;
// otherwise the first bytes are copied out with 0x0202. 0x0201 for nothing, 0x0203, 0x0206.
int32_t ParseMBusAnswer(const uint8_t* data, size_t length, uint8_t* out, size_t capacity, size_t& outLength);
// True when the bytes are exactly one whole valid answer: one acknowledgement, or one long frame whose lengths,
// check sum and stop byte are right.
bool IsWholeMBusAnswer(const uint8_t* data, size_t length);
// The identification number (BCD digits, least significant byte first) and manufacturer from the user data
// (C, A, CI, data) of a class 2 answer; 0x0401 when it is too short.
int32_t ParseIdentificationAnswer(const uint8_t* userData, size_t length, uint32_t& identificationNo,
                                  std::string& manufacturer);

class TModbusMBusClient : public TModbusRtuClient {
public:
  explicit TModbusMBusClient(const TModbusClientParams& params);

  bool Open() override;
  int32_t ConnectDevice(uint8_t address, uint32_t identificationNo, int retries, bool alreadySelected) override;
  int32_t ReleaseDevice(uint8_t unitId, int retries) override;

  int32_t InitializeSlave(uint8_t address);
  int32_t SelectSlave(uint32_t identificationNo);
  int32_t SetSlaveBaudRate(uint8_t address, int newBaudRate);
  int32_t ReadIdentificationNo(uint8_t address, uint32_t& identificationNo, std::string& manufacturer);
  int32_t SwitchToModbus(uint8_t address);
  int32_t SwitchToMBus(uint8_t unitId);

  const bool SecondaryAddressing;
  std::string LastOpenedPort;

private:
  // One M-Bus request and its answer; 'received' is the number of bytes that arrived.
  int32_t MBusExchange(std::vector<uint8_t> frame, uint8_t* answer, size_t capacity, size_t& answerLength,
                       size_t& received, bool collect);
  // The read of the answers to a frame that several slaves may answer; returns the number of bytes.
  size_t CollectAnswers(uint8_t* buf, size_t room, size_t capacity);
  // Sends a frame whose only good answer is one acknowledgement; more than one byte back is 0x0401.
  int32_t AckExchange(const std::vector<uint8_t>& frame, bool collect);
  // The switch from Modbus back to M-Bus, waiting the given time for its answer.
  int32_t SwitchBack(uint8_t unitId, int answerMs);
};
