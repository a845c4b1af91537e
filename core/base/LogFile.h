// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A UTF-8 log file of time-stamped entries that keeps itself below a size bound.
#include <cstdint>
#include <string>

class TLogFile {
public:
  TLogFile(std::string fileName, uint32_t maxSize, uint32_t keepSize, bool autoTrim);

  // Appends one entry; never raises (an unopenable file loses the entry).
  void Write(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void WriteText(const std::string& message);
  // Cuts the file to about KeepSize bytes of its newest entries; a failure leaves the file as it was.
  void Trim();

  std::string FileName;
  uint32_t MaxSize;
  uint32_t KeepSize;
  bool AutoTrim;
};

// The entry text as written: stamp after leading line feeds, continuation lines indented.
std::string FormatLogEntry(const std::string& stamp, const std::string& message);
