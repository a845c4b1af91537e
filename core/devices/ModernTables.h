// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Register maps of the modern family (device classes 1-5).
#include "core/devices/Models.h"
#include "core/devices/VariableSpec.h"

// The table of a modern device class; {nullptr, 0} for any other class.
TVariableTable ModernVariableTable(TDeviceClass deviceClass);
