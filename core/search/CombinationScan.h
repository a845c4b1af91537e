// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The combination scan: on a Modbus RTU line whose baud rate and parity are unknown, one search per
// (baud rate, parity) pair until a pair finds devices. A dialog steps it once per timer tick; a caller without
// one runs it to the end.
#include <functional>

#include "core/platform/Clock.h"
#include "core/search/Search.h"

class TCombinationScan {
public:
  // params: baud rate and parity -1 mean all; results and job belong to the caller and outlive the scan.
  TCombinationScan(const TSearchParams& params, TFieldStructure& results, TGetFieldStructureData& job);

  // One step: starts the search of the next pair in both sets (passing over the others), or waits for the
  // running one. False once finished.
  bool Step();
  // Steps until finished, sleeping 1 ms between steps.
  void RunToEnd();
  // Time source of RunToEnd's sleeps.
  void SetClock(TClock& clock) { Clock = &clock; }
  bool Finished() const { return Done; }
  // The pair the scan is at (or stopped at).
  int BaudRate() const { return FixedBaud ? Params.Channel.BaudRate : 300 << BaudBit; }
  int Parity() const { return ParityValue; }
  // The channel the results carry: the searched one with the pair the scan is at, also when it was stopped early.
  TModbusClientParams ResultChannel() const;

  // Starts a search; tests and the dialog may replace it. Defaults to StartSearch.
  std::function<void(const TModbusClientParams&, TGetFieldStructureData&)> Start = StartSearch;

private:
  void Finish();

  TSearchParams Params;
  TFieldStructure& Results;
  TGetFieldStructureData& Job;
  bool FixedBaud;
  unsigned BaudSet, ParitySet;
  int BaudBit = 0;       // 300 << bit
  int ParityValue = 0;   // 0 none, 1 odd, 2 even
  bool Running = false;
  bool Done = false;
  TClock* Clock = &SystemClock();
};
