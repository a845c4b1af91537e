// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one place that knows every device class: the device base and the families stay free of one another.
#include <cstdint>
#include <memory>
#include <string>

#include "core/devices/Device.h"

// Builds the device class the model's descriptor names; null for a model without descriptor or of class 0.
std::unique_ptr<TDevice> CreateDevice(const std::string& name, TModel* model, uint8_t unitId, uint8_t mbusAddress,
                                      uint32_t mbusSecAddress, uint8_t part);
