// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The product data both front ends start from: the resource library's texts and catalogue, and the firmware
// packages of a folder.
#include <string>

struct TConfig;
class TModels;

// Reads the resource library at libraryPath: strings 100-103 into the product fields of config (the publisher, the
// client, the registry key name and the documents folder), catalogue 302 into models and the style sheet 400 into
// *styleSheet. False with a reason when the library cannot be opened or lacks any of them; config is then left as
// it was (but for ResourceLibraryPath).
bool LoadProductData(const std::string& libraryPath, TConfig& config, TModels& models, std::string* styleSheet,
                     std::string* error = nullptr);

// Attaches the firmware of the packages in folder (the configured firmware folder when empty), opened with the
// machine-wide package password of config.
void LoadFirmwarePackages(TModels& models, const TConfig& config, const std::string& folder = "");
