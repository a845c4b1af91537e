// SPDX-License-Identifier: GPL-3.0-or-later
// Version numbers and addresses in text: every small reader of them on the same text.
#include <stdexcept>
#include <string>

#include "core/base/MiscRout.h"
#include "core/base/SwVersion.h"
#include "core/devices/Fwz.h"
#include "core/firmware/DeviceDescription.h"
#include "core/update/UpdateProtocol.h"
#include "sim/Scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ParsePackedVersion(text);
  // Besides the default form, the reader is given two formats of two-digit fields, so the same
  // text also reaches the format-driven paths.
  ParsePackedVersion(text, "%2hu%2hu%2hu");
  ParsePackedVersion(text, "%02hu%02hu%2hu");
  uint32_t version = 0;
  ParseVersionText(text, version);
  ParseHostPort(text, 502);
  // Text before the first ';' is the first version argument and the rest the second; with no ';',
  // substr(0, npos) keeps the whole text and the second is empty.
  const size_t semi = text.find(';');
  TSwVersion sw("", text.substr(0, semi), semi == std::string::npos ? "" : text.substr(semi + 1));
  sw.VersionText();
  // sim::ParseVersion refuses text by throwing runtime_error, which is an expected outcome here,
  // not a find.
  try {
    sim::ParseVersion(text);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
