// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The model catalogue: object code -> model names, built-in capabilities and the newest firmware at hand.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

enum TDeviceClass : uint8_t {
  dcNone = 0,
  dcTarn3ph = 1,
  dcTarn1ph = 2,
  dcTarnR6X = 3,
  dcVelaNxBasic = 4,
  dcVelaNxStandard = 5,
  dcLegacyTarnR1 = 6,
  dcLegacyTarnR6X = 7,
  dcLegacyTarnImp = 8,
  dcLegacy9 = 9,
  dcLegacyVelaK4Lx = 10,
  dcLegacyVelaK4ETable = 11,
  dcLegacyVelaH9ATable = 12,
  dcLegacyVelaK4E = 13,
  dcLegacy180 = 14,
  dcLegacyVelaH9E = 15,
  dcLegacyVelaH9A = 16,
};

// Wiring connections, bit i of TModelSpec::Connections.
enum TConnectionBit : uint8_t { cn1n1E = 1, cn31E = 2, cn3n1E = 4, cn32E = 8, cn33E = 16, cn3n3E = 32, cnAll = 63 };

struct TModelSpec {
  uint16_t ObjectCodes[4];
  TDeviceClass Class;
  bool KtvHundredths;
  uint8_t FirmwareKind;      // 0 service session, 1 legacy boot loader, 2 and 3 not upgradable
  bool NoVersionRegisters;
  uint8_t Connections;
  uint8_t Transformers;
  uint8_t Parts;             // 1: double meter
  uint8_t ExternalInputs;
  uint8_t Options;
  uint8_t ViewOptions;
  const char* PanelKind;     // "Modern", "Legacy" or ""
  const char* ViewKind;      // "Tarn", "VelaNx", "Legacy" or ""
};

inline constexpr int kModelSpecCount = 32;
extern const TModelSpec ModelSpecs[kModelSpecCount];

// Firmware image identifier of the legacy boot loader.
inline constexpr uint8_t kLegacyFirmwareId = 0x11;
// Size assumed for an image whose entry size cannot be told.
inline constexpr uint32_t kDefaultFirmwareSize = 200000;

// The first row whose codes contain the object code, or null.
const TModelSpec* FindModelSpec(uint16_t objectCode);

class TModel {
public:
  struct TFirmware {
    uint8_t Id = 0;
    uint32_t Version = 0;  // major << 16 | minor << 8 | patch
    std::string PackagePath;
    std::string FileName;
    uint32_t Size = 0;
  };

  std::string Name;
  std::string Description;
  uint16_t ObjectCode = 0;
  const TModelSpec* Spec = nullptr;
  TFirmware Firmware;

  // -1: no image for that identifier; 1: the given version is up to date; 0: the package is newer.
  int CompareFirmware(uint8_t id, uint32_t version) const;
  const TFirmware* FirmwareFor(uint8_t id) const;
  // Keeps the present record when it has an identifier and a version not below the offered one.
  void SetFirmware(uint8_t id, uint32_t version, const std::string& packagePath, const std::string& fileName,
                   uint32_t size);
  static std::string VersionText(uint32_t version);  // "%d.%d.%d"
  std::string FirmwareVersionText() const { return VersionText(Firmware.Version); }
  double RunHoursThresholdMin() const;
};

class TModels {
public:
  // Fills the catalogue from its text: a header line, then "code;name;description" lines.
  // Throws when a line has fewer than three fields.
  void LoadCatalogue(const std::string& text);
  TModel* Find(uint16_t objectCode) const;
  TModel* GetByIndex(int index) const;  // ascending object code order; null past the end
  int Count() const { return static_cast<int>(Items.size()); }
  void Clear() { Items.clear(); }
  // Attaches the newest firmware of every "*.fwz" package in the folder; a broken package costs only itself.
  void LoadFirmwarePackages(const std::string& folder, const std::string& password);
  // Object code of a legacy device from its key register (0x0300; 0xFFFF after an exception, 0 where not read)
  // and the four registers read from 0x0F00; 0 when no row matches.
  static uint16_t IdentifyLegacy(uint16_t key, const uint16_t registers[4]);

private:
  std::map<uint16_t, std::unique_ptr<TModel>> Items;
};
