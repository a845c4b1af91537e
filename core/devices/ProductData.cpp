// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/devices/ProductData.h"

#include <filesystem>
#include <optional>

#include "core/base/Config.h"
#include "core/base/ResourceLibrary.h"
#include "core/base/UserDirs.h"
#include "core/devices/Models.h"

bool LoadProductData(const std::string& libraryPath, TConfig& config, TModels& models, std::string* styleSheet,
                     std::string* error) {
  // The path is recorded before the library is opened, so it stays set even on failure; every
  // other config field is written only after all six resources are found and the catalogue has
  // loaded.
  config.ResourceLibraryPath = libraryPath;
  TResourceLibrary lib;
  if (!lib.Open(libraryPath, error)) return false;
  std::optional<std::string> strings[4];
  // Strings 100 to 103 go into slots 0 to 3, and every slot is checked before any is used.
  for (int i = 0; i < 4; ++i) strings[i] = lib.GetString(100 + i);
  const std::optional<std::string> catalogue = lib.GetRawData(302), style = lib.GetRawData(400);
  if (!strings[0] || !strings[1] || !strings[2] || !strings[3] || !catalogue || !style) {
    if (error) *error = "product data missing in the resource library";
    return false;
  }
  try {
    // The catalogue resource is converted from UTF-16LE to UTF-8 first; an exception from loading
    // becomes the error text and a false return, before config is changed.
    models.LoadCatalogue(Utf16LeToUtf8(*catalogue));
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
  config.SetProductStrings(*strings[0], *strings[1]);
  config.RegistryKeyName = *strings[2];
  config.DocumentsDir = (std::filesystem::path(DocumentsDir()) / *strings[3]).string();
  if (styleSheet) *styleSheet = *style;
  return true;
}

void LoadFirmwarePackages(TModels& models, const TConfig& config, const std::string& folder) {
  // An empty folder falls back to config.FirmwareDir.
  models.LoadFirmwarePackages(folder.empty() ? config.FirmwareDir : folder, config.PackagePassword);
}
