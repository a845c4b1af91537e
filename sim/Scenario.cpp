// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/Scenario.h"

#include <cstdio>
#include <stdexcept>

namespace sim {
namespace {

// Caps the devices list of each line; the check at the end of LoadScenario enforces it.
constexpr size_t kMaxDevicesPerLine = 250;
// The upper bound of the scenario's speed factor, where 1 is real time; LoadScenario rejects
// anything above it.
constexpr double kMaxSpeed = 1e6;  // simulated seconds per second

// Reads a device's optional "faults" object. Every missing key keeps the TFaults default, and
// every number present must lie in its range.
TFaults LoadFaults(const Json& json) {
  TFaults f;
  f.BadCrc = JsonBool(json, "bad_crc", false);
  f.Silent = JsonBool(json, "silent", false);
  f.DelayMs = static_cast<int>(JsonInt(json, "delay_ms", 0, 0, 60000));
  f.DropFirst = static_cast<int>(JsonInt(json, "drop_first", 0, 0, 1000000));
  f.NoData = JsonBool(json, "no_data", false);
  f.RefuseCommit = JsonBool(json, "refuse_commit", false);
  // -1 is the default and turns the cut-off off, since TSimDevice::HandlePdu only counts writes
  // when this is 0 or more.
  f.SilentAfterWrites = static_cast<int>(JsonInt(json, "silent_after_writes", -1, -1, 1000000));
  f.KeepsBaud = JsonBool(json, "keeps_baud", false);
  if (auto reversed = json.find("reversed_ct"); reversed != json.end()) {
    if (!reversed->is_array()) throw std::runtime_error("reversed_ct is a list of phases (1-3)");
    // Phase k sets bit k - 1, as TLiveState.ReversedCt expects, so [1, 3] gives 0x5. A phase
    // listed twice sets the same bit again, and elements outside 1-3 throw.
    for (const Json& phase : *reversed) f.ReversedCt |= 1 << (JsonInt(phase, "reversed_ct", 1, 3) - 1);
  }
  f.SwappedPhases = JsonBool(json, "swapped_phases", false);
  f.Voltage = JsonReal(json, "voltage", 1.0);
  // The condition is written negated so that a NaN, for which every comparison is false, is
  // rejected as well.
  if (!(f.Voltage >= 0 && f.Voltage <= 2)) throw std::runtime_error("voltage must be from 0 to 2");
  return f;
}

// Builds one device's configuration. An object code picks the profile directly. Without one, the
// class (1-16) picks a profile and the device takes that profile's first object code.
TDeviceConfig LoadDevice(const Json& json, const TProfileLibrary& profiles, TLineKind line) {
  if (!json.is_object()) throw std::runtime_error("a device is a JSON object");
  TDeviceConfig d;
  if (json.contains("object_code")) {
    d.ObjectCode = static_cast<uint16_t>(JsonInt(json["object_code"], "object_code", 0, 0xFFFF));
    d.Profile = profiles.ByObjectCode(d.ObjectCode);
    if (!d.Profile) throw std::runtime_error("no profile has object code " + json["object_code"].dump());
  } else {
    const int deviceClass = static_cast<int>(JsonInt(json, "class", 0, 1, 16));
    d.Profile = profiles.ByClass(deviceClass);
    if (!d.Profile) throw std::runtime_error("no profile for class " + std::to_string(deviceClass));
    d.ObjectCode = d.Profile->ObjectCodes.front();
  }
  // When both are given, the class must be the one of the profile the object code found.
  if (json.contains("class") && json.contains("object_code") && JsonInt(json, "class", 0, 0, 16) != d.Profile->Class)
    throw std::runtime_error("object code and class do not agree");
  // M-Bus primary addresses run from 0 to 250, Modbus unit ids from 1 to 247; both default to 1.
  const int maxAddress = line == TLineKind::MBus ? 250 : 247;
  d.Address = static_cast<int>(JsonInt(json, "address", 1, line == TLineKind::MBus ? 0 : 1, maxAddress));
  d.Name = JsonText(json, "name", "");
  // Without a name the device is called by object code and address, e.g. object code 0x1234 at
  // address 5 gives "1234@5".
  if (d.Name.empty()) {
    char name[32];
    std::snprintf(name, sizeof name, "%04X@%d", d.ObjectCode, d.Address);
    d.Name = name;
  }
  // The default id code puts the class in the third byte and the address in the low bits, e.g.
  // class 3 at address 5 gives 0x4A030005.
  d.IdCode = static_cast<uint32_t>(JsonInt(json, "id_code", 0x4A000000LL | (d.Profile->Class << 16) | d.Address, 0, 0xFFFFFFFFLL));
  const long long number =
      JsonInt(json, "identification_no", 10000000LL + d.Profile->Class * 10000LL + d.Address, 0, 99999999LL);
  d.IdentificationNo = ToBcd(static_cast<uint32_t>(number));
  d.Manufacturer = JsonText(json, "manufacturer", "ZOK");
  // The letters are packed five bits each into the M-Bus manufacturer code, so only A to Z are
  // allowed.
  if (d.Manufacturer.size() != 3 || d.Manufacturer.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos)
    throw std::runtime_error("manufacturer must be three capital letters");
  d.MBusVersion = static_cast<int>(JsonInt(json, "mbus_version", 1, 0, 254));
  d.Medium = static_cast<int>(JsonInt(json, "medium", 2, 0, 254));
  d.FwVersion = ParseVersion(JsonText(json, "firmware", "1.2.3"));
  d.BootVersion = ParseVersion(JsonText(json, "boot", "1.0.0"));
  // -1 leaves the choice to the profile: the TSimDevice constructor then takes the profile's image
  // id.
  d.ImageId = static_cast<int>(JsonInt(json, "image_id", -1, -1, 255));
  d.ImageInfo = static_cast<uint32_t>(JsonInt(json, "image_info", 0, 0, 0xFFFFFF));
  if (auto product = json.find("product"); product != json.end()) {
    d.ProductName = JsonText(*product, "name", "");
    d.ProductSuffix = JsonText(*product, "suffix", "");
  }
  // Without a wiring key Wiring stays 0, and the device takes the profile's wiring. An unknown
  // name also yields 0 and is rejected here.
  if (json.contains("wiring")) {
    d.Wiring = WiringCode(JsonText(json, "wiring", ""));
    if (d.Wiring == 0) throw std::runtime_error("unknown wiring " + json["wiring"].dump());
  }
  // The default load spreads the devices over 0.8 to 1.2 by address, e.g. address 7 gives 0.8 +
  // 0.2 = 1.0.
  d.Load = JsonReal(json, "load", 0.8 + 0.1 * (d.Address % 5));
  // 0 means the device runs at the line's rate (see TSimDevice::SetLineBaud).
  d.Baud = static_cast<int>(JsonInt(json, "baud", 0, 0, 115200));
  d.MBusDelayChars = static_cast<int>(JsonInt(json, "mbus_delay_chars", 0, 0, 1000));
  if (auto faults = json.find("faults"); faults != json.end()) d.Faults = LoadFaults(*faults);
  // Preset values are accepted only for registers that some block of the profile names as Static,
  // i.e. settings rather than measurements. They replace the profile's value in
  // TSimDevice::InitialValue.
  if (auto values = json.find("values"); values != json.end()) {
    if (!values->is_object()) throw std::runtime_error("values is an object of register names and values");
    for (const auto& [name, value] : values->items()) {
      if (!value.is_number()) throw std::runtime_error("value of " + name + " must be a number");
      bool known = false;
      for (const TBlock& b : d.Profile->Blocks)
        for (const TRegEntry& e : b.Entries)
          known = known || (e.Name == name && e.Quantity.Kind == TQuantityKind::Static);
      if (!known) throw std::runtime_error("the profile has no setting register " + name);
      d.Values[name] = value.get<double>();
    }
  }
  return d;
}

// Maps a scenario's "kind" text to a line kind; any other text, including an empty one, throws.
TLineKind KindOf(const std::string& name) {
  if (name == "rtu") return TLineKind::Rtu;
  if (name == "tcp") return TLineKind::Tcp;
  if (name == "mbus") return TLineKind::MBus;
  if (name == "bacnet") return TLineKind::Bacnet;
  throw std::runtime_error("line kind must be rtu, tcp, mbus or bacnet: " + name);
}

}  // namespace

const char* LineKindName(TLineKind kind) {
  switch (kind) {
    case TLineKind::Rtu: return "rtu";
    case TLineKind::Tcp: return "tcp";
    case TLineKind::MBus: return "mbus";
    case TLineKind::Bacnet: return "bacnet";
  }
  // Reached only for a value outside the four enumerators.
  return "?";
}

// Packs each part into a byte, e.g. "1.2.3" gives 0x010203. The trailing %c makes "1.2.3x" convert
// four items and "1.2" only two, so both are rejected, as is any part above 255.
uint32_t ParseVersion(const std::string& text) {
  unsigned major = 0, minor = 0, patch = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%u.%u.%u%c", &major, &minor, &patch, &tail) != 3 || major > 255 || minor > 255 ||
      patch > 255)
    throw std::runtime_error("version must be major.minor.patch: " + text);
  return major << 16 | minor << 8 | patch;
}

// Puts the lowest decimal digit into the lowest nibble, e.g. 12345678 gives 0x12345678. Only eight
// digits are kept, so larger numbers lose their upper digits; LoadDevice limits the input to
// 99999999.
uint32_t ToBcd(uint32_t number) {
  uint32_t bcd = 0;
  for (int digit = 0; digit < 8; ++digit, number /= 10) bcd |= (number % 10) << (4 * digit);
  return bcd;
}

TScenario LoadScenario(const Json& json, const TProfileLibrary& profiles) {
  if (!json.is_object()) throw std::runtime_error("a scenario is a JSON object");
  TScenario s;
  s.Speed = JsonReal(json, "speed", 1.0);
  // Negated so that a NaN speed fails too.
  if (!(s.Speed > 0 && s.Speed <= kMaxSpeed)) throw std::runtime_error("speed must be above 0 and at most 1000000");
  // at() requires the "lines" key rather than supplying a default.
  const Json& lines = json.at("lines");
  if (!lines.is_array() || lines.empty()) throw std::runtime_error("lines: a list of at least one line is expected");
  for (const Json& item : lines) {
    TLineConfig line;
    line.Kind = KindOf(JsonText(item, "kind", ""));
    // An unnamed line is called by its kind and position, e.g. an rtu line listed second is
    // "rtu2".
    line.Name = JsonText(item, "name", std::string(LineKindName(line.Kind)) + std::to_string(s.Lines.size() + 1));
    // Default rates: 2400 for M-Bus, 38400 for BACnet, 19200 otherwise.
    const int defaultBaud = line.Kind == TLineKind::MBus ? 2400 : line.Kind == TLineKind::Bacnet ? 38400 : 19200;
    line.Baud = static_cast<int>(JsonInt(item, "baud", defaultBaud, 300, 115200));
    line.Parity = JsonText(item, "parity", line.Kind == TLineKind::MBus ? "even" : "none");
    line.Link = JsonText(item, "link", "");
    line.Host = JsonText(item, "host", "127.0.0.1");
    line.Port = static_cast<int>(JsonInt(item, "port", 0, 0, 65535));
    line.Silent = JsonBool(item, "silent", false);
    line.Timing = JsonBool(item, "timing", false);
    line.ModbusTimeoutMs = static_cast<int>(JsonInt(item, "modbus_timeout_ms", 60000, 10, 3600000));
    line.OverTcp = JsonBool(item, "over_tcp", false);
    if (line.OverTcp && line.Kind != TLineKind::Rtu && line.Kind != TLineKind::MBus)
      throw std::runtime_error("over_tcp is for rtu and mbus lines");
    line.MaxClients = static_cast<int>(JsonInt(item, "max_clients", 0, 0, 32));
    line.Echo = JsonBool(item, "echo", false);
    if (auto noise = item.find("noise"); noise != item.end()) {
      // At most eight stray bytes, each from 0 to 255.
      if (!noise->is_array() || noise->size() > 8) throw std::runtime_error("noise: a list of at most 8 bytes");
      for (const Json& b : *noise) line.Noise.push_back(static_cast<uint8_t>(JsonInt(b, "noise", 0, 255)));
    }
    line.GarbleOtherRates = JsonBool(item, "garble_other_rates", false);
    // A token object overrides only the keys it has. A "masters" key replaces the default {1, 2,
    // 3} entirely, even with an empty list, and each master must be 0-127.
    if (auto token = item.find("token"); token != item.end()) {
      line.Token.BurstMs = static_cast<int>(JsonInt(*token, "burst_ms", 3000, 0, 600000));
      line.Token.PauseMs = static_cast<int>(JsonInt(*token, "pause_ms", 500, 10, 600000));
      line.Token.IntervalMs = static_cast<int>(JsonInt(*token, "interval_ms", 10, 1, 1000));
      if (token->contains("masters")) {
        line.Token.Masters.clear();
        for (const Json& m : token->at("masters")) line.Token.Masters.push_back(static_cast<int>(JsonInt(m, "masters", 0, 127)));
      }
    }
    // A line without "devices" gets none.
    const Json& devices = item.value("devices", Json::array());
    if (!devices.is_array() || devices.size() > kMaxDevicesPerLine) throw std::runtime_error("devices: a list of at most 250");
    for (const Json& d : devices) {
      // Wraps a device's error with the line's name and the first 80 characters of the device's
      // JSON, so the faulty entry can be found in a long scenario.
      try {
        line.Devices.push_back(LoadDevice(d, profiles, line.Kind));
      } catch (const std::exception& e) {
        throw std::runtime_error("line " + line.Name + ", device " + d.dump().substr(0, 80) + ": " + e.what());
      }
    }
    s.Lines.push_back(std::move(line));
  }
  return s;
}

}  // namespace sim
