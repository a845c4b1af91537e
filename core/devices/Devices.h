#pragma once
// The project: the channel of one installation and the devices configured on it.
#include <bitset>
#include <memory>
#include <pugixml.hpp>
#include <shared_mutex>
#include <vector>

#include "core/comm/ModbusClientParams.h"
#include "core/devices/Device.h"

class TModels;

class TDevices {
public:
  explicit TDevices(const TModels& models) : Models(models) {}

  int Count() const;
  TDevice* Item(int index) const;  // caller holds the read lock
  void AddDevice(std::unique_ptr<TDevice> device, bool lock);
  void ClearDevices(bool lock);

  // Writes the project into doc (root "devices"); clears Modified.
  void SaveToXml(pugi::xml_document& doc);
  // Replaces the project with the one in doc; throws FmtException with the reason and then leaves the project
  // as it was. Clears Modified and sets Loaded.
  void LoadFromXml(const pugi::xml_document& doc);

  bool Modified = false;
  bool Loaded = false;
  TModbusClientParams Channel;
  std::bitset<255> UsedUnitIds;  // bit u - 1: unit id u in use
  mutable std::shared_mutex Lock;

private:
  const TModels& Models;
  std::vector<std::unique_ptr<TDevice>> Items;
};
