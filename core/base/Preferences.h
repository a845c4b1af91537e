// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Per-user settings that survive restarts, stored in the user's settings file of this product's key.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TIniFile;

struct TPreferences {
  std::string DataDir;
  bool ForceFwUpgrade = false;
  int32_t Protocol = 0;
  std::string RtuComPort;
  int32_t RtuBaudRate = 0;
  int32_t RtuParity = 0;
  int32_t RtuTimeout = 0;
  bool RtuAllCombinations = false;
  uint8_t RtuAddressFrom = 0;
  uint8_t RtuAddressTo = 0;
  bool RtuAllAddresses = false;
  std::string TcpIpAddress;
  int32_t TcpReadTimeout = 0;
  uint8_t TcpAddressFrom = 0;
  uint8_t TcpAddressTo = 0;
  bool TcpAllAddresses = false;
  std::string MBusComPort;
  int32_t MBusBaudRate = 0;
  bool MBusSecondaryAddressing = false;
  uint8_t MBusAddressFrom = 0;
  uint8_t MBusAddressTo = 0;
  bool MBusAllAddresses = false;
  std::string BacComPort;
  // Beside the four protocols: the Modbus RTU or M-Bus line of `Protocol` reached through a transparent gateway
  // (host:port), and RS-485 direction control on serial lines.
  bool OverTcp = false;
  std::string RtuTcpIpAddress;
  std::string MBusTcpIpAddress;
  bool Rs485 = false;
  std::string ReportDestinationDir;
  std::string ReportCompany;
  std::string ReportName;
  std::string ReportContact;
  std::string ReportAddress;
  std::string ReportCountry;
  // The store as read at start: saving at exit updates it instead of reading the file again.
  std::shared_ptr<TIniFile> Store;

  // Reads every value in table order with defaults and ranges. The language ("LanguageId", else the user's
  // locale name) is handed to selectLanguage first.
  void Load(const TIniFile& store, const std::function<void(const std::string&)>& selectLanguage);
  // languageOnly: only "LanguageId"; otherwise everything but "LanguageId" and "ForceFwUpgrade".
  void Save(TIniFile& store, bool languageOnly, const std::string& languageId) const;
};

// Reads the store at path into prefs. False when the file exists but cannot be read: the language is still
// selected from the locale and every other field keeps its default. `error` receives the reason.
bool LoadPreferences(TPreferences& prefs, const std::string& path,
                     const std::function<void(const std::string&)>& selectLanguage, std::string* error = nullptr);
// Updates the store read by LoadPreferences (other values in it are kept; without one the file is read now) and
// writes it atomically to path. False on any failure.
bool SavePreferences(const TPreferences& prefs, const std::string& path, bool languageOnly,
                     const std::string& languageId, std::string* error = nullptr);
