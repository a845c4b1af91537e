// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/Profile.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace sim {
namespace {

const std::map<std::string, int>& WiringNames() {
  static const std::map<std::string, int> names = {{"1n-1E", 0x11}, {"3-1E", 0x31}, {"3n-1E", 0x41},
                                                   {"3-2E", 0x32},  {"3-3E", 0x33}, {"3n-3E", 0x43}};
  return names;
}

// A legacy connection index is a position in this table: index 0 is 3n-3E (0x43), index 3 is 1n-1E
// (0x11).
const int kIndexWiring[6] = {0x43, 0x33, 0x32, 0x11, 0x41, 0x31};

// A space is named by the Modbus function that reads it; any other name rejects the profile.
int SpaceOf(const std::string& name) {
  if (name == "holding") return kHoldingRegisters;
  if (name == "input") return kInputRegisters;
  if (name == "discrete") return kDiscreteInputs;
  throw std::runtime_error("unknown register space " + name);
}

// A missing key gives an empty list; anything but a list throws, and each code must fit 0..0xFFFF.
std::vector<uint16_t> Codes(const Json& object, const char* key) {
  std::vector<uint16_t> codes;
  auto it = object.find(key);
  if (it == object.end()) return codes;
  if (!it->is_array()) throw std::runtime_error(std::string(key) + ": a list is expected");
  for (const Json& c : *it) codes.push_back(static_cast<uint16_t>(JsonInt(c, key, 0, 0xFFFF)));
  return codes;
}

void AddEntries(const Json& item, TBlock& block) {
  static const std::map<std::string, std::pair<TRegType, int>> types = {
      {"bit", {TRegType::Bit, 1}},   {"u16", {TRegType::U16, 1}}, {"s16", {TRegType::S16, 1}},
      {"sm16", {TRegType::Sm16, 1}}, {"u32", {TRegType::U32, 2}}, {"s32", {TRegType::S32, 2}},
      {"sm32", {TRegType::Sm32, 2}}};
  static const std::map<std::string, TRole> roles = {
      {"unit_id", TRole::UnitId}, {"baud", TRole::BaudCode}, {"unlock", TRole::Unlock}, {"commit", TRole::Commit}};
  // A bare number reserves registers with no name: 4 moves the next entry's Offset on by 4.
  if (item.is_number_integer()) {  // a gap of n registers
    TRegEntry gap;
    gap.Type = TRegType::Gap;
    gap.Size = static_cast<int>(JsonInt(item, "gap", 1, 64));
    gap.Offset = block.Length;
    block.Length += gap.Size;
    block.Entries.push_back(gap);
    return;
  }
  // An entry is [name or names, type, scale, options], with scale and options optional.
  if (!item.is_array() || item.size() < 2 || item.size() > 4)
    throw std::runtime_error("bad register entry " + item.dump());
  auto type = types.find(item[1].get<std::string>());
  if (type == types.end()) throw std::runtime_error("unknown register type in " + item.dump());
  // Several names share one type, scale and options and are laid out one after another:
  // [["a","b"],"u32"] puts a at the current Length and b two registers later.
  const Json names = item[0].is_array() ? item[0] : Json::array({item[0]});
  const Json options = item.size() > 3 ? item[3] : Json::object();
  for (const Json& name : names) {
    TRegEntry e;
    e.Name = name.get<std::string>();
    e.Type = type->second.first;
    e.Size = type->second.second;
    e.Offset = block.Length;
    e.Scale = item.size() > 2 ? item[2].get<double>() : 1.0;
    // Written as a negation so that NaN is rejected as well.
    if (!(e.Scale > 0)) throw std::runtime_error("scale must be above 0 in " + item.dump());
    if (options.contains("v")) e.Value = JsonReal(options, "v", 0);
    const std::string role = JsonText(options, "role", "");
    if (!role.empty()) {
      auto r = roles.find(role);
      if (r == roles.end()) throw std::runtime_error("unknown role " + role);
      e.Role = r->second;
    }
    e.Quantity = ParseQuantity(e.Name);
    // A measurement states its register's unit; a wrong dimension is a mistake in the profile.
    const std::string unitName = JsonText(options, "unit", "");
    const std::optional<TUnit> unit = UnitNamed(unitName);
    if (!unit) throw std::runtime_error("unknown unit \"" + unitName + "\" in " + item.dump());
    const std::string base = BaseUnitOf(e.Quantity);
    // The unit's base must be the base unit of the quantity parsed from the register name; a unit
    // of another dimension stops the load with the name in the message.
    if (unit->Base != base)
      throw std::runtime_error(e.Name + " measures " + (base.empty() ? "a plain number" : base) + ", not \"" +
                               unitName + "\"");
    e.Unit = *unit;
    // Length grows by each entry's size, so offsets follow without holes except the gaps named in
    // the profile.
    block.Length += e.Size;
    block.Entries.push_back(e);
  }
}

// Defaults: holding space, start 0, read-only.
TBlock LoadBlock(const Json& item) {
  TBlock block;
  block.Space = SpaceOf(JsonText(item, "space", "holding"));
  block.Start = static_cast<uint16_t>(JsonInt(item, "start", 0, 0, 0xFFFF));
  block.Writable = JsonBool(item, "write", false);
  for (const Json& entry : item.at("entries")) AddEntries(entry, block);
  // Checked after all entries are added, in int arithmetic: start 0xFFF0 with 20 registers reaches
  // 65540 and is rejected.
  if (block.Start + block.Length > 0x10000) throw std::runtime_error("block beyond register 0xFFFF");
  return block;
}

// Included files are merged first, so this file's blocks can replace theirs; depth 0 is the top
// file and includes nested more than four levels below it fail.
void Merge(const Json& json, const std::string& folder, TProfile& p, int depth) {
  if (depth > 4) throw std::runtime_error("profile includes nested too deeply");
  if (auto inc = json.find("include"); inc != json.end())
    for (const Json& name : *inc) Merge(LoadJsonFile(folder + "/" + name.get<std::string>()), folder, p, depth + 1);
  if (auto blocks = json.find("blocks"); blocks != json.end()) {
    for (const Json& item : *blocks) {
      TBlock block = LoadBlock(item);
      // A block at the same place as an included one replaces it (a model that lays a group out differently).
      auto same = std::find_if(p.Blocks.begin(), p.Blocks.end(),
                               [&](const TBlock& b) { return b.Space == block.Space && b.Start == block.Start; });
      // A replaced block keeps the position of the one it replaces.
      if (same != p.Blocks.end())
        *same = std::move(block);
      else
        p.Blocks.push_back(std::move(block));
    }
  }
  // Optional blocks that some models lack:
  // "without": [{"codes": [...], "blocks": ["holding 0x1600", ...], "exception": 2}].
  if (auto without = json.find("without"); without != json.end()) {
    // Applies to the blocks merged so far, those of included files among them, so a named block
    // must already exist.
    for (const Json& item : *without) {
      const std::vector<uint16_t> codes = Codes(item, "codes");
      // Only 1 or 2 are accepted; 2 when none is given.
      const auto exception = static_cast<uint8_t>(JsonInt(item, "exception", 2, 1, 2));
      for (const Json& name : item.at("blocks")) {
        const std::string text = name.get<std::string>();
        const size_t space = text.find(' ');
        const int kind = SpaceOf(text.substr(0, space));
        // The text after the first space is the block's start, read through JsonInt from a JSON
        // string.
        const auto start = JsonInt(Json(text.substr(space + 1)), "blocks", 0, 0xFFFF);
        auto block = std::find_if(p.Blocks.begin(), p.Blocks.end(),
                                  [&](const TBlock& b) { return b.Space == kind && b.Start == start; });
        if (block == p.Blocks.end()) throw std::runtime_error("without: no block " + text);
        // Codes accumulate when several items name the same block, while the exception of the last
        // item wins.
        block->Without.insert(block->Without.end(), codes.begin(), codes.end());
        block->MissingException = exception;
      }
    }
  }
}

}  // namespace

int WiringCode(const std::string& name) {
  auto it = WiringNames().find(name);
  return it == WiringNames().end() ? 0 : it->second;
}

// Indexes outside 0..5 give 0 instead of reading past the table.
int WiringFromIndex(int index) { return index >= 0 && index < 6 ? kIndexWiring[index] : 0; }

int IndexFromWiring(int code) {
  for (int i = 0; i < 6; ++i)
    if (kIndexWiring[i] == code) return i;
  return -1;
}

bool TProfile::Has(uint16_t code) const {
  return std::find(ObjectCodes.begin(), ObjectCodes.end(), code) != ObjectCodes.end();
}

bool TProfile::IsDouble(uint16_t code) const {
  return std::find(DoubleCodes.begin(), DoubleCodes.end(), code) != DoubleCodes.end();
}

// The first rule that names the code, or names no code, decides alone; if it names neither
// register the model has no ratios and later rules are not consulted. With rules [{codes:[5]},
// {kta:"X"}], code 5 gives null and code 6 the second rule.
const TRatioRule* TProfile::RatiosOf(uint16_t code) const {
  for (const TRatioRule& r : Ratios)
    if (r.Codes.empty() || std::find(r.Codes.begin(), r.Codes.end(), code) != r.Codes.end())
      return r.Kta.empty() && r.Ktv.empty() ? nullptr : &r;
  return nullptr;
}

// The first identity with that object code, or null.
const TLegacyIdentity* TProfile::IdentityOf(uint16_t code) const {
  for (const TLegacyIdentity& id : Identities)
    if (id.ObjectCode == code) return &id;
  return nullptr;
}

// Plain fields and ratio rules come first, the blocks through Merge next; the ratio registers can
// be checked only after that, once all blocks are known.
TProfile LoadProfile(const Json& json, const std::string& folder) {
  TProfile p;
  p.Class = static_cast<int>(JsonInt(json, "class", 0, 1, 16));
  p.Family = JsonText(json, "family", "");
  // A missing family gives an empty text and fails this check, so each profile must name one.
  if (p.Family != "modern" && p.Family != "legacy") throw std::runtime_error("family must be modern or legacy");
  p.Title = JsonText(json, "title", "");
  p.ObjectCodes = Codes(json, "object_codes");
  if (p.ObjectCodes.empty()) throw std::runtime_error("a profile needs object codes");
  p.DoubleCodes = Codes(json, "double_codes");
  p.ImageId = static_cast<int>(JsonInt(json, "image_id", 1, 0, 255));
  if (auto product = json.find("product"); product != json.end()) {
    p.ProductName = JsonText(*product, "name", "");
    p.ProductSuffix = JsonText(*product, "suffix", "");
  }
  if (auto ids = json.find("identities"); ids != json.end()) {
    for (const Json& item : *ids) {
      TLegacyIdentity id;
      id.ObjectCode = static_cast<uint16_t>(JsonInt(item, "object_code", 0, 0, 0xFFFF));
      // An absent or null key or f00 leaves the optional empty, meaning the model has no such
      // register.
      if (item.contains("key") && !item["key"].is_null())
        id.Key = static_cast<uint16_t>(JsonInt(item["key"], "key", 0, 0xFFFF));
      if (item.contains("f00") && !item["f00"].is_null())
        id.F00 = static_cast<uint16_t>(JsonInt(item["f00"], "f00", 0, 0xFFFF));
      id.F01High = static_cast<uint16_t>(JsonInt(item, "f01_high", 0, 0, 0xF000));
      p.Identities.push_back(id);
    }
  }
  if (auto wiring = json.find("wiring"); wiring != json.end()) {
    // Without a "wiring" object the struct's 0x43 stays and no register holds it; with one, an
    // unknown default name gives 0 and is rejected.
    p.Wiring = WiringCode(JsonText(*wiring, "default", "3n-3E"));
    if (p.Wiring == 0) throw std::runtime_error("unknown wiring " + wiring->dump());
    if (wiring->contains("register")) {
      p.WiringSpace = SpaceOf(JsonText(*wiring, "space", "holding"));
      p.WiringRegister = static_cast<uint16_t>(JsonInt(*wiring, "register", 0, 0, 0xFFFF));
      // Any encoding but "index" is read as the high byte of a code.
      p.WiringIsIndex = JsonText(*wiring, "encoding", "high_byte") == "index";
    }
  }
  // "ratios": [{"codes": [...], "kta": "*KTA", "ktv": "*KTV", "ktv_scale": 1}, ...], the first that names the
  // model (or names none) applies.
  if (auto ratios = json.find("ratios"); ratios != json.end()) {
    for (const Json& item : *ratios) {
      TRatioRule r;
      r.Codes = Codes(item, "codes");
      r.Kta = JsonText(item, "kta", "");
      r.Ktv = JsonText(item, "ktv", "");
      r.KtvScale = JsonReal(item, "ktv_scale", 1.0);
      p.Ratios.push_back(r);
    }
  }
  p.KiloPowerFrom = JsonReal(json, "kilo_power_from", 5000);
  Merge(json, folder, p, 0);
  // Ratio registers must exist where the rules say.
  for (const TRatioRule& r : p.Ratios)
    for (const std::string& name : {r.Kta, r.Ktv}) {
      if (name.empty()) continue;
      bool found = false;
      for (const TBlock& b : p.Blocks)
        for (const TRegEntry& e : b.Entries) found = found || e.Name == name;
      if (!found) throw std::runtime_error("ratios: no register " + name);
    }
  return p;
}

// Only regular .json files directly in the folder are read, sorted by path so the load order, and
// with it which profile the lookups find first, is the same on each run.
TProfileLibrary::TProfileLibrary(const std::string& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().extension() == ".json") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    try {
      Profiles.push_back(std::make_unique<TProfile>(LoadProfile(LoadJsonFile(file.string()), folder)));
    } catch (const std::exception& e) {
      // One bad file fails the whole library; the message carries the file's name.
      throw std::runtime_error(file.filename().string() + ": " + e.what());
    }
  }
}

// With two profiles of one class the first in file order wins.
const TProfile* TProfileLibrary::ByClass(int deviceClass) const {
  for (const auto& p : Profiles)
    if (p->Class == deviceClass) return p.get();
  return nullptr;
}

// Likewise the first profile, in file order, that lists the code wins.
const TProfile* TProfileLibrary::ByObjectCode(uint16_t code) const {
  for (const auto& p : Profiles)
    if (p->Has(code)) return p.get();
  return nullptr;
}

}  // namespace sim
