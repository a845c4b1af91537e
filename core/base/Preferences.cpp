// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/Preferences.h"

#include <algorithm>
#include <variant>

#include "core/base/IniFile.h"
#include "core/base/MiscRout.h"
#include "core/base/UserDirs.h"

namespace {

using TMember =
    std::variant<std::string TPreferences::*, bool TPreferences::*, int32_t TPreferences::*, uint8_t TPreferences::*>;

// One row per stored preference. The variant's pointer type selects how the value is read and
// written.
struct TField {
  const char* Section;
  const char* Name;
  TMember Member;
  long long Default = 0;                     // numbers and flags
  long long Min = 0, Max = 0;                // Min == Max: no range
  uint8_t TPreferences::*MinFrom = nullptr;  // lower bound taken from another field ("AddressTo")
  bool DocumentsDefault = false;             // text defaulting to the user's documents folder
  bool ReadOnly = false;                     // read, never written
};

using P = TPreferences;
// The search defaults and address limits are the line kinds' (core/comm/LineKinds.h, a layer above); a test keeps
// the two equal.
const TField kFields[] = {
    {"", "DataDir", &P::DataDir, 0, 0, 0, nullptr, true},
    {"", "ForceFwUpgrade", &P::ForceFwUpgrade, 0, 0, 0, nullptr, false, true},
    {"Search", "Protocol", &P::Protocol, 0, 0, 3},
    {"Search\\Modbus RTU", "ComPort", &P::RtuComPort},
    {"Search\\Modbus RTU", "BaudRate", &P::RtuBaudRate, 19200},
    {"Search\\Modbus RTU", "Parity", &P::RtuParity, 2, 0, 2},
    {"Search\\Modbus RTU", "Timeout", &P::RtuTimeout, 500},
    {"Search\\Modbus RTU", "AllCombinations", &P::RtuAllCombinations, 0},
    {"Search\\Modbus RTU", "AddressFrom", &P::RtuAddressFrom, 1, 1, 255},
    {"Search\\Modbus RTU", "AddressTo", &P::RtuAddressTo, 15, 1, 255, &P::RtuAddressFrom},
    {"Search\\Modbus RTU", "AllAddresses", &P::RtuAllAddresses, 0},
    {"Search\\Modbus TCP", "IpAddress", &P::TcpIpAddress},
    {"Search\\Modbus TCP", "ReadTimeout", &P::TcpReadTimeout, 1500},
    {"Search\\Modbus TCP", "AddressFrom", &P::TcpAddressFrom, 1, 1, 255},
    {"Search\\Modbus TCP", "AddressTo", &P::TcpAddressTo, 15, 1, 255, &P::TcpAddressFrom},
    {"Search\\Modbus TCP", "AllAddresses", &P::TcpAllAddresses, 0},
    {"Search\\M-Bus", "ComPort", &P::MBusComPort},
    {"Search\\M-Bus", "BaudRate", &P::MBusBaudRate, 2400},
    {"Search\\M-Bus", "SecondaryAddressing", &P::MBusSecondaryAddressing, 0},
    {"Search\\M-Bus", "AddressFrom", &P::MBusAddressFrom, 1, 1, 250},
    {"Search\\M-Bus", "AddressTo", &P::MBusAddressTo, 15, 1, 250, &P::MBusAddressFrom},
    {"Search\\M-Bus", "AllAddresses", &P::MBusAllAddresses, 0},
    {"Search\\BACnet", "ComPort", &P::BacComPort},
    {"Search", "OverTcp", &P::OverTcp, 0},
    {"Search", "Rs485", &P::Rs485, 0},
    {"Search\\Modbus RTU over TCP", "IpAddress", &P::RtuTcpIpAddress},
    {"Search\\M-Bus over TCP", "IpAddress", &P::MBusTcpIpAddress},
    {"Project report", "DestinationDir", &P::ReportDestinationDir, 0, 0, 0, nullptr, true},
    {"Project report\\Editor", "Company", &P::ReportCompany},
    {"Project report\\Editor", "Name", &P::ReportName},
    {"Project report\\Editor", "Contact", &P::ReportContact},
    {"Project report\\Editor", "Address", &P::ReportAddress},
    {"Project report\\Editor", "Country", &P::ReportCountry},
};

// The default is used when the value is missing or is not a whole decimal ("0x10" counts as not a
// number). The value is then clamped when the field has a range. MinFrom reads a field loaded
// earlier, because Load follows table order: with AddressFrom 20 and a stored AddressTo of 10,
// clamp(10, 20, 255) gives 20.
long long ReadNumber(const TIniFile& store, const TField& f, const TPreferences& prefs) {
  long long v = f.Default;
  if (auto text = store.Get(f.Section, f.Name)) {
    long long parsed;
    if (ParseInt(*text, parsed)) v = parsed;
  }
  if (f.Min != f.Max) {
    long long lo = f.MinFrom ? prefs.*f.MinFrom : f.Min;
    v = std::clamp(v, lo, f.Max);
  }
  return v;
}

}  // namespace

// The language goes to the callback before any field is read.
void TPreferences::Load(const TIniFile& store, const std::function<void(const std::string&)>& selectLanguage) {
  if (selectLanguage) {
    auto lang = store.Get("", "LanguageId");
    selectLanguage(lang ? *lang : UserLocaleName());
  }
  for (const auto& f : kFields) {
    std::visit(
        [&](auto member) {
          using T = std::remove_cvref_t<decltype(this->*member)>;
          if constexpr (std::is_same_v<T, std::string>) {
            auto v = store.Get(f.Section, f.Name);
            // A stored empty text is kept; only a missing value falls back to the documents folder
            // or to "".
            this->*member = v ? *v : f.DocumentsDefault ? DocumentsDir() : std::string();
          } else if constexpr (std::is_same_v<T, bool>) {
            // Any nonzero number is true; text such as "true" is not a number, so the default
            // applies.
            this->*member = ReadNumber(store, f, *this) != 0;
          } else {
            // Every uint8_t field has a range of at most 255, so the cast keeps its value exactly.
            this->*member = static_cast<T>(ReadNumber(store, f, *this));
          }
        },
        f.Member);
  }
}

// Values outside the table, and "LanguageId" unless languageOnly is set, are left in the store as
// they are.
void TPreferences::Save(TIniFile& store, bool languageOnly, const std::string& languageId) const {
  if (languageOnly) {
    store.Set("", "LanguageId", languageId);
    return;
  }
  for (const auto& f : kFields) {
    if (f.ReadOnly) continue;
    std::visit(
        [&](auto member) {
          using T = std::remove_cvref_t<decltype(this->*member)>;
          if constexpr (std::is_same_v<T, std::string>)
            store.Set(f.Section, f.Name, this->*member);
          else
            store.Set(f.Section, f.Name, std::to_string(static_cast<long long>(this->*member)));
        },
        f.Member);
  }
}

bool LoadPreferences(TPreferences& prefs, const std::string& path,
                     const std::function<void(const std::string&)>& selectLanguage, std::string* error) {
  auto store = std::make_shared<TIniFile>();
  bool ok = store->Load(path, error);
  // After a failed read, an empty store gives every field its default, and the language comes from
  // the locale.
  if (!ok) store = std::make_shared<TIniFile>();
  prefs.Load(*store, selectLanguage);
  // A file that could not be read is not kept: saving then reads it again and fails, leaving it as it is.
  prefs.Store = ok ? store : nullptr;
  return ok;
}

bool SavePreferences(const TPreferences& prefs, const std::string& path, bool languageOnly,
                     const std::string& languageId, std::string* error) {
  // Values written by others (and the language when not asked for) are kept: update the store, never rebuild it.
  std::shared_ptr<TIniFile> store = prefs.Store;
  // Without a kept store the file is read now, and a failed read stops before anything is written.
  if (!store) {
    store = std::make_shared<TIniFile>();
    if (!store->Load(path, error)) return false;
  }
  prefs.Save(*store, languageOnly, languageId);
  // The store is updated in memory before the write, so after a failed write prefs.Store still
  // holds the new values for the next save.
  return store->Save(path, error);
}
