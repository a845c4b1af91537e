// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/acceptance/SiteAcceptance.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <pugixml.hpp>
#include <shared_mutex>
#include <thread>

#include "core/base/FileUtil.h"
#include "core/base/FmtException.h"
#include "core/base/UiTextHandler.h"
#include "core/base/XmlUtil.h"
#include "core/devices/ConfigurationRules.h"
#include "core/devices/Devices.h"
#include "core/devices/Fwz.h"
#include "core/devices/Models.h"
#include "core/devices/ParameterChoices.h"
#include "core/devices/ProjectFile.h"
#include "core/devices/VariableSpec.h"
#include "core/search/CombinationScan.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSection = "Site acceptance";
constexpr int32_t kPollEverything = 0xFFFF;  // measurements and configuration, as the view and the panel read them
// Below this a power is no direction: a phase without load reads a few watts either way.
constexpr double kPowerNoise = 1.0;

// "%s" placeholders of a looked-up text filled in order; texts from language files are never printf formats.
std::string Fill(const std::string& format, const std::vector<std::string>& args) {
  std::string out;
  size_t next = 0;
  // Each "%s" takes the next argument, "%%" gives one "%", and any other "%" is copied as it is.
  // With "%s of %s" and only {"a"} the result is "a of ", and spare arguments are dropped.
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && (format[i + 1] == 's' || format[i + 1] == '%')) {
      if (format[i + 1] == '%')
        out += '%';
      else if (next < args.size())
        out += args[next++];
      ++i;
      continue;
    }
    out += format[i];
  }
  return out;
}

std::string Number(double v, int decimals) { return Format("%.*f", decimals, v); }

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  // Parts are separated by "; ": {"V1 231.0 V", "V2 229.5 V"} becomes "V1 231.0 V; V2 229.5 V",
  // and an empty list gives "".
  for (const std::string& p : parts) out += (out.empty() ? "" : "; ") + p;
  return out;
}

// Bundles the device being checked, the texts and the output vector, so each check appends rows
// tagged with that device's name and address. It holds references only, so all three must outlive
// it.
class TChecker {
public:
  TChecker(const TSiteDevice& device, const TUiTextHandler& texts, std::vector<TAcceptanceRow>& rows)
      : Device(device), Texts(texts), Rows(rows) {}

  std::string T(const char* key, const char* defaultText) const { return Texts.GetText(kSection, key, defaultText); }

  void Add(const char* checkKey, const char* checkDefault, TAcceptanceResult result, const std::string& reason) {
    Rows.push_back({Device.Name, Device.Unit, T(checkKey, checkDefault), result, reason});
  }

  const TSiteDevice& Device;
  const TUiTextHandler& Texts;
  std::vector<TAcceptanceRow>& Rows;
};

const TMeasuredValue* Measure(const TDeviceFindings& found, const std::string& name) {
  // Returns the first entry of that name that is valid and finite, so a NaN or infinite reading
  // counts as not measured.
  for (const TMeasuredValue& m : found.Measures)
    if (m.Name == name && m.Valid && std::isfinite(m.Number)) return &m;
  return nullptr;
}

// Values of one quantity per phase ("V1".."V3"), the valid ones only, with their phase number.
std::vector<std::pair<int, const TMeasuredValue*>> Phases(const TDeviceFindings& found, const char* head) {
  std::vector<std::pair<int, const TMeasuredValue*>> out;
  for (int k = 1; k <= 3; ++k)
    if (const TMeasuredValue* m = Measure(found, head + std::to_string(k))) out.push_back({k, m});
  return out;
}

// A power in watts, whatever prefix the view gives it.
double Watts(const TMeasuredValue& m) { return !m.Unit.empty() && m.Unit[0] == 'k' ? m.Number * 1000 : m.Number; }

bool SameValue(const std::string& a, const std::string& b) {
  // Texts equal as written match. Otherwise both must parse wholly as numbers within a relative
  // 1e-6 (at least 1e-6 absolute): "1" and "1.000" match, as do "0.0000005" and "0", while "12a"
  // never matches "12".
  if (a == b) return true;
  char* endA = nullptr;
  char* endB = nullptr;
  const double x = std::strtod(a.c_str(), &endA), y = std::strtod(b.c_str(), &endB);
  if (endA == a.c_str() || endB == b.c_str() || *endA != '\0' || *endB != '\0') return false;
  return std::fabs(x - y) <= 1e-6 * std::max(1.0, std::max(std::fabs(x), std::fabs(y)));
}

// An angle brought into 0-360 degrees.
double Degrees(double a) {
  // fmod keeps the sign of its input, so -240 stays -240 here and the correction below turns it
  // into 120.
  a = std::fmod(a, 360.0);
  return a < 0 ? a + 360 : a;
}

void CheckIdentity(TChecker& c, const TDeviceFindings& found, const TDeviceBackup* backup) {
  const TSiteDevice& d = c.Device;
  // A different model fails identity and ends it. When the device gives no model name, its object
  // code is shown in four hex digits, e.g. 0x1A2 as "01A2".
  if (found.ObjectCode != d.ObjectCode) {
    c.Add("CheckModel", "Model and identifier", arFail,
          Fill(c.T("ModelDiffers", "the device is a %s, the project has a %s here"),
               {found.ModelName.empty() ? Format("%04X", found.ObjectCode) : found.ModelName, d.ModelName}));
    return;
  }
  // Identifiers are compared only when both the backup and the device report one. An empty one, as
  // IdentifierText gives for a zero number, counts as unknown, not different.
  if (backup && !backup->Identifier.empty() && !found.Identifier.empty() && backup->Identifier != found.Identifier) {
    c.Add("CheckModel", "Model and identifier", arFail,
          Fill(c.T("IdentifierDiffers", "identifier %s, the backup was taken of %s: the device was replaced"),
               {found.Identifier, backup->Identifier}));
    return;
  }
  const std::string id = found.Identifier.empty() ? "-" : found.Identifier;
  c.Add("CheckModel", "Model and identifier", arPass,
        Fill(backup && !backup->Identifier.empty() ? c.T("IdentityAsBackup", "%s, identifier %s as in the backup")
                                                   : c.T("IdentityAsProject", "%s as in the project, identifier %s"),
             {d.ModelName, id}));
}

void CheckFirmware(TChecker& c, const TDeviceFindings& found) {
  const std::string version = found.Firmware.empty() ? "-" : found.Firmware;
  // Each state shown yields one row: outdated, no package and unknown warn, while current and
  // not-upgradable pass.
  switch (found.FirmwareState) {
    case TDeviceFindings::fsCurrent:
      c.Add("CheckFirmware", "Firmware", arPass,
            Fill(c.T("FirmwareCurrent", "%s is the newest of the packages"), {version}));
      break;
    case TDeviceFindings::fsOutdated:
      c.Add("CheckFirmware", "Firmware", arWarning,
            Fill(c.T("FirmwareOutdated", "%s is outdated: the packages have %s"), {version, found.PackageFirmware}));
      break;
    case TDeviceFindings::fsNoPackage:
      c.Add("CheckFirmware", "Firmware", arWarning,
            Fill(c.T("FirmwareNoPackage", "%s: no package for this model in the firmware folder"), {version}));
      break;
    case TDeviceFindings::fsNotUpgradable:
      c.Add("CheckFirmware", "Firmware", arPass,
            Fill(c.T("FirmwareFixed", "%s (this model takes no upgrade)"), {version}));
      break;
    case TDeviceFindings::fsUnknown:
      c.Add("CheckFirmware", "Firmware", arWarning, c.T("FirmwareUnknown", "the device does not tell its version"));
      break;
  }
}

// The transformer ratios, which have a row of their own when the project records them.
bool IsRatio(const std::string& name) { return name == "KTA" || name == "KTV" || name == "*KTA" || name == "*KTV"; }

void CheckConfiguration(TChecker& c, const TDeviceFindings& found, const TDeviceBackup* backup) {
  std::vector<std::string> differences, unread;
  // When the project saves KTA or KTV, CheckRatios reports them, so the backup comparison leaves
  // them out to avoid one mismatch showing twice. Without a project ratio, a backup's ratio is
  // compared like any other parameter.
  const bool ratiosApart = c.Device.Saved.count("KTA") || c.Device.Saved.count("KTV");
  if (backup) {
    for (const TBackupParameter& p : backup->Parameters) {
      if (ratiosApart && IsRatio(p.Name)) continue;
      const TBackupParameter* read = nullptr;
      // There is no break, so if the read list holds a name twice, the last one is compared.
      for (const TBackupParameter& r : found.Configuration)
        if (r.Name == p.Name) read = &r;
      if (!read)
        unread.push_back(p.Name);
      else if (read->Raw != p.Raw)
        differences.push_back(Fill(c.T("ParameterDiffers", "%s is %s, the backup has %s"),
                                   {p.Name, std::to_string(read->Raw), std::to_string(p.Raw)}));
    }
  } else {
    // Without a backup, the project's formatted texts are compared through SameValue. Ratios are
    // skipped here whether or not the project saved them.
    for (const auto& [name, value] : c.Device.Saved) {
      if (IsRatio(name)) continue;
      const auto read = found.Saved.find(name);
      if (read == found.Saved.end())
        unread.push_back(name);
      else if (!SameValue(read->second, value))
        differences.push_back(Fill(c.T("SavedDiffers", "%s is %s, the project has %s"), {name, read->second, value}));
    }
  }
  // Any difference fails the row even when other parameters went unread, and unread ones alone
  // only warn. A pass needs every compared value present and equal.
  if (!differences.empty()) {
    c.Add("CheckConfiguration", "Configuration", arFail, Join(differences));
  } else if (!unread.empty()) {
    c.Add("CheckConfiguration", "Configuration", arWarning,
          Fill(c.T("ParametersNotRead", "not read: %s"), {Join(unread)}));
  } else if (backup) {
    c.Add("CheckConfiguration", "Configuration", arPass,
          Fill(c.T("AsBackup", "%s parameters as in the backup"), {std::to_string(backup->Parameters.size())}));
  } else if (c.Device.Saved.empty()) {
    // A device with neither a backup nor saved variables still gets a configuration row, as a
    // warning.
    c.Add("CheckConfiguration", "Configuration", arWarning,
          c.T("NothingToCompare", "no backup and no saved variables to compare with"));
  } else {
    c.Add("CheckConfiguration", "Configuration", arPass,
          Fill(c.T("AsProject", "%s variables as the project saved them"), {std::to_string(c.Device.Saved.size())}));
  }
}

// The transformer ratios against the project's: a ratio other than the one installed makes every primary value wrong.
void CheckRatios(TChecker& c, const TDeviceFindings& found) {
  std::vector<std::string> differences;
  bool any = false;
  for (const char* name : {"KTA", "KTV"}) {
    const auto want = c.Device.Saved.find(name);
    const auto read = found.Saved.find(name);
    // A ratio counts only when both the project and the device have it.
    if (want == c.Device.Saved.end() || read == found.Saved.end()) continue;
    any = true;
    if (!SameValue(read->second, want->second))
      differences.push_back(
          Fill(c.T("SavedDiffers", "%s is %s, the project has %s"), {name, read->second, want->second}));
  }
  // With no ratio present on both sides, no ratio row is added at all.
  if (!any) return;
  if (!differences.empty())
    c.Add("CheckRatios", "Transformer ratio", arFail, Join(differences));
  else
    c.Add("CheckRatios", "Transformer ratio", arPass, c.T("RatiosAsProject", "as in the project"));
}

void CheckVoltages(TChecker& c, const TDeviceFindings& found, const TAcceptanceNominal& nominal) {
  auto values = Phases(found, "V");
  double want = nominal.PhaseVoltage;
  if (values.empty()) {
    // A three-wire connection measures no phase voltages: the line voltages then.
    for (int k = 1; k <= 3; ++k)
      if (const TMeasuredValue* m = Measure(found, k == 1 ? "U12" : k == 2 ? "U23" : "U31")) values.push_back({k, m});
    // The tolerance then applies to the line voltage, so with "230/400" three-wire values are held
    // against 400 V.
    want = nominal.LineVoltage;
  }
  // A device measuring neither phase nor line voltages gets no voltage row.
  if (values.empty()) return;
  std::vector<std::string> out, all;
  for (const auto& [k, m] : values) {
    const std::string text = m->Name + " " + Number(m->Number, 1) + " V";
    all.push_back(text);
    // The band is relative to the nominal: a value fails when it lies more than kVoltageTolerance
    // times want away, on either side.
    if (std::fabs(m->Number - want) > kVoltageTolerance * want) out.push_back(text);
  }
  if (!out.empty())
    c.Add("CheckVoltage", "Voltage", arFail,
          Fill(c.T("VoltageOut", "%s outside %s V +-10 %%"), {Join(out), Number(want, 0)}));
  else
    c.Add("CheckVoltage", "Voltage", arPass,
          Fill(c.T("VoltageIn", "%s within %s V +-10 %%"), {Join(all), Number(want, 0)}));
}

void CheckFrequency(TChecker& c, const TDeviceFindings& found, const TAcceptanceNominal& nominal) {
  const TMeasuredValue* f = Measure(found, "f");
  // Without a valid "f" reading there is no frequency row.
  if (!f) return;
  const std::string args[] = {Number(f->Number, 2), Number(nominal.Frequency, 0)};
  if (std::fabs(f->Number - nominal.Frequency) > kFrequencyTolerance * nominal.Frequency)
    c.Add("CheckFrequency", "Frequency", arFail,
          Fill(c.T("FrequencyOut", "%s Hz outside %s Hz +-1 %%"), {args[0], args[1]}));
  else
    c.Add("CheckFrequency", "Frequency", arPass,
          Fill(c.T("FrequencyIn", "%s Hz within %s Hz +-1 %%"), {args[0], args[1]}));
}

// A consumer meter imports on every phase; a phase that exports has its current transformer the wrong way round.
void CheckDirection(TChecker& c, const TDeviceFindings& found) {
  if (!found.Consumer) return;
  auto values = Phases(found, "P");
  // Without per-phase powers the total "P" is used, tagged as phase 0 so the message names it by
  // its measured name instead of "L<k>".
  if (values.empty())
    if (const TMeasuredValue* p = Measure(found, "P")) values.push_back({0, p});
  if (values.empty()) return;
  std::vector<std::string> exporting;
  for (const auto& [k, m] : values)
    if (Watts(*m) < -kPowerNoise) exporting.push_back(k ? "L" + std::to_string(k) : m->Name);
  if (!exporting.empty())
    c.Add("CheckDirection", "Energy direction", arFail,
          Fill(c.T("Exporting", "%s exports: current transformer reversed"), {Join(exporting)}));
  else
    c.Add("CheckDirection", "Energy direction", arPass, c.T("Importing", "every phase imports"));
}

// L1-L2-L3 clockwise: each voltage 120 degrees after the one before; 240 is the sequence L1-L3-L2.
void CheckSequence(TChecker& c, const TDeviceFindings& found) {
  std::vector<const TMeasuredValue*> angles;
  for (const char* name : {"Phi V1V2", "Phi V2V3", "Phi V3V1"})
    if (const TMeasuredValue* m = Measure(found, name)) angles.push_back(m);
  // The line-to-line angles are used only when no phase-voltage angle is valid.
  if (angles.empty())
    for (const char* name : {"Phi U12U23", "Phi U23U31", "Phi U31U12"})
      if (const TMeasuredValue* m = Measure(found, name)) angles.push_back(m);
  if (angles.empty()) return;
  bool forward = true, backward = true;
  std::vector<std::string> shown;
  for (const TMeasuredValue* m : angles) {
    const double a = Degrees(m->Number);
    // Every angle must fit the same band. An angle of -240 becomes 120 and counts as forward,
    // while 118, 121 and 240 together fit neither band and the row warns.
    forward = forward && std::fabs(a - 120) <= 30;
    backward = backward && std::fabs(a - 240) <= 30;
    shown.push_back(m->Name + " " + Number(a, 0) + "°");
  }
  if (forward)
    c.Add("CheckSequence", "Phase sequence", arPass, Fill(c.T("SequenceRight", "L1-L2-L3 (%s)"), {Join(shown)}));
  else if (backward)
    c.Add("CheckSequence", "Phase sequence", arFail,
          Fill(c.T("SequenceReversed", "L1-L3-L2: two phases are swapped (%s)"), {Join(shown)}));
  else
    c.Add("CheckSequence", "Phase sequence", arWarning,
          Fill(c.T("SequenceUnclear", "the angles give no sequence (%s)"), {Join(shown)}));
}

// Below the transformer's primary rating; a phase without current is worth a look where a load is expected.
void CheckCurrents(TChecker& c, const TDeviceFindings& found) {
  const auto values = Phases(found, "I");
  if (values.empty()) return;
  const double kta = found.Kta;
  // The transformer's primary rating; a ratio of 1 is a meter connected directly: no transformer to rate.
  const double rating = kta > 1 ? kta * kCtSecondaryAmperes : 0;
  std::vector<std::string> over, none, all;
  for (const auto& [k, m] : values) {
    const std::string text = m->Name + " " + Number(m->Number, 2) + " A";
    all.push_back(text);
    // A current above the rating goes to over, and otherwise one at or below zero goes to none. A
    // rating of 0 skips the over test entirely.
    if (rating > 0 && m->Number > rating)
      over.push_back(text);
    else if (m->Number <= 0)
      none.push_back(m->Name);
  }
  // Currents over the rating fail before missing currents warn. With no transformer to rate, the
  // pass row lists only the currents.
  if (!over.empty())
    c.Add("CheckCurrent", "Current", arFail,
          Fill(c.T("CurrentOver", "%s above the transformer's rating of %s A"), {Join(over), Number(rating, 0)}));
  else if (!none.empty())
    c.Add("CheckCurrent", "Current", arWarning,
          Fill(c.T("CurrentNone", "no current on %s: no load, or a transformer not connected"), {Join(none)}));
  else if (rating > 0)
    c.Add("CheckCurrent", "Current", arPass,
          Fill(c.T("CurrentIn", "%s below the transformer's rating of %s A"), {Join(all), Number(rating, 0)}));
  else
    c.Add("CheckCurrent", "Current", arPass, Join(all));
}

void CheckPowerFactor(TChecker& c, const TDeviceFindings& found) {
  auto values = Phases(found, "PF");
  if (values.empty())
    if (const TMeasuredValue* pf = Measure(found, "PF")) values.push_back({0, pf});
  if (values.empty()) return;
  std::vector<std::string> low, all;
  for (const auto& [k, m] : values) {
    // The sign is dropped, so -0.92 reads as 0.92. Values above 1 beyond rounding are flagged
    // along with those under kMinPowerFactor.
    const double pf = std::fabs(m->Number);
    const std::string text = m->Name + " " + Number(pf, 2);
    all.push_back(text);
    if (pf < kMinPowerFactor || pf > 1.0 + 1e-9) low.push_back(text);
  }
  if (!low.empty())
    c.Add("CheckPowerFactor", "Power factor", arWarning, Fill(c.T("PowerFactorOut", "%s outside 0.5-1"), {Join(low)}));
  else
    c.Add("CheckPowerFactor", "Power factor", arPass, Fill(c.T("PowerFactorIn", "%s within 0.5-1"), {Join(all)}));
}

std::string IdentifierText(const TFieldDevice& e) {
  // Modern devices with an ID code use its text form. Others show the identification number as
  // eight hex digits, e.g. 0x1234 as "00001234", and a zero number gives "", which CheckIdentity
  // treats as unknown.
  if (e.Kind == fkModern && e.IdCode) return TDevice::IdCodeText(e.IdCode);
  return e.IdentificationNo ? Format("%08X", e.IdentificationNo) : "";
}

TDeviceFindings::TFirmwareState FirmwareState(const TFieldDevice& e) {
  // The compare bits are read only when the masked version field equals 2, the same test
  // RunSiteAcceptance applies before taking the version text. Compare values not listed map to
  // unknown.
  if ((e.Flags & ffVersionMask) != 2) return TDeviceFindings::fsUnknown;
  switch (e.Flags & ffCompareMask) {
    case ffNotUpgradable: return TDeviceFindings::fsNotUpgradable;
    case ffNoPackage: return TDeviceFindings::fsNoPackage;
    case ffUpToDate: return TDeviceFindings::fsCurrent;
    case ffNewerAvailable: return TDeviceFindings::fsOutdated;
    default: return TDeviceFindings::fsUnknown;
  }
}

// The variables a project file keeps of a device, as it formats them.
std::map<std::string, std::string> SavedVariables(const TDevice& device) {
  std::map<std::string, std::string> saved;
  for (const auto& v : device.Variables)
    if ((v->Spec->Flags & vfSaved) && v->Valid) saved[v->Spec->Name] = v->FormatValue();
  return saved;
}

// A null Stop pointer means the run is never stopped.
bool Stopped(const TAcceptanceSettings& s) { return s.Stop && s.Stop->load(); }

}  // namespace

std::optional<TAcceptanceNominal> ParseNominalVoltage(const std::string& text, double frequency) {
  TAcceptanceNominal n;
  n.Frequency = frequency;
  const size_t slash = text.find('/');
  char* end = nullptr;
  const std::string first = text.substr(0, slash);
  n.PhaseVoltage = std::strtod(first.c_str(), &end);
  if (first.empty() || *end != '\0' || !(n.PhaseVoltage > 0) || n.PhaseVoltage > 1e6) return std::nullopt;
  if (slash == std::string::npos) {
    n.LineVoltage = n.PhaseVoltage * std::sqrt(3.0);
    return n;
  }
  const std::string second = text.substr(slash + 1);
  n.LineVoltage = std::strtod(second.c_str(), &end);
  if (second.empty() || *end != '\0' || !(n.LineVoltage > 0) || n.LineVoltage > 1e6) return std::nullopt;
  return n;
}

TSiteProject ReadSiteProject(const std::string& path, const TModels& models) {
  std::string text, error;
  // An unreadable file throws, with its path leading the message.
  if (!ReadWholeFile(path, text, kMaxXmlSize, &error)) throw FmtException(path + ": " + error);
  TDevices devices(models);
  LoadProjectText(text, path, devices);
  // SiteProjectOf fills each device's saved values from the loaded devices; the loop below
  // replaces them with what the file itself recorded.
  TSiteProject project = SiteProjectOf(devices);
  pugi::xml_document doc;
  LoadXmlBuffer(text, doc, &error);
  // The items are the devices in their order; the loader has checked them.
  size_t i = 0;
  for (pugi::xml_node item : doc.child("devices").children("item")) {
    // The i-th item is paired with the i-th device, and items past the device count are ignored.
    if (i >= project.Devices.size()) break;
    TSiteDevice& d = project.Devices[i++];
    d.Saved.clear();
    const TDevice* device = devices.Item(static_cast<int>(i - 1));
    for (const auto& v : device->Variables) {
      if (!(v->Spec->Flags & vfSaved)) continue;
      // Element names use underscores for spaces, so a variable named "Rated power" is looked up
      // as <Rated_power>.
      std::string element = v->Spec->Name;
      for (char& ch : element)
        if (ch == ' ') ch = '_';
      // An empty element is a value the program never read (a project written by a search): nothing recorded.
      if (pugi::xml_node n = item.child(element.c_str()); n && *n.text().get()) d.Saved[v->Spec->Name] = n.text().get();
    }
  }
  return project;
}

TSiteProject SiteProjectOf(const TDevices& devices) {
  TSiteProject project;
  project.Channel = devices.Channel;
  // Devices are read under a shared lock. A device without a model gets object code 0 and an empty
  // model name.
  std::shared_lock lock(devices.Lock);
  for (int i = 0; i < devices.Count(); ++i) {
    const TDevice& d = *devices.Item(i);
    project.Devices.push_back({d.Name, d.UnitId, d.Part, d.Model ? d.Model->ObjectCode : uint16_t(0),
                               d.Model ? d.Model->Name : "", SavedVariables(d)});
  }
  return project;
}

bool SameSiteDevices(const TSiteProject& a, const TSiteProject& b) {
  // Lists of different lengths never match. Saved values are not compared, so projects differing
  // only in those count as the same site.
  return std::equal(a.Devices.begin(), a.Devices.end(), b.Devices.begin(), b.Devices.end(),
                    [](const TSiteDevice& x, const TSiteDevice& y) {
                      return x.Name == y.Name && x.Unit == y.Unit && x.Part == y.Part && x.ObjectCode == y.ObjectCode &&
                             x.ModelName == y.ModelName;
                    });
}

std::vector<TDeviceBackup> ReadBackupFolder(const std::string& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  // A folder that cannot be opened, or an error while listing, ends the listing quietly with
  // whatever was collected, possibly nothing.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && it->path().extension() == ".json") files.push_back(it->path());
  // Sorting by path fixes the order, which matters because BackupOf takes the first match.
  std::sort(files.begin(), files.end());
  std::vector<TDeviceBackup> backups;
  for (const fs::path& f : files) {
    std::string text;
    // Files too large or unreadable, and those that do not parse, are skipped without a report.
    if (!ReadWholeFile(f.string(), text, kMaxBackupBytes)) continue;
    if (std::optional<TDeviceBackup> b = ParseBackup(text.data(), text.size(), nullptr))
      backups.push_back(std::move(*b));
  }
  return backups;
}

const TDeviceBackup* BackupOf(const TSiteDevice& device, const std::vector<TDeviceBackup>& backups) {
  // A name match wins over an address match, but only when the project device has a name. Failing
  // that, the first backup with the same address and object code is used.
  for (const TDeviceBackup& b : backups)
    if (!device.Name.empty() && b.Name == device.Name) return &b;
  for (const TDeviceBackup& b : backups)
    if (b.Unit == device.Unit && b.ObjectCode == device.ObjectCode) return &b;
  return nullptr;
}

std::vector<TAcceptanceRow> CheckDevice(const TSiteDevice& device, const TDeviceFindings& found,
                                        const TDeviceBackup* backup, const TAcceptanceNominal& nominal,
                                        const TUiTextHandler& texts) {
  std::vector<TAcceptanceRow> rows;
  TChecker c(device, texts, rows);
  // A device that is silent or cannot be identified gets only the Present row.
  if (!found.Answered) {
    c.Add("CheckPresent", "Present", arFail,
          Fill(c.T("NoAnswer", "nothing answers at address %s"), {std::to_string(device.Unit)}));
    return rows;
  }
  if (!found.Identified) {
    c.Add("CheckPresent", "Present", arFail,
          Fill(c.T("NotIdentified", "a device answers at address %s but cannot be identified"),
               {std::to_string(device.Unit)}));
    return rows;
  }
  c.Add("CheckPresent", "Present", arPass,
        Fill(c.T("Answers", "answers at address %s"), {std::to_string(device.Unit)}));
  CheckIdentity(c, found, backup);
  // The rest holds only for the model the project has: another model's registers mean other things.
  if (found.ObjectCode != device.ObjectCode) return rows;
  // The order of these calls is the order of this device's rows on the sheet. Checks with nothing
  // to measure add no row.
  CheckFirmware(c, found);
  CheckConfiguration(c, found, backup);
  CheckRatios(c, found);
  CheckVoltages(c, found, nominal);
  CheckFrequency(c, found, nominal);
  CheckDirection(c, found);
  CheckSequence(c, found);
  CheckCurrents(c, found);
  CheckPowerFactor(c, found);
  return rows;
}

TAcceptanceRun RunSiteAcceptance(const TSiteProject& project, const TModels& models,
                                 const TAcceptanceSettings& settings, const TUiTextHandler& texts) {
  TAcceptanceRun run;
  const int total = static_cast<int>(project.Devices.size());
  const auto progress = [&](int done, const std::string& what) {
    if (settings.Progress) settings.Progress(done, total, what);
  };
  const std::vector<TDeviceBackup> backups =
      settings.BackupFolder.empty() ? std::vector<TDeviceBackup>{} : ReadBackupFolder(settings.BackupFolder);

  // The search's identification of the project's addresses, on the project's line.
  TSearchParams params;
  params.Channel = project.Channel;
  for (const TSiteDevice& d : project.Devices) {
    bool listed = false;
    // Devices sharing an address, such as parts of one unit, are probed once, in order of first
    // appearance.
    for (uint8_t a : params.Addresses) listed = listed || a == d.Unit;
    if (!listed) params.Addresses.push_back(static_cast<uint8_t>(d.Unit));
  }
  auto results = std::make_unique<TFieldStructure>();
  TGetFieldStructureData job;
  job.Models = &models;
  // Notify runs during the scan. Setting Abort on a stop lets RunToEnd return early, and the check
  // after the scan then reports it. Address 0 gives no progress message.
  job.Notify = [&](TGetFieldStructureData& j) {
    if (Stopped(settings)) j.Abort = true;
    if (j.State == stProbing && j.Address != 0)
      progress(0, Fill(texts.GetText(kSection, "Identifying", "identifying address %s"), {std::to_string(j.Address)}));
  };
  TCombinationScan scan(params, *results, job);
  scan.RunToEnd();
  // A channel error returns a run with no rows and zero counts.
  if (job.State == stChannelError) {
    run.ChannelError = true;
    return run;
  }
  if (Stopped(settings)) {
    run.Stopped = true;
    return run;
  }

  // One polling pass of everything the view and the configuration panel read.
  TDevices found(models);
  found.SetFromSearch(*results, true, false);  // only read: no table selection is written
  if (found.Count() > 0) {
    progress(0, texts.GetText(kSection, "Reading", "reading the devices"));
    found.SetPollMode(nullptr, kPollEverything);
    found.StartVariablesLoop(false, false);
    while (found.FirstPass && !Stopped(settings)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    found.StopVariablesLoop();
    if (Stopped(settings)) {
      run.Stopped = true;
      return run;
    }
  }

  for (int i = 0; i < total; ++i) {
    // A stop between devices keeps the rows already checked and marks the run stopped.
    if (Stopped(settings)) {
      run.Stopped = true;
      break;
    }
    const TSiteDevice& d = project.Devices[i];
    progress(i, d.Name);
    TDeviceFindings findings;
    const TFieldDevice* entry = nullptr;
    for (int k = 0; k < results->Count; ++k) {
      const TFieldDevice& e = results->Entries[k];
      // Project part 0 matches any part, and when several entries match, the last one is kept. A
      // device the search did not list keeps default findings.
      if (e.Address == d.Unit && (d.Part == 0 || static_cast<uint32_t>(e.Part) == d.Part)) entry = &e;
    }
    if (entry) {
      findings.Answered = entry->Status != ssNoResponse;
      // A device can answer yet not be identified. That needs a status ordered before ssNoResponse
      // and a known model as well.
      findings.Identified = entry->Status < ssNoResponse && entry->Model;
      findings.ObjectCode = entry->Model ? entry->Model->ObjectCode : entry->ObjectCode;
      findings.ModelName = entry->Model ? entry->Model->Name : entry->Text;
      findings.Identifier = IdentifierText(*entry);
      if ((entry->Flags & ffVersionMask) == 2) findings.Firmware = PackedVersionText(entry->FwVersion);
      findings.FirmwareState = FirmwareState(*entry);
      if (const TModel::TFirmware* fw = entry->Model ? entry->Model->FirmwareFor(entry->ImageId) : nullptr)
        findings.PackageFirmware = TModel::VersionText(fw->Version);
    }
    // The shared lock is held only while the polled values are gathered into findings. It is
    // released before CheckDevice, which uses only those findings.
    std::shared_lock lock(found.Lock);
    for (int k = 0; k < found.Count(); ++k) {
      const TDevice& device = *found.Item(k);
      if (device.UnitId != d.Unit || (d.Part != 0 && device.Part != d.Part)) continue;
      for (const TConfigurationParameter& p : ConfigurationParameters(device))
        if (const std::optional<int64_t> raw = ParameterRaw(device, p))
          findings.Configuration.push_back({p.Name, *raw});
      findings.Saved = SavedVariables(device);
      // Kta is set only from a valid KTA variable; otherwise it keeps its default, and
      // CheckCurrents skips the rating test unless it exceeds 1.
      if (const TVariable* kta = device.FindVariable("KTA"); kta && kta->Valid) findings.Kta = kta->GetValue();
      findings.Measures = MeasuredValues(device);
      break;
    }
    lock.unlock();
    for (TAcceptanceRow& row : CheckDevice(d, findings, BackupOf(d, backups), settings.Nominal, texts)) {
      (row.Result == arPass ? run.Passed : row.Result == arWarning ? run.Warnings : run.Failures)++;
      run.Rows.push_back(std::move(row));
    }
  }
  // The last report gives total as done with an empty text, even after a stop between devices.
  progress(static_cast<int>(total), "");
  return run;
}

std::string AcceptanceResultText(TAcceptanceResult result, const TUiTextHandler& texts) {
  switch (result) {
    case arPass: return texts.GetText(kSection, "Pass", "pass");
    case arWarning: return texts.GetText(kSection, "Warning", "warning");
    case arFail: return texts.GetText(kSection, "Fail", "fail");
  }
  // Values other than the three results give an empty text.
  return "";
}

std::string AcceptanceSummary(const TAcceptanceRun& run, const TUiTextHandler& texts) {
  // A run of 12 rows with 9 passed, 2 warnings and 1 failure reads "12 checks: 9 passed, 2
  // warnings, 1 failed".
  return Fill(texts.GetText(kSection, "Summary", "%s checks: %s passed, %s warnings, %s failed"),
              {std::to_string(run.Rows.size()), std::to_string(run.Passed), std::to_string(run.Warnings),
               std::to_string(run.Failures)});
}
