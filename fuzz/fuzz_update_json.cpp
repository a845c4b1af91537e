// SPDX-License-Identifier: GPL-3.0-or-later
// Update-service answers: the JSON reader with its limits, the software check answer, and a package check
// answer read against an inventory holding a few package modules.
#include "core/base/LogFile.h"
#include "core/update/UpdateProtocol.h"
#include "updatelib/PackageUpdate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ParseSoftwareCheckAnswer(text);
  const auto answer = ParseServiceJson(text);
  if (!answer) return 0;
  vekcfgu::TFwzMap map;
  for (uint16_t code : {0x4A01, 0x7000, 0x7112}) map[code].ObjCode = code;
  map[0x7000].InstalledVersion = 0x010000;
  static TLogFile log("/dev/null", 0, 0, false);
  int accepted = 0;
  std::string entry;
  vekcfgu::AcceptOffers(*answer, map, accepted, entry, log);
  return 0;
}
