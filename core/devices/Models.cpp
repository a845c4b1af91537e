// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/devices/Models.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <vector>

#include "core/base/FmtException.h"
#include "core/base/MiscRout.h"
#include "core/devices/Fwz.h"

namespace {
// Connection masks shared by several table rows; kConn4 adds cn1n1E and cn32E to kConn3.
constexpr uint8_t kConn3 = cn33E | cn3n3E;
constexpr uint8_t kConn4 = cn1n1E | cn32E | cn33E | cn3n3E;
}  // namespace

// clang-format off
const TModelSpec ModelSpecs[kModelSpecCount] = {
  // codes                          class               K      F  N      connections              T    P  E  O     V
  {{0x7000, 0x7011, 0x7002, 0x7013}, dcTarn3ph,          false, 0, false, kConn3,                  0,   0, 3, 0,    0, "Modern", "Tarn"},
  {{0x7001, 0x7012, 0x7003, 0x7014}, dcTarn3ph,          false, 2, false, kConn3,                  0,   0, 1, 0,    0, "Modern", "Tarn"},
  {{0x7006, 0x7017, 0x7008, 0x7019}, dcTarn3ph,          false, 0, false, cnAll,                   2,   0, 3, 0,    0, "Modern", "Tarn"},
  {{0x7007, 0x7018, 0x7009, 0x701A}, dcTarn3ph,          false, 2, false, cn32E | kConn3,          2,   0, 1, 0,    1, "Modern", "Tarn"},
  {{0x700D, 0x701E, 0, 0},           dcTarn1ph,          false, 0, false, cn1n1E,                  0,   0, 3, 0,    0, "Modern", "Tarn"},
  {{0x700F, 0x7020, 0x7010, 0x7021}, dcTarn1ph,          false, 2, false, cn1n1E,                  0,   0, 1, 0,    0, "Modern", "Tarn"},
  {{0x7024, 0x7028, 0, 0},           dcTarnR6X,          false, 0, false, cn3n3E,                  0,   0, 0, 0x8,  0, "Modern", "Tarn"},
  {{0x7025, 0, 0, 0},                dcTarnR6X,          false, 2, false, cn3n3E,                  0,   0, 0, 0x8,  0, "Modern", "Tarn"},
  {{0x7100, 0x7101, 0x7103, 0x7104}, dcVelaNxBasic,      false, 0, false, kConn3,                  3,   0, 0, 0,    0, "Modern", "VelaNx"},
  {{0x7102, 0x7105, 0, 0},           dcVelaNxBasic,      false, 0, false, kConn3,                  4,   0, 0, 0,    0, "Modern", "VelaNx"},
  {{0x7112, 0x7113, 0, 0},           dcVelaNxStandard,   false, 0, false, kConn3,                  4,   0, 0, 0,    0, "Modern", "VelaNx"},
  {{0x7114, 0x7115, 0, 0},           dcVelaNxStandard,   false, 0, false, kConn3,                  4,   1, 0, 0,    0, "Modern", "VelaNx"},
  {{0x7180, 0x7181, 0x7183, 0x7184}, dcVelaNxBasic,      false, 0, false, cn3n3E,                  3,   0, 0, 0,    0, "Modern", "VelaNx"},
  {{0x7182, 0x7185, 0, 0},           dcVelaNxBasic,      false, 0, false, cn3n3E,                  4,   0, 0, 0,    0, "Modern", "VelaNx"},
  {{0x7192, 0x7194, 0, 0},           dcVelaNxStandard,   false, 0, false, kConn3,                  4,   0, 0, 0,    0, "Modern", "VelaNx"},
  {{0x7193, 0x7195, 0, 0},           dcVelaNxStandard,   false, 0, false, kConn3,                  4,   1, 0, 0,    0, "Modern", "VelaNx"},
  {{0x7118, 0x7199, 0, 0},           dcNone,             false, 0, false, 0,                       0,   0, 0, 0,    0, "", ""},
  {{0x7029, 0, 0, 0},                dcLegacyTarnR1,     false, 3, false, cn1n1E,                  0,   0, 0, 0,    0, "Legacy", "Legacy"},
  {{0x702C, 0x702D, 0, 0},           dcLegacyTarnR6X,    false, 3, false, cn3n3E,                  0,   0, 1, 0x28, 0, "Legacy", "Legacy"},
  {{0x711A, 0, 0, 0},                dcLegacyTarnImp,    false, 1, true,  0,                       0xF, 0, 0, 0,    0, "Legacy", "Legacy"},
  {{0x711B, 0, 0, 0},                dcLegacy9,          false, 3, true,  0,                       0,   0, 0, 0,    0, "Legacy", "Legacy"},
  {{0x711C, 0, 0, 0},                dcLegacyVelaK4Lx,   false, 3, true,  cnAll,                   2,   0, 0, 0,    0, "Legacy", "Legacy"},
  {{0x711D, 0x711E, 0, 0},           dcLegacyVelaH9ATable, true, 1, false, cnAll,                  2,   0, 0, 0x3B, 0, "Legacy", "Legacy"},
  {{0x711F, 0, 0, 0},                dcLegacyVelaK4E,    true,  1, false, kConn4,                  1,   0, 0, 0x39, 2, "Legacy", "Legacy"},
  {{0x719A, 0, 0, 0},                dcLegacyVelaH9ATable, true, 1, false, cnAll,                  2,   0, 0, 0x3B, 0, "Legacy", "Legacy"},
  {{0x719B, 0x719C, 0x719D, 0},      dcLegacyVelaK4ETable, false, 1, false, kConn4,                2,   0, 0, 0x3,  0, "Legacy", "Legacy"},
  {{0x719E, 0x719F, 0, 0},           dcLegacyVelaK4ETable, false, 1, false, kConn4,                2,   0, 0, 0x5,  0, "Legacy", "Legacy"},
  {{0x71A5, 0, 0, 0},                dcLegacyVelaH9ATable, false, 1, false, kConn4,                2,   0, 0, 0x5,  0, "Legacy", "Legacy"},
  {{0x71A4, 0, 0, 0},                dcLegacy180,        true,  1, false, cnAll,                   2,   0, 0, 0xB,  0, "Legacy", "Legacy"},
  {{0x71A3, 0, 0, 0},                dcLegacyVelaH9E,    true,  1, false, cn1n1E | cn3n3E,         1,   0, 0, 0x9,  0, "Legacy", "Legacy"},
  {{0x71A2, 0, 0, 0},                dcLegacyVelaH9A,    true,  1, false, cnAll,                   2,   0, 0, 0x15, 2, "Legacy", "Legacy"},
  {{0x71A0, 0x71A1, 0, 0},           dcNone,             false, 0, false, 0,                       0,   0, 0, 0,    0, "", ""},
};
// clang-format on

const TModelSpec* FindModelSpec(uint16_t objectCode) {
  // Table rows pad unused code slots with 0, so without this check code 0 would match the first
  // padded row.
  if (objectCode == 0) return nullptr;  // 0 marks an unused slot
  // Linear scan in table order; the first row listing the code wins.
  for (const auto& spec : ModelSpecs)
    for (uint16_t code : spec.ObjectCodes)
      if (code == objectCode) return &spec;
  return nullptr;
}

namespace {

// Text that is not hexadecimal gives code 0.
uint16_t ParseHexCode(const std::string& text) {
  unsigned long long v;
  // The cast keeps only the low 16 bits, so a parsed 0x17000 becomes 0x7000.
  return ParseHex(text, v, 8) ? static_cast<uint16_t>(v) : 0;
}

}  // namespace

// Each line after the header is code;name;description, split on every ';' ("a;b;" gives an empty
// third field; extra fields are ignored). A line with a repeated code replaces the earlier model,
// and every line with a non-hexadecimal code lands on key 0. A short line throws after the earlier
// lines are already stored. Spec stays null for codes absent from ModelSpecs.
void TModels::LoadCatalogue(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);  // header
  // Counts from 1 for the header so error messages give the file's own line number.
  int lineNo = 1;
  while (std::getline(in, line)) {
    ++lineNo;
    // Strips the carriage return of CRLF files so the last field and the empty-line test are
    // unaffected.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
      size_t semi = line.find(';', start);
      fields.push_back(line.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
      if (semi == std::string::npos) break;
      start = semi + 1;
    }
    if (fields.size() < 3) throw FmtException("Model catalogue line %d has fewer than three fields", lineNo);
    auto model = std::make_unique<TModel>();
    model->ObjectCode = ParseHexCode(fields[0]);
    model->Name = fields[1];
    model->Description = fields[2];
    model->Spec = FindModelSpec(model->ObjectCode);
    Items[model->ObjectCode] = std::move(model);
  }
}

TModel* TModels::Find(uint16_t objectCode) const {
  auto it = Items.find(objectCode);
  return it == Items.end() ? nullptr : it->second.get();
}

// Walks from the start, so the cost grows with the index; the order is the container's iteration
// order by object code key.
TModel* TModels::GetByIndex(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  auto it = Items.begin();
  std::advance(it, index);
  return it->second.get();
}

// Returns -1 when the stored image has another id (including none loaded, id 0), 1 when the given
// version is at least the stored one, else 0: stored 0x010203 against device 0x010200 gives 0.
int TModel::CompareFirmware(uint8_t id, uint32_t version) const {
  if (Firmware.Id != id) return -1;
  return version >= Firmware.Version ? 1 : 0;
}

const TModel::TFirmware* TModel::FirmwareFor(uint8_t id) const { return Firmware.Id == id ? &Firmware : nullptr; }

// Keeps one image per model, the highest version seen; an equal version keeps the first, which
// with sorted files is the earliest name. The id is not compared, so a higher version replaces the
// image even under another id.
void TModel::SetFirmware(uint8_t id, uint32_t version, const std::string& packagePath, const std::string& fileName,
                         uint32_t size) {
  if (Firmware.Id != 0 && Firmware.Version >= version) return;
  Firmware = {id, version, packagePath, fileName, size};
}

// 0x010203 gives "1.2.3"; the top byte is not shown.
std::string TModel::VersionText(uint32_t version) {
  return Format("%d.%d.%d", static_cast<int>((version >> 16) & 255), static_cast<int>((version >> 8) & 255),
                static_cast<int>(version & 255));
}

// Bits 4 and 5 of Options choose the threshold: 0x28 gives 2, so 0.4; 0x3B gives 3, so 0.5; 0x15
// gives 1, so 0. A model without a spec gets 0.
double TModel::RunHoursThresholdMin() const {
  if (!Spec) return 0;
  switch ((Spec->Options >> 4) & 3) {
    case 2: return 0.4;
    case 3: return 0.5;
    default: return 0;
  }
}

void TModels::LoadFirmwarePackages(const std::string& folder, const std::string& password) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  std::error_code ec;
  // A directory error ends the listing quietly, leaving the files found so far; the extension test
  // ignores case.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (EqualsNoCase(it->path().extension().string(), ".fwz")) files.push_back(it->path());
  // Sorting fixes the load order, which decides ties in SetFirmware.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    TFwz package;
    if (!package.Load(file.string(), password)) continue;
    TModel* model = Find(package.ObjectCode);
    if (!model) continue;  // "Object code %04X is unsupported"
    // Images with a zero id or version, or not marked present, are skipped.
    for (const TFwzImage& image : package.Images)
      if (image.Id != 0 && image.Version != 0 && image.Present)
        model->SetFirmware(image.Id, image.Version, file.string(), image.Name, image.Size);
  }
}

// Rows are tried in order and the first match wins. Key 0xFFFF matches any key and Reg0F00 0xFFFF
// any registers[0]; the mask compares only the top nibble of registers[1], and mask 0 ignores it.
// Key 6, registers[0] 0x1007, registers[1] 0x4123 fails the 0x3000 row and returns 0x711E. Only
// registers[0] and [1] are read.
uint16_t TModels::IdentifyLegacy(uint16_t key, const uint16_t registers[4]) {
  static const struct {
    uint16_t Key, Reg0F00, Mask, Expected, ObjectCode;
  } kRows[] = {
      {0xFFFF, 0x0020, 0x0000, 0x0000, 0x7029}, {0x0072, 0x0072, 0x0000, 0x0000, 0x702C},
      {0x0073, 0x0073, 0x0000, 0x0000, 0x702D}, {0x0003, 0xFFFF, 0x0000, 0x0000, 0x711A},
      {0x0014, 0xFFFF, 0x0000, 0x0000, 0x711B}, {0x00CE, 0xFFFF, 0x0000, 0x0000, 0x711C},
      {0x0006, 0x1007, 0xF000, 0x3000, 0x711D}, {0x0006, 0x1007, 0xF000, 0x4000, 0x711E},
      {0x1013, 0x1013, 0x0000, 0x0000, 0x711F}, {0x0005, 0x1106, 0x0000, 0x0000, 0x719A},
      {0x0010, 0x1102, 0x0000, 0x0000, 0x719B}, {0x1115, 0x1115, 0xF000, 0x3000, 0x719C},
      {0x1115, 0x1115, 0xF000, 0x4000, 0x719D}, {0x1100, 0x110A, 0xF000, 0x3000, 0x719E},
      {0x1100, 0x110A, 0xF000, 0x4000, 0x719F}, {0x1111, 0x1111, 0x0000, 0x0000, 0x71A5},
      {0x1101, 0x1101, 0x0000, 0x0000, 0x71A4}, {0x1114, 0x1114, 0x0000, 0x0000, 0x71A3},
      {0x1112, 0x1112, 0x0000, 0x0000, 0x71A2}, {0x3303, 0x3303, 0x0000, 0x0000, 0x71A0},
      {0x3304, 0x3304, 0x0000, 0x0000, 0x71A1},
  };
  for (const auto& r : kRows) {
    if (r.Key != 0xFFFF && r.Key != key) continue;
    if (r.Reg0F00 != 0xFFFF && r.Reg0F00 != registers[0]) continue;
    if (((registers[1] ^ r.Expected) & r.Mask) != 0) continue;
    return r.ObjectCode;
  }
  // No row matched; 0 is the code FindModelSpec maps to no spec.
  return 0;
}
