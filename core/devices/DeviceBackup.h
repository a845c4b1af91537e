// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A device's settable parameters kept in a file (JSON), to put them into the same device again or into others of
// its model: the configuration page's parameters by name with their register values, and the device's identity.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TDevice;

// A backup file is small; these bound what a damaged or hostile file can cost.
inline constexpr size_t kMaxBackupBytes = 1024 * 1024;
inline constexpr int kMaxBackupDepth = 64;
inline constexpr int kBackupFormatVersion = 1;

struct TBackupParameter {
  std::string Name;
  int64_t Raw = 0;
};

struct TDeviceBackup {
  std::string Model;       // the model's name
  uint16_t ObjectCode = 0;
  std::string Firmware;    // "major.minor.patch", empty when the device did not tell
  std::string Identifier;  // the identification code as the program shows it
  std::string Name;        // the device's name in the project (the name row)
  int Unit = 0;            // the address it was read at
  std::vector<TBackupParameter> Parameters;

  const TBackupParameter* Find(const std::string& name) const;
};

// The device's configuration parameters (the rows its panel shows) with the values last read; a parameter not read
// is left out. Model, object code and name come from the device; firmware and identifier are the caller's.
TDeviceBackup MakeBackup(const TDevice& device);

// The backup as a JSON document (two-space indent, a final line feed).
std::string BackupToJson(const TDeviceBackup& backup);
// Reads a backup from a buffer; nullopt with the reason (for the user) when the text is larger than
// kMaxBackupBytes, nested deeper than kMaxBackupDepth, not JSON, or a member is missing or of the wrong type.
std::optional<TDeviceBackup> ParseBackup(const char* data, size_t size, std::string* error);
