#pragma once
// One device of the project. This holds its identity; its variables and bus operations build on it.
#include <cstdint>
#include <memory>
#include <string>

class TModel;

// Format of the name a device gets when none is given ("%s" takes its address); the program sets the localized text.
extern std::string DefaultDeviceNameFormat;

class TDevice {
public:
  TDevice(const std::string& name, TModel* model, uint8_t unitId, uint8_t mbusAddress, uint32_t mbusSecAddress,
          uint8_t part);
  virtual ~TDevice() = default;

  std::string AddressText() const;

  std::string Name;
  TModel* Model;
  uint8_t UnitId;
  uint8_t MBusAddress;
  uint32_t MBusSecAddress;
  uint8_t Part;
  uint32_t IdCode = 0;
  std::string ProductName;
};

// Builds the device class the model's descriptor names; null for a model without descriptor or of class 0.
std::unique_ptr<TDevice> CreateDevice(const std::string& name, TModel* model, uint8_t unitId, uint8_t mbusAddress,
                                      uint32_t mbusSecAddress, uint8_t part);
