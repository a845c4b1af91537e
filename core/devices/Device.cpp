#include "core/devices/Device.h"

#include "core/base/FmtException.h"
#include "core/devices/Models.h"

std::string DefaultDeviceNameFormat = "Device #%s";

TDevice::TDevice(const std::string& name, TModel* model, uint8_t unitId, uint8_t mbusAddress,
                 uint32_t mbusSecAddress, uint8_t part)
    : Name(name), Model(model), UnitId(unitId), MBusAddress(mbusAddress), MBusSecAddress(mbusSecAddress), Part(part) {
  if (Name.empty()) {
    // The format comes from the language files: substitute "%s" ourselves rather than trusting it as a format.
    Name = DefaultDeviceNameFormat;
    size_t at = Name.find("%s");
    if (at != std::string::npos) Name.replace(at, 2, AddressText());
  }
}

std::string TDevice::AddressText() const { return std::to_string(UnitId); }

std::unique_ptr<TDevice> CreateDevice(const std::string& name, TModel* model, uint8_t unitId, uint8_t mbusAddress,
                                      uint32_t mbusSecAddress, uint8_t part) {
  if (!model || !model->Spec || model->Spec->Class == dcNone) return nullptr;
  return std::make_unique<TDevice>(name, model, unitId, mbusAddress, mbusSecAddress, part);
}
