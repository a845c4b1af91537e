// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Newer firmware packages from the update service: offers chosen against the inventory, downloaded into a clean
// work folder, verified, and installed into the firmware folder.
#include <string>

#include <nlohmann/json.hpp>

#include "core/update/UpdateClient.h"
#include "updatelib/FwzInventory.h"

namespace vekcfgu {

inline constexpr int64_t kMaxPackageSize = 0x200000;

struct TPackageUpdateParams {
  TUpdateClientSettings Client;
  std::string Brand;              // the publisher's update name
  std::string FirmwareDir;        // where verified packages are installed
  std::string StorageDir;         // its subfolder "fwz" is the work folder
  std::string Password = "KWV8";  // of the packages' descriptions
};

// Chooses the accepted offers of a package check answer (already parsed) into map; false when the answer is not an
// array of arrays. Offers whose file name is not a plain name are refused and logged.
bool AcceptOffers(const nlohmann::json& answer, TFwzMap& map, int& accepted, std::string& entry, TLogFile& log);
// Installs a verified download into the firmware folder through a temporary file and a rename: the folder never
// shows a half-written package. False with the reason.
bool InstallPackage(const std::string& staged, const std::string& destination, std::string* error = nullptr);
// The same for a package in memory that takes the place of the module's package at replaced (empty: none, or the
// same name): the new bytes go under the old name first and are then renamed to the new one, so that the folder
// always holds exactly one package of the module, never two or none.
bool InstallPackageData(const std::string& data, const std::string& destination, const std::string& replaced,
                        std::string* error = nullptr);
// Why a downloaded package is not the one offered for the module (object code and package version); empty when
// it is.
std::string CheckOfferedPackage(const std::string& data, const std::string& password, uint16_t objCode,
                                uint32_t version);
// 0 at least one package installed; 1 none; 2 check failed, answer invalid or work folder unusable; 3 no client.
int UpdatePackagesFromService(const TPackageUpdateParams& params, TFwzMap& map, TLogFile& log);

}  // namespace vekcfgu
