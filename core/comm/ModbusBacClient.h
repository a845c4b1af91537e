// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Modbus RTU on a BACnet MS/TP line. The line carries token traffic of its own, so callers use
// WaitBusSilence before repeating an unanswered request; framing is plain RTU.
#include "core/comm/ModbusRtuClient.h"

class TModbusBacClient : public TModbusRtuClient {
public:
  using TModbusRtuClient::TModbusRtuClient;
};
