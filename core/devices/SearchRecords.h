// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The records of a search: what to search and what was found. The project is built from them.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/comm/ModbusClientParams.h"

class TModel;

struct TSearchParams {
  TModbusClientParams Channel;     // baud rate and parity -1: try all combinations (Modbus RTU)
  std::vector<uint8_t> Addresses;  // in probing order; M-Bus secondary addressing: the single address 0
};

// Kind of a result entry.
enum TFieldDeviceKind : int32_t { fkModern = 1, fkLegacy = 2, fkNotIdentified = 3, fkConflict = 4 };

// Flags of a result entry.
inline constexpr int32_t ffVersionMask = 0x03;    // 0 not read, 1 no usable version, 2 read, 3 none on this model
inline constexpr int32_t ffFirmwareValid = 0x04;
inline constexpr int32_t ffCompareMask = 0x38;
inline constexpr int32_t ffNotUpgradable = 0x08, ffNoPackage = 0x10, ffUpToDate = 0x20, ffNewerAvailable = 0x18;
inline constexpr int32_t ffUpgradeOffered = 0x40;
inline constexpr int32_t ffSerialOnly = 0x80;

// Search status of a result entry; below ssNoResponse counts as identified.
enum TSearchStatus : int32_t {
  ssIdentified = 0,
  ssIncomplete = 1,
  ssOutdated = 2,
  ssNoResponse = 3,
  ssConflict = 4,
  ssUnidentifiable = 5,
  ssInvalidModel = 6,
  ssInvalidFirmware = 7,
};

struct TFieldDevice {
  int32_t Kind = 0;
  int32_t Part = 0;
  uint8_t Address = 0;
  uint32_t IdentificationNo = 0;
  uint16_t ObjectCode = 0;
  uint32_t IdCode = 0;
  std::string Text;
  TModel* Model = nullptr;
  uint8_t ImageId = 0;
  uint32_t ImageInfo = 0;
  uint32_t FwVersion = 0;
  uint32_t BootVersion = 0;
  int32_t Flags = 0;
  int32_t Status = 0;
};

inline constexpr int kMaxFieldDevices = 255;

struct TFieldStructure {
  TModbusClientParams Channel;
  int32_t Count = 0;
  std::array<TFieldDevice, kMaxFieldDevices> Entries{};
  int32_t IdentifiedCount = 0;
  int32_t UpgradableCount = 0;
};
