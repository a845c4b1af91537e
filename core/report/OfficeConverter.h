// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Conversions of a workbook through LibreOffice's headless converter ("soffice --headless --convert-to"), for the
// Excel 97-2003 format that the template engine does not write.
#include <string>

class TClock;

inline constexpr int kOfficeTimeoutSeconds = 120;
// What the user is told when the converter is missing.
inline constexpr const char* kOfficeMissingText =
    "LibreOffice is needed to save Excel 97-2003 workbooks (\".xls\") and is not installed: install the package "
    "\"libreoffice-calc-nogui\", or save the report as \".xlsx\"";

// The converter program found on PATH ("soffice"), or "" when there is none.
std::string FindOfficeConverter();

struct TOfficeConversion {
  std::string Input;       // the file to convert
  std::string Format;      // the target filter as soffice takes it: "xls", "pdf"
  std::string OutputDir;   // an existing folder for the result
  std::string ProfileDir;  // the converter's own profile folder; "" gives a temporary one, removed afterwards
  int TimeoutSeconds = kOfficeTimeoutSeconds;
  TClock* Clock = nullptr;  // the system clock when null
};

// Runs the converter (an argument vector, no shell) with a private profile, so that an office the user has open
// does not take the job over; the converter is killed when it overruns the time limit. Gives the path of the
// converted file, or false with a reason.
bool ConvertWithOffice(const TOfficeConversion& job, std::string& outputPath, std::string* error = nullptr);
