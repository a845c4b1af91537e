// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Finding and identifying the devices of one channel, and reading chosen results again.
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/devices/SearchRecords.h"

class TCommThread;
class TModels;

// Progress states of a search.
enum TSearchState : int32_t {
  stProbing = 0,
  stNoDevice = 1,
  stIdentified = 2,
  stNotIdentified = 3,
  stWildcard = 4,
  stEnded = 5,
  stAborted = 6,
  stChannelError = 7,
};

// The job record of one search, shared by the search thread and whoever shows its progress.
struct TGetFieldStructureData {
  std::vector<uint8_t> Addresses;
  TFieldStructure* Results = nullptr;
  // Run by the search thread at every step; it waits meanwhile. Callers with a user interface hand it over to
  // their UI thread synchronously; it may set Abort.
  std::function<void(TGetFieldStructureData&)> Notify;
  std::atomic<int32_t> State{stProbing};
  uint8_t Address = 0;
  uint32_t IdentificationNo = 0;
  std::atomic<bool> Abort{false};
  // What the caller passes in: the model catalogue and whether every device is offered a firmware upgrade.
  const TModels* Models = nullptr;
  bool ForceFwUpgrade = false;
  // Set when the search thread has ended (after the last Notify).
  std::atomic<bool> Finished{false};
};

// The job record of GetDevicesData.
struct TGetFieldInfoData {
  TFieldStructure* Results = nullptr;
  std::vector<int> Indices;
  const TModels* Models = nullptr;
  bool ForceFwUpgrade = false;
};

// Starts a search thread on the channel; it runs at once and frees itself when it ends.
void StartSearch(const TModbusClientParams& channel, TGetFieldStructureData& job);
// The whole search in one call (the poll routine); returns true.
bool SearchPoll(TCommThread& thread, TGetFieldStructureData& job);
// Reads the listed entries again on a thread of its own and waits for it.
void GetDevicesData(const TModbusClientParams& channel, TGetFieldInfoData& job);

void SetFirmwareFlags(TFieldDevice& entry, bool modbusRtu, bool forceFwUpgrade);
void SetSearchStatus(TFieldDevice& entry);
void PairDoubleMeters(TFieldStructure& results);
