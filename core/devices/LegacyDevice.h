// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Devices of the legacy register map: older Tarn meters, the pulse counter and the Vela multifunction meters.
// They have no measuring parts; on an M-Bus line they keep their M-Bus addresses, without which the project could
// not reach them again.
#include "core/devices/Device.h"
#include "core/devices/LegacyTables.h"

class TLegacyDevice : public TDevice {
public:
  TLegacyDevice(const std::string& name, TModel* model, uint8_t unitId, uint8_t mbusAddress,
                uint32_t mbusSecAddress, TVariableTable table)
      : TDevice(name, model, unitId, mbusAddress, mbusSecAddress, 0, table) {}

  int32_t GetConnection() const override;
  int32_t GetKta() const override;
  void UpdateDerived(TVariable& variable) override;
  virtual std::vector<double> GetPulseWeights() const { return {0.01, 0.1, 1, 10, 100, 1000, 10000, -1}; }
  virtual std::vector<int> GetPulseDurations() const { return {50, 100, 200, 300, 400, 500, -1}; }
  virtual double GetKiloPowerThreshold() const { return 5000.0; }

  // Connection index 0..5 as a wiring code; -1 for another index.
  static int32_t ConnectionFromIndex(int64_t index);

protected:
  // The class's own rules, run before the signed powers are derived.
  virtual void ApplyRules(TVariable& variable) {}
};

// A class whose device class alone picks its table, on the family's base or on a group's (the Vela meters): the
// classes below inherit this constructor.
template <TDeviceClass kClass, class TBase = TLegacyDevice>
class TLegacyDeviceOf : public TBase {
public:
  TLegacyDeviceOf(const std::string& name, TModel* model, uint8_t unitId, uint8_t mbusAddress, uint32_t mbusSecAddress)
      : TBase(name, model, unitId, mbusAddress, mbusSecAddress, LegacyVariableTable(kClass)) {}
};

class TLegacyDeviceTarnR1 : public TLegacyDeviceOf<dcLegacyTarnR1> {
public:
  TLegacyDeviceTarnR1(const std::string& name, TModel* model, uint8_t unitId, uint8_t mbusAddress,
                      uint32_t mbusSecAddress);
  int32_t GetConnection() const override { return kConn1n1E; }
};

class TLegacyDeviceTarnR6X : public TLegacyDeviceOf<dcLegacyTarnR6X> {
public:
  TLegacyDeviceTarnR6X(const std::string& name, TModel* model, uint8_t unitId, uint8_t mbusAddress,
                       uint32_t mbusSecAddress);
  int32_t GetConnection() const override { return kConn3n3E; }
  std::vector<double> GetPulseWeights() const override { return {0.001, 0.01, 0.1, 1, 10, 100, -1}; }

protected:
  void ApplyRules(TVariable& variable) override;
};

class TLegacyDeviceTarnImp : public TLegacyDeviceOf<dcLegacyTarnImp> {
public:
  using TLegacyDeviceOf::TLegacyDeviceOf;
};

class TLegacyDeviceVelaK4Lx : public TLegacyDeviceOf<dcLegacyVelaK4Lx> {
public:
  using TLegacyDeviceOf::TLegacyDeviceOf;
  double GetKiloPowerThreshold() const override { return 6000.0; }
};

class TLegacyDeviceVela : public TLegacyDevice {
public:
  TLegacyDeviceVela(const std::string& name, TModel* model, uint8_t unitId, uint8_t mbusAddress,
                    uint32_t mbusSecAddress, TVariableTable table)
      : TLegacyDevice(name, model, unitId, mbusAddress, mbusSecAddress, table) {}

protected:
  void ApplyRules(TVariable& variable) override;
  // A model's own rule, run before the Vela rules.
  virtual void ApplyModelRule(TVariable& variable) {}
};

class TLegacyDeviceVelaK4E : public TLegacyDeviceOf<dcLegacyVelaK4E, TLegacyDeviceVela> {
public:
  using TLegacyDeviceOf::TLegacyDeviceOf;
  std::vector<int> GetPulseDurations() const override { return {50, 100, 200, 300, -1}; }
};

class TLegacyDeviceVelaH9E : public TLegacyDeviceOf<dcLegacyVelaH9E, TLegacyDeviceVela> {
public:
  using TLegacyDeviceOf::TLegacyDeviceOf;
  std::vector<int> GetPulseDurations() const override { return {50, 100, 200, 300, -1}; }

protected:
  void ApplyModelRule(TVariable& variable) override;
};

class TLegacyDeviceVelaH9A : public TLegacyDeviceOf<dcLegacyVelaH9A, TLegacyDeviceVela> {
public:
  using TLegacyDeviceOf::TLegacyDeviceOf;

protected:
  void ApplyModelRule(TVariable& variable) override;
};
