// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/firmware/MBusLineSteps.h"

#include "core/comm/BusResult.h"
#include "core/comm/ModbusMBusClient.h"

TMBusLineSteps::TMBusLineSteps(const TModbusClientParams& channel, TClock& clock) : Channel(channel), Clock(clock) {}

TMBusLineSteps::~TMBusLineSteps() = default;

bool TMBusLineSteps::Open() {
  // The client is made on the first step and kept afterwards: Close only closes it, so a later
  // step reopens the same client.
  if (!Client) Client = std::make_unique<TModbusMBusClient>(Channel);
  Client->SetClock(Clock);
  // An open port is reused, and Open is tried only on a closed one.
  return Client->IsOpen() || Client->Open();
}

void TMBusLineSteps::Close() {
  if (Client) Client->Close();
}

int32_t TMBusLineSteps::Attempts(const std::function<int32_t()>& request, int pauseBefore, int pauseAfter,
                                 const std::atomic<bool>* stop) {
  // When stop is already set before the first attempt, no request is sent and mrNoAnswer is
  // returned, so the step reports its failure of the device.
  int32_t r = mrNoAnswer;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (stop && *stop) break;
    if (attempt > 0 && pauseBefore > 0) Clock.SleepFor(std::chrono::milliseconds(pauseBefore));
    r = request();
    if (pauseAfter > 0) Clock.SleepFor(std::chrono::milliseconds(pauseAfter));
    // pauseAfter also follows a success: ChangeBaudRate waits kBaudChangeMs after the device
    // accepts, before the port changes rate, and three refusals cost 6 s of pauses.
    if (r == mrOk || IsTransportFailure(r)) break;
  }
  return r;
}

int TMBusLineSteps::SelectDevice(uint32_t identificationNo, uint8_t address, int pauseMs,
                                 const std::atomic<bool>* stop) {
  if (!Open()) return 1;
  // Identification number 0 selects by primary address instead.
  const int32_t r = Attempts(
      [&] { return identificationNo != 0 ? Client->SelectSlave(identificationNo) : Client->InitializeSlave(address); },
      pauseMs, 0, stop);
  return r == mrOk ? 0 : 2;
}

int TMBusLineSteps::ChangeBaudRate(uint8_t address, int rate, const std::atomic<bool>* stop) {
  if (!Open()) return 1;
  const int32_t r = Attempts([&] { return Client->SetSlaveBaudRate(address, rate); }, 0, kBaudChangeMs, stop);
  if (r != mrOk) return 2;
  // The port moves to the new rate only after the device has accepted it.
  return Client->ChangeBaudRate(rate) ? 0 : 3;
}

int TMBusLineSteps::SwitchToModbus(uint8_t address, const std::atomic<bool>* stop) {
  if (!Open()) return 1;
  const int32_t r = Attempts([&] { return Client->SwitchToModbus(address); }, 250, 0, stop);
  return r == mrOk ? 0 : 1;
}

int TMBusLineSteps::SwitchToMBus(uint8_t unitId, const std::atomic<bool>* stop) {
  if (!Open()) return 1;
  const int32_t r = Attempts([&] { return Client->SwitchToMBus(unitId); }, 250, 0, stop);
  return r == mrOk ? 0 : 2;
}
