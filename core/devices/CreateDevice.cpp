// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/devices/CreateDevice.h"

#include "core/devices/LegacyDevice.h"
#include "core/devices/Models.h"
#include "core/devices/ModernDevice.h"

std::unique_ptr<TDevice> CreateDevice(const std::string& name, TModel* model, uint8_t unitId, uint8_t mbusAddress,
                                      uint32_t mbusSecAddress, uint8_t part) {
  // A missing model or descriptor gives null before the class is looked at.
  if (!model || !model->Spec) return nullptr;
  // Every family keeps the M-Bus addresses it is given; only the classes with double models take a part.
  const uint8_t m = mbusAddress;
  const uint32_t sec = mbusSecAddress;
  switch (model->Spec->Class) {
    case dcTarn3ph: return std::make_unique<TDeviceTarn3ph>(name, model, unitId, m, sec);
    case dcTarn1ph: return std::make_unique<TDeviceTarn1ph>(name, model, unitId, m, sec);
    case dcTarnR6X: return std::make_unique<TDeviceTarnR6X>(name, model, unitId, m, sec);
    case dcVelaNxBasic: return std::make_unique<TDeviceVelaNxBasic>(name, model, unitId, m, sec);
    // This is the only family given the part; for every other class the part argument is dropped.
    case dcVelaNxStandard: return std::make_unique<TDeviceVelaNxStandard>(name, model, unitId, m, sec, part);
    case dcLegacyTarnR1: return std::make_unique<TLegacyDeviceTarnR1>(name, model, unitId, m, sec);
    case dcLegacyTarnR6X: return std::make_unique<TLegacyDeviceTarnR6X>(name, model, unitId, m, sec);
    case dcLegacyTarnImp: return std::make_unique<TLegacyDeviceTarnImp>(name, model, unitId, m, sec);
    case dcLegacy9:
      // This class has no subclass of its own: the plain legacy device gets the dcLegacy9 table.
      return std::make_unique<TLegacyDevice>(name, model, unitId, m, sec, LegacyVariableTable(dcLegacy9));
    case dcLegacyVelaK4Lx: return std::make_unique<TLegacyDeviceVelaK4Lx>(name, model, unitId, m, sec);
    case dcLegacyVelaK4ETable:
    case dcLegacyVelaH9ATable:
    case dcLegacy180:
      // The three table classes share one class and differ only in the table their class number
      // selects.
      return std::make_unique<TLegacyDeviceVela>(name, model, unitId, m, sec, LegacyVariableTable(model->Spec->Class));
    case dcLegacyVelaK4E: return std::make_unique<TLegacyDeviceVelaK4E>(name, model, unitId, m, sec);
    case dcLegacyVelaH9E: return std::make_unique<TLegacyDeviceVelaH9E>(name, model, unitId, m, sec);
    case dcLegacyVelaH9A: return std::make_unique<TLegacyDeviceVelaH9A>(name, model, unitId, m, sec);
    // Any other class number gives null, which callers must check as for a missing model.
    default: return nullptr;
  }
}
