// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Fixed facts of this product (from the resource library) and the machine-wide settings.
#include <cstdint>
#include <string>

class TIniFile;

// Defaults of machine-wide values that the product's resources do not give; the machine-wide settings may set them.
inline constexpr const char* kDefaultPackagePassword = "KWV8";
inline constexpr const char* kDefaultUpdateServiceUrl = "https://update.vek-energy.example/";

struct TConfig {
  std::string ResourceLibraryPath;
  std::string PublisherName;
  int32_t PublisherId = 0;
  std::string PublisherUpdateName;
  std::string ClientName;
  int32_t ClientId = 0;
  std::string ClientUpdateName;
  std::string ProductVersionText;
  std::string RegistryKeyName;
  std::string AppDataDir;
  std::string SwUpdateDir;
  uint32_t UpdateChannels = 0;  // bit 0 pre-release, bit 1 internal versions allowed
  std::string DocumentsDir;
  std::string FirmwareDir;
  std::string LanguageDir;
  std::string ExtraComponents;
  std::string UpdateServiceUrl = kDefaultUpdateServiceUrl;
  std::string UpdateCaFile;
  std::string PackagePassword = kDefaultPackagePassword;

  // Fills the publisher and client fields from resource strings 100 and 101 ("name;number;update name").
  void SetProductStrings(const std::string& publisher, const std::string& client);
  // Defaults, then the machine-wide values that exist (a missing store keeps the defaults).
  void LoadMachineSettings(const TIniFile* machine);
  // The same from the machine-wide file of this product's key, when there is one.
  void LoadMachineSettings();
};

// "a;b;c" split at every ';' (missing fields empty).
void SplitFields(const std::string& text, std::string& f1, std::string& f2, std::string& f3);
