// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/devices/DeviceBackup.h"

#include <nlohmann/json.hpp>
#include <set>

#include "core/base/FmtException.h"
#include "core/devices/ConfigurationRules.h"
#include "core/devices/Device.h"
#include "core/devices/Models.h"

namespace {

using Json = nlohmann::json;
// The text the "format" member must hold; ParseBackup refuses any other text before it looks at
// the version.
constexpr const char* kFormatName = "vekcfg-backup";
// A register value: 32 bits, read signed or unsigned.
constexpr int64_t kMinRaw = -2147483648LL, kMaxRaw = 4294967295LL;

// Thrown by the helpers below and caught in ParseBackup, which turns Why into the error text; a
// parameter's reason gets its 1-based position put in front on the way out.
struct TBad {
  std::string Why;
};

// A missing member throws TBad, so the helpers built on this one go on only with a present value.
const Json& Member(const Json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end()) throw TBad{Format("member \"%s\" is missing", name)};
  return *it;
}

std::string Text(const Json& object, const char* name) {
  const Json& v = Member(object, name);
  if (!v.is_string()) throw TBad{Format("member \"%s\" must be a string", name)};
  return v.get<std::string>();
}

// The member must be a JSON integer within [lo, hi]; a float such as 3.0 is refused as not an
// integer. Example: "unit": 300 with the range 0 to 255 throws "member "unit" must be from 0 to
// 255".
int64_t Integer(const Json& object, const char* name, int64_t lo, int64_t hi) {
  const Json& v = Member(object, name);
  if (!v.is_number_integer()) throw TBad{Format("member \"%s\" must be an integer", name)};
  // Unsigned numbers above the signed range compare as unsigned, not as a wrapped negative.
  const bool inRange = v.is_number_unsigned() ? v.get<uint64_t>() <= static_cast<uint64_t>(hi)
                                               : v.get<int64_t>() >= lo && v.get<int64_t>() <= hi;
  if (!inRange)
    throw TBad{Format("member \"%s\" must be from %lld to %lld", name, static_cast<long long>(lo),
                      static_cast<long long>(hi))};
  // The range check has passed and hi is at most 4294967295 here, so the value fits int64_t.
  return v.get<int64_t>();
}

}  // namespace

// Exact, case-sensitive comparison; the first parameter with that name, or null when none has it.
const TBackupParameter* TDeviceBackup::Find(const std::string& name) const {
  for (const TBackupParameter& p : Parameters)
    if (p.Name == name) return &p;
  return nullptr;
}

// A device without a model leaves Model empty and ObjectCode 0; Firmware and Identifier stay empty
// for the caller to fill, and the parameters keep the order ConfigurationParameters returns.
TDeviceBackup MakeBackup(const TDevice& device) {
  TDeviceBackup backup;
  if (device.Model) {
    backup.Model = device.Model->Name;
    backup.ObjectCode = device.Model->ObjectCode;
  }
  backup.Name = device.Name;
  backup.Unit = device.UnitId;
  for (const TConfigurationParameter& p : ConfigurationParameters(device))
    if (const std::optional<int64_t> raw = ParameterRaw(device, p)) backup.Parameters.push_back({p.Name, *raw});
  return backup;
}

std::string BackupToJson(const TDeviceBackup& backup) {
  Json parameters = Json::array();
  for (const TBackupParameter& p : backup.Parameters) parameters.push_back({{"name", p.Name}, {"raw", p.Raw}});
  // nlohmann keeps members sorted; the order of the file does not matter to the reader.
  const Json doc{{"format", kFormatName},         {"version", kBackupFormatVersion}, {"model", backup.Model},
                 {"object_code", backup.ObjectCode}, {"firmware", backup.Firmware},     {"identifier", backup.Identifier},
                 {"name", backup.Name},             {"unit", backup.Unit},             {"parameters", parameters}};
  // Indent of two spaces, non-ASCII text kept as UTF-8, and invalid UTF-8 in a text replaced
  // instead of making dump throw.
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::optional<TDeviceBackup> ParseBackup(const char* data, size_t size, std::string* error) {
  const auto fail = [&](const std::string& why) -> std::optional<TDeviceBackup> {
    if (error) *error = why;
    return std::nullopt;
  };
  // Checked before parsing, so an oversized buffer is never handed to the parser.
  if (size > kMaxBackupBytes) return fail(Format("the backup is larger than %zu bytes", kMaxBackupBytes));
  Json doc;
  try {
    struct TTooDeep {};
    // The parser calls this for each event with its current depth; throwing TTooDeep aborts the
    // parse. It is not a Json::exception, so the inner catch gets it and the outer handler only
    // sees syntax errors.
    const Json::parser_callback_t limit = [](int depth, Json::parse_event_t, Json&) {
      if (depth >= kMaxBackupDepth) throw TTooDeep{};  // depth counts from 0 at the outermost value
      return true;
    };
    try {
      doc = Json::parse(data, data + size, limit);
    } catch (const TTooDeep&) {
      return fail(Format("the backup is nested deeper than %d levels", kMaxBackupDepth));
    }
  } catch (const Json::exception& e) {
    return fail(std::string("the backup is not JSON: ") + e.what());
  }
  try {
    if (!doc.is_object()) throw TBad{"the backup must be a JSON object"};
    if (Text(doc, "format") != kFormatName) throw TBad{Format("not a backup (\"format\" is not \"%s\")", kFormatName)};
    // An absurd number fails here with a range message; of the values in range only
    // kBackupFormatVersion is read.
    const int64_t version = Integer(doc, "version", 1, 1000000);
    if (version != kBackupFormatVersion)
      throw TBad{Format("backup version %lld is not supported (this program reads %d)", static_cast<long long>(version),
                        kBackupFormatVersion)};
    TDeviceBackup backup;
    backup.Model = Text(doc, "model");
    backup.ObjectCode = static_cast<uint16_t>(Integer(doc, "object_code", 0, 0xFFFF));
    backup.Firmware = Text(doc, "firmware");
    backup.Identifier = Text(doc, "identifier");
    backup.Name = Text(doc, "name");
    backup.Unit = static_cast<int>(Integer(doc, "unit", 0, 255));
    const Json& parameters = Member(doc, "parameters");
    if (!parameters.is_array()) throw TBad{"member \"parameters\" must be an array"};
    // Collects the names seen so far, so a second parameter with the same name fails with its
    // position.
    std::set<std::string> seen;
    for (size_t i = 0; i < parameters.size(); ++i) {
      const Json& p = parameters[i];
      try {
        if (!p.is_object()) throw TBad{"must be an object"};
        // The range takes a 32-bit register value read either way: from -2147483648 up to
        // 4294967295.
        TBackupParameter parameter{Text(p, "name"), Integer(p, "raw", kMinRaw, kMaxRaw)};
        if (parameter.Name.empty()) throw TBad{"has an empty name"};
        if (!seen.insert(parameter.Name).second) throw TBad{"\"" + parameter.Name + "\" appears twice"};
        backup.Parameters.push_back(std::move(parameter));
      } catch (const TBad& bad) {
        throw TBad{Format("parameter %zu: ", i + 1) + bad.Why};
      }
    }
    return backup;
  } catch (const TBad& bad) {
    return fail(bad.Why);
  }
}
