// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/search/CombinationScan.h"

#include <algorithm>
#include <chrono>

namespace {
constexpr int kLastBaudBit = 8;  // 300 << 8 = 76800, the bound of the scan
}

TCombinationScan::TCombinationScan(const TSearchParams& params, TFieldStructure& results,
                                   TGetFieldStructureData& job)
    : Params(params), Results(results), Job(job) {
  // 4800, 9600, 19200 and 38400 (bit i: 300 << i) when all are asked; a given rate is the single first pair.
  // Other channels than Modbus RTU run exactly once, with their own settings.
  const bool rtu = Params.Channel.Kind == ckModbusRtu;
  FixedBaud = !rtu || Params.Channel.BaudRate != -1;
  BaudSet = FixedBaud ? 1u : 0xF0u;
  ParitySet = !rtu ? 1u : Params.Channel.Parity == -1 ? 7u : 1u << std::clamp(Params.Channel.Parity, 0, 2);
}

bool TCombinationScan::Step() {
  if (Done) return false;
  if (Running) {
    if (!Job.Finished) return true;
    Running = false;
    if (!(Job.State == stEnded && Results.Count == 0)) {
      Finish();
      return false;
    }
    // Nothing at this pair: on to the next.
    if (++ParityValue > 2) {
      ParityValue = 0;
      ++BaudBit;
    }
  }
  // Pairs outside the sets are passed over in this same step: nothing is shown or started for them, and a
  // tick each only delayed the next search.
  while (BaudBit <= kLastBaudBit && (!((BaudSet >> BaudBit) & 1) || !((ParitySet >> ParityValue) & 1))) {
    if (++ParityValue > 2) {
      ParityValue = 0;
      ++BaudBit;
    }
  }
  if (BaudBit > kLastBaudBit) {
    BaudBit = kLastBaudBit;
    ParityValue = 2;
    Finish();
    return false;
  }
  TModbusClientParams channel = Params.Channel;
  if (channel.Kind == ckModbusRtu) {
    channel.BaudRate = BaudRate();
    channel.Parity = ParityValue;
  }
  Job.Addresses = Params.Addresses;
  Job.Results = &Results;
  Job.Finished = false;
  Running = true;
  Start(channel, Job);
  return true;
}

void TCombinationScan::Finish() {
  Done = true;
  Results.Channel = ResultChannel();
}

TModbusClientParams TCombinationScan::ResultChannel() const {
  TModbusClientParams channel = Params.Channel;
  if (channel.Kind == ckModbusRtu) {
    channel.BaudRate = BaudRate();
    channel.Parity = ParityValue;
  }
  return channel;
}

void TCombinationScan::RunToEnd() {
  while (Step()) Clock->SleepFor(std::chrono::milliseconds(1));
}
