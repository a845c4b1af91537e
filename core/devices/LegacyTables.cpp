#include "core/devices/LegacyTables.h"

TVariableTable LegacyVariableTable(TDeviceClass) { return {nullptr, 0}; }
