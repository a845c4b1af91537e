// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Register maps of the legacy family (device classes 6-16).
#include "core/devices/Models.h"
#include "core/devices/VariableSpec.h"

// The table of a legacy device class; {nullptr, 0} for any other class.
TVariableTable LegacyVariableTable(TDeviceClass deviceClass);
