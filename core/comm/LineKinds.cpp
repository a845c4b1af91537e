// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/comm/LineKinds.h"

namespace {

// By kind: Modbus RTU, Modbus TCP, M-Bus, BACnet.
const TLineKindRules kRules[] = {
    {19200, 2, 500, 1500, 0, 255, 1, 15, false},
    {300, 0, 500, 1500, 502, 255, 1, 15, false},
    {2400, 2, 500, 1500, 0, kMaxMBusPrimaryAddress, 1, 15, false},
    // A BACnet line is searched at the one address the meters answer Modbus on.
    {9600, 0, 500, 1500, 0, 127, 127, 127, true},
};

}  // namespace

const TLineKindRules& LineKindRules(int32_t kind) {
  return kind >= ckModbusRtu && kind <= ckBacnet ? kRules[kind] : kRules[ckModbusRtu];
}

TModbusClientParams DefaultChannel(int32_t kind) {
  const TLineKindRules& r = LineKindRules(kind);
  TModbusClientParams c;
  c.Kind = static_cast<TChannelKind>(kind);  // an unknown kind is kept, with Modbus RTU's rules
  c.BaudRate = r.BaudRate;
  c.Parity = r.Parity;
  c.Timeout = r.Timeout;
  c.ReadTimeout = r.ReadTimeout;
  c.Port = r.Port;
  return c;
}

std::vector<uint8_t> SearchAddresses(int32_t kind, bool all, int from, int to, bool secondaryAddressing) {
  if (kind == ckMBus && secondaryAddressing) return {0};
  if (all) from = 1, to = LineKindRules(kind).MaxAddress;
  std::vector<uint8_t> addresses;
  for (int a = from; a <= to; ++a) addresses.push_back(static_cast<uint8_t>(a));
  return addresses;
}
