// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One model of every device class, for tests and benchmarks that go over all of them.
#include <cstdint>
#include <string>

#include "core/base/FmtException.h"
#include "core/devices/Device.h"

struct TClassModel {
  int Class;
  uint16_t Code;
};

inline constexpr TClassModel kEveryClass[] = {
    {1, 0x7000},  {2, 0x700D},  {3, 0x7024},  {4, 0x7100},  {5, 0x7112},  {6, 0x7029},  {7, 0x702C},  {8, 0x711A},
    {9, 0x711B},  {10, 0x711C}, {11, 0x719B}, {12, 0x711D}, {13, 0x711F}, {14, 0x71A4}, {15, 0x71A3}, {16, 0x71A2}};

// A catalogue text naming those models.
inline std::string EveryClassCatalogue() {
  std::string text = "objCode;name;description\n";
  for (const auto& m : kEveryClass) text += Format("%04X;M%d;class %d\n", m.Code, m.Class, m.Class);
  return text;
}

// A Modbus TCP gateway scenario with one device of every class at unit id = class number.
inline std::string EveryClassGatewayScenario() {
  std::string devices;
  for (const auto& m : kEveryClass)
    devices += Format("%s{\"object_code\":\"0x%04X\",\"address\":%d,\"wiring\":\"3n-3E\"}", devices.empty() ? "" : ",",
                      m.Code, m.Class);
  return "{\"lines\":[{\"kind\":\"tcp\",\"name\":\"gw\",\"port\":0,\"devices\":[" + devices + "]}]}";
}

// Blocks a pass in once mode reads: the first entry of every block that has a period under the device's mode.
inline int DueBlocks(const TDevice& d) {
  int n = 0;
  for (const auto& v : d.Variables) {
    const TVariableSpec& s = *v->Spec;
    if (s.BlockCount > 0 && ((s.PollMask & d.PollMode) ? s.FastPeriod : s.Period) > 0) ++n;
  }
  return n;
}
