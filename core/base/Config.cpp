// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/Config.h"

#include <filesystem>

#include "core/base/IniFile.h"
#include "core/base/MiscRout.h"
#include "core/base/UserDirs.h"

// Fields are cleared first so those the text does not reach stay empty, and anything after a third
// ';' is dropped: "A;7;B;x" gives "A", "7", "B", while "A" gives "A", "", "".
void SplitFields(const std::string& text, std::string& f1, std::string& f2, std::string& f3) {
  std::string* fields[] = {&f1, &f2, &f3};
  for (auto* f : fields) f->clear();
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    size_t end = text.find(';', start);
    *fields[i] = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

namespace {
int32_t NumberOrZero(const std::string& s) {
  long long v = 0;
  // Text that ParseInt rejects gives 0, and a larger number is narrowed to 32 bits by the cast.
  return ParseInt(s, v) ? static_cast<int32_t>(v) : 0;
}
}  // namespace

void TConfig::SetProductStrings(const std::string& publisher, const std::string& client) {
  std::string id;
  SplitFields(publisher, PublisherName, id, PublisherUpdateName);
  PublisherId = NumberOrZero(id);
  SplitFields(client, ClientName, id, ClientUpdateName);
  ClientId = NumberOrZero(id);
}

void TConfig::LoadMachineSettings(const TIniFile* machine) {
  namespace fs = std::filesystem;
  // Both defaults are built from DocumentsDir, which must be set before this call.
  LanguageDir = (fs::path(DocumentsDir) / "Language").string();
  FirmwareDir = (fs::path(DocumentsDir) / "Firmware Update").string();
  UpdateChannels = 0;
  // With no store only LanguageDir, FirmwareDir and UpdateChannels are reset; the other fields
  // keep the values they already held.
  if (!machine) return;
  if (auto v = machine->Get("", "LanguageDir")) LanguageDir = *v;
  if (auto v = machine->Get("", "FirmwareDir")) FirmwareDir = *v;
  long long n = 0;
  if (auto v = machine->Get("", "AllowPreRelease")) {
    n = 0;
    // A value that is no number leaves n at 0 and clears bit 0 just as "0" does; bit 1 below is
    // set only by a number other than 0.
    ParseInt(*v, n);
    UpdateChannels = (UpdateChannels & ~1u) | (n != 0 ? 1u : 0u);
  }
  if (auto v = machine->Get("", "AllowInternal")) {
    n = 0;
    if (ParseInt(*v, n) && n != 0) UpdateChannels |= 2u;
  }
  if (auto v = machine->Get("", "ExtraComponents")) ExtraComponents = *v;
  // An empty URL keeps the default address, while the other texts are taken even when empty.
  if (auto v = machine->Get("", "UpdateServiceUrl"); v && !v->empty()) UpdateServiceUrl = *v;
  if (auto v = machine->Get("", "UpdateCaFile")) UpdateCaFile = *v;
  if (auto v = machine->Get("", "PackagePassword")) PackagePassword = *v;
}

void TConfig::LoadMachineSettings() {
  // The path is built from PublisherName and RegistryKeyName, so both must be filled before this
  // call.
  std::string path = MachineSettingsPath(PublisherName, RegistryKeyName);
  TIniFile machine;
  // No path, or a file that does not load, is handled as no store at all.
  if (path.empty() || !machine.Load(path)) {
    LoadMachineSettings(nullptr);
    return;
  }
  LoadMachineSettings(&machine);
}
