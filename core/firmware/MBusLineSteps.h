// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The M-Bus line steps around a firmware transfer: select the device, raise its rate (and put it back), switch it to
// Modbus for the boot loader and back to M-Bus. They run off the user-interface thread; every pause goes through
// the clock and every step gives way to a stop between its attempts.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/comm/ModbusClientParams.h"
#include "core/platform/Clock.h"

class TModbusMBusClient;

class TMBusLineSteps {
public:
  // The device needs this long at its old rate to answer, then moves to the new one.
  static constexpr int kBaudChangeMs = 2000;
  static constexpr int kAttempts = 3;

  TMBusLineSteps(const TModbusClientParams& channel, TClock& clock);
  ~TMBusLineSteps();

  // Each step returns 0 on success, 1 when the port could not be opened, and above that the step's own failures.
  // A step that was stopped before it succeeded returns its failure of the device.

  // 2: the device did not answer. By identification number when one is given, else by primary address; pauseMs
  // separates the attempts.
  int SelectDevice(uint32_t identificationNo, uint8_t address, int pauseMs, const std::atomic<bool>* stop);
  // 2: the device refused the rate, 3: the port could not take it.
  int ChangeBaudRate(uint8_t address, int rate, const std::atomic<bool>* stop);
  // 1 also when the device did not switch (the dialog has one text for both).
  int SwitchToModbus(uint8_t address, const std::atomic<bool>* stop);
  // 2: the device did not switch back.
  int SwitchToMBus(uint8_t unitId, const std::atomic<bool>* stop);
  // Frees the port (the transfer engine opens it itself).
  void Close();

private:
  bool Open();
  // At most kAttempts requests, ended early by a success, by a failure of the port itself or by stop; pauseBefore
  // comes before every attempt but the first, pauseAfter after each.
  int32_t Attempts(const std::function<int32_t()>& request, int pauseBefore, int pauseAfter,
                   const std::atomic<bool>* stop);

  TModbusClientParams Channel;
  TClock& Clock;
  std::unique_ptr<TModbusMBusClient> Client;
};
