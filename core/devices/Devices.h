// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The project: the channel of one installation and the devices configured on it.
#include <bitset>
#include <functional>
#include <memory>
#include <pugixml.hpp>
#include <shared_mutex>
#include <vector>

#include "core/comm/CommThread.h"
#include "core/comm/ModbusClientParams.h"
#include "core/devices/Device.h"
#include "core/devices/SearchRecords.h"

class TModels;

// A project is one channel: at most 255 addresses, two devices for a double meter. The cap stays far above that and
// keeps a file from asking for the memory of hundreds of thousands of devices.
inline constexpr size_t kMaxProjectDevices = 2048;
// Time-out ranges of the search page, which are what the channel can be given.
inline constexpr long long kMinRtuTimeout = 10, kMaxRtuTimeout = 5000;
inline constexpr long long kMinTcpTimeout = 10, kMaxTcpTimeout = 20000;

class TDevices {
public:
  explicit TDevices(const TModels& models) : Models(models) {}
  ~TDevices();

  int Count() const;
  TDevice* Item(int index) const;  // caller holds the read lock
  void AddDevice(std::unique_ptr<TDevice> device, bool lock);
  void ClearDevices(bool lock);

  // The first device named so (exactly, or ignoring case).
  TDevice* FindByName(const std::string& name, bool caseSensitive) const;
  // Every device's PollMode becomes mode; when a device is given, all others get 0.
  void SetPollMode(TDevice* device, int32_t mode);

  // The polling thread: passes over every device until stopped.
  void StartVariablesLoop(bool onceMode, bool resetFlags);
  void StopVariablesLoop();
  bool LoopRunning() const { return LoopThread != nullptr; }

  // Rebuilds the project from a search's results (entries of status 3 or more skipped when asked). On a Modbus RTU
  // or TCP channel it then runs SelectModbusTable, unless the caller must leave the devices as they are.
  void SetFromSearch(const TFieldStructure& results, bool skipUnidentified, bool selectModbusTable = true);
  // Writes 0 to every device's "Modbus table" so that all answer with the map the program reads.
  void SelectModbusTable();

  // Whether a device of the project has the unit id.
  bool UnitIdTaken(int unitId) const;
  // Moves the device to another unit id: "Unit id" is written at once (the configuration's save in EEPROM keeps it)
  // and the project's unit ids follow. False with nothing sent when the id is outside the settable unit ids or a
  // device of the project has it; false when the device does not take it. The write runs through step (see
  // WriteUnitId); without one, on the calling thread.
  bool MoveDevice(TDevice& device, int unitId,
                  const std::function<bool(const std::function<bool()>& write)>& step = nullptr);

  // Writes the project into doc (root "devices"); clears Modified.
  void SaveToXml(pugi::xml_document& doc);
  // Replaces the project with the one in doc; throws FmtException with the reason and then leaves the project
  // as it was. Clears Modified and sets Loaded.
  void LoadFromXml(const pugi::xml_document& doc);

  std::atomic<bool> Modified{false};
  bool Loaded = false;
  std::atomic<bool> FirstPass{false};
  std::atomic<uint32_t> Passes{0};  // polling passes completed over every device (a recording takes one row each)
  bool OnceMode = false;
  bool ResetReadOnce = false;
  TModbusClientParams Channel;
  std::bitset<255> UsedUnitIds;  // bit u - 1: unit id u in use
  mutable std::shared_mutex Lock;
  // The write the user interface hands to the polling thread; every device of the project points to it.
  TWriteRequestSlot WriteRequests;

private:
  bool PollPass(TCommThread& thread);

  const TModels& Models;
  std::vector<std::unique_ptr<TDevice>> Items;
  std::unique_ptr<TCommThread> LoopThread;
};
