// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/comm/LineKinds.h"

#include <gtest/gtest.h>

#include "core/base/IniFile.h"
#include "core/base/Preferences.h"

namespace {

// An inclusive range, empty when from is above to. Values are cast to uint8_t, so callers stay at
// 255 or below.
std::vector<uint8_t> Range(int from, int to) {
  std::vector<uint8_t> v;
  for (int a = from; a <= to; ++a) v.push_back(static_cast<uint8_t>(a));
  return v;
}

}  // namespace

TEST(LineKinds, DefaultsAndLimitsPerKind) {
  struct TCase {
    int32_t Kind;
    int32_t Baud, Parity, Port;
    int MaxAddress, From, To;
    bool OneAddress;
  };
  const TCase cases[] = {
      {ckModbusRtu, 19200, 2, 0, 255, 1, 15, false},
      {ckModbusTcp, 300, 0, 502, 255, 1, 15, false},
      {ckMBus, 2400, 2, 0, 250, 1, 15, false},
      {ckBacnet, 9600, 0, 0, 127, 127, 127, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Kind);
    // TCP is the only kind with a port, and BACnet is the only one pinned to a single address,
    // 127.
    const TLineKindRules& r = LineKindRules(c.Kind);
    EXPECT_EQ(r.BaudRate, c.Baud);
    EXPECT_EQ(r.Parity, c.Parity);
    EXPECT_EQ(r.Port, c.Port);
    EXPECT_EQ(r.Timeout, 500);
    EXPECT_EQ(r.ReadTimeout, 1500);
    EXPECT_EQ(r.MaxAddress, c.MaxAddress);
    EXPECT_EQ(r.FromAddress, c.From);
    EXPECT_EQ(r.ToAddress, c.To);
    EXPECT_EQ(r.OneAddress, c.OneAddress);
    const TModbusClientParams channel = DefaultChannel(c.Kind);
    EXPECT_EQ(channel.Kind, c.Kind);
    EXPECT_EQ(channel.BaudRate, c.Baud);
    EXPECT_EQ(channel.Parity, c.Parity);
    EXPECT_EQ(channel.Port, c.Port);
  }
  // An unknown kind falls back to the RTU rules: the very same object is returned, not a copy.
  EXPECT_EQ(&LineKindRules(7), &LineKindRules(ckModbusRtu));
}

TEST(LineKinds, SearchAddresses) {
  // With the second argument false, the given from..to range is used. With it true, the kind's
  // whole range from 1 to its maximum is used instead.
  EXPECT_EQ(SearchAddresses(ckModbusRtu, false, 3, 5, false), Range(3, 5));
  EXPECT_EQ(SearchAddresses(ckModbusTcp, true, 3, 5, false), Range(1, 255));
  EXPECT_EQ(SearchAddresses(ckMBus, true, 3, 5, false), Range(1, 250));
  // For M-Bus, the last argument true replaces the range with the single address 0.
  EXPECT_EQ(SearchAddresses(ckMBus, true, 3, 5, true), std::vector<uint8_t>{0});
  // Secondary addressing is an M-Bus matter: another kind keeps its range.
  EXPECT_EQ(SearchAddresses(ckModbusRtu, false, 7, 7, true), Range(7, 7));
  EXPECT_EQ(SearchAddresses(ckBacnet, true, 1, 1, false), Range(1, 127));
  // From above to gives an empty list rather than a reversed one.
  EXPECT_TRUE(SearchAddresses(ckModbusRtu, false, 5, 4, false).empty());
}

// The preferences sit below the line kinds and keep their own table: it must say the same.
TEST(LineKinds, PreferencesStartFromTheLineKinds) {
  TIniFile empty;
  TPreferences p;
  // Loading an empty ini gives the defaults, which must match the line kinds' rules field for
  // field.
  p.Load(empty, nullptr);
  const TLineKindRules &rtu = LineKindRules(ckModbusRtu), &tcp = LineKindRules(ckModbusTcp),
                       &mbus = LineKindRules(ckMBus);
  EXPECT_EQ(p.RtuBaudRate, rtu.BaudRate);
  EXPECT_EQ(p.RtuParity, rtu.Parity);
  EXPECT_EQ(p.RtuTimeout, rtu.Timeout);
  EXPECT_EQ(p.RtuAddressFrom, rtu.FromAddress);
  EXPECT_EQ(p.RtuAddressTo, rtu.ToAddress);
  EXPECT_EQ(p.TcpReadTimeout, tcp.ReadTimeout);
  EXPECT_EQ(p.TcpAddressFrom, tcp.FromAddress);
  EXPECT_EQ(p.TcpAddressTo, tcp.ToAddress);
  EXPECT_EQ(p.MBusBaudRate, mbus.BaudRate);
  EXPECT_EQ(p.MBusAddressFrom, mbus.FromAddress);
  EXPECT_EQ(p.MBusAddressTo, mbus.ToAddress);

  TIniFile high;
  for (const char* section : {"Search\\Modbus RTU", "Search\\Modbus TCP", "Search\\M-Bus"}) {
    // 999 is beyond every kind's maximum. The checks below show AddressTo is clamped to that
    // maximum when loaded.
    high.Set(section, "AddressFrom", "999");
    high.Set(section, "AddressTo", "999");
  }
  p.Load(high, nullptr);
  EXPECT_EQ(p.RtuAddressTo, rtu.MaxAddress);
  EXPECT_EQ(p.TcpAddressTo, tcp.MaxAddress);
  EXPECT_EQ(p.MBusAddressTo, mbus.MaxAddress);
}
