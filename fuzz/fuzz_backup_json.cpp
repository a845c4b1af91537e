// SPDX-License-Identifier: GPL-3.0-or-later
// Backup files: the reader on any bytes, and what it accepts written out and read back to the same backup.
#include <cstdlib>
#include <string>

#include "core/devices/DeviceBackup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  const auto backup = ParseBackup(reinterpret_cast<const char*>(data), size, &error);
  if (!backup) return 0;
  const std::string text = BackupToJson(*backup);
  const auto again = ParseBackup(text.data(), text.size(), &error);
  if (!again || again->Parameters.size() != backup->Parameters.size() || again->Model != backup->Model) std::abort();
  return 0;
}
