#include "core/devices/ModernTables.h"

TVariableTable ModernVariableTable(TDeviceClass) { return {nullptr, 0}; }
