// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Devices of the modern register map: Tarn meters and VelaNx measuring modules. Only the VelaNx standard class has
// double models, so only it takes a part number.
#include "core/devices/Device.h"
#include "core/devices/ModernTables.h"

class TModernDevice : public TDevice {
public:
  TModernDevice(const std::string& name, TModel* model, uint8_t unitId, uint8_t mbusAddress, uint32_t mbusSecAddress,
                uint8_t part, TDeviceClass deviceClass)
      : TDevice(name, model, unitId, mbusAddress, mbusSecAddress, part, ModernVariableTable(deviceClass)) {}

  int32_t GetConnection() const override;
  int32_t GetKta() const override;
  void UpdateDerived(TVariable& variable) override;
  virtual double GetRunHoursThresholdMax() const { return 50.0; }
  virtual std::string GetRunHoursThresholdUnit() const { return "%"; }

protected:
  // The class's own availability rules, run before the transformer ratios are derived.
  virtual void ApplyAvailability(TVariable& variable) {}
  virtual bool DerivesRatios() const { return true; }
};

// A class whose device class alone picks its table: the classes below inherit this constructor.
template <TDeviceClass kClass>
class TModernDeviceOf : public TModernDevice {
public:
  TModernDeviceOf(const std::string& name, TModel* model, uint8_t unitId, uint8_t mbusAddress, uint32_t mbusSecAddress)
      : TModernDevice(name, model, unitId, mbusAddress, mbusSecAddress, 0, kClass) {}
};

class TDeviceTarn3ph : public TModernDeviceOf<dcTarn3ph> {
public:
  using TModernDeviceOf::TModernDeviceOf;

protected:
  void ApplyAvailability(TVariable& variable) override;
};

class TDeviceTarn1ph : public TModernDeviceOf<dcTarn1ph> {
public:
  using TModernDeviceOf::TModernDeviceOf;

protected:
  void ApplyAvailability(TVariable& variable) override;
};

class TDeviceTarnR6X : public TModernDeviceOf<dcTarnR6X> {
public:
  using TModernDeviceOf::TModernDeviceOf;

protected:
  bool DerivesRatios() const override { return false; }
};

class TDeviceVelaNxBasic : public TModernDeviceOf<dcVelaNxBasic> {
public:
  using TModernDeviceOf::TModernDeviceOf;
};

class TDeviceVelaNxStandard : public TModernDevice {
public:
  TDeviceVelaNxStandard(const std::string& name, TModel* model, uint8_t unitId, uint8_t mbusAddress,
                        uint32_t mbusSecAddress, uint8_t part)
      : TModernDevice(name, model, unitId, mbusAddress, mbusSecAddress, part, dcVelaNxStandard) {}

  std::vector<int> GetPowerIntTimes() const override { return {3, 5, 8, 10, 15, 20, 30, 60, -1}; }
  double GetRunHoursThresholdMax() const override { return 99.99; }
  std::string GetRunHoursThresholdUnit() const override { return "MW"; }
};
