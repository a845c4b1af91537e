// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/devices/Measures.h"

#include <algorithm>
#include <cmath>

#include "core/devices/Device.h"
#include "core/devices/LegacyDevice.h"
#include "core/devices/ParameterChoices.h"

namespace {

// rfind starting at position 0 can only match at the very start, so this is a prefix test; an
// empty head always matches.
bool StartsWith(const std::string& text, const char* head) { return text.rfind(head, 0) == 0; }

// Exact, case-sensitive comparison against each listed name in turn.
bool IsOneOf(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

// "Counter 7" gives "7"; anything else "".
std::string NumberAfter(const std::string& name, const char* head) {
  if (!StartsWith(name, head)) return "";
  const std::string rest = name.substr(std::string(head).size());
  // At least one character must follow the head and all must be decimal digits, so "Counter " and
  // "Counter 7a" both give "".
  return !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }) ? rest
                                                                                                             : "";
}

// The settings of the pulse inputs: what a count means, not a count.
bool IsCounterSetting(const std::string& name) {
  if (IsOneOf(name, {"Pulse unit", "Pulse weight"})) return true;
  // Only numbered forms count here ("KTA 2" is a setting), because NumberAfter needs digits; the
  // bare "KTA" and "KTV" ratios are filtered separately in MeasuredValues.
  for (const char* head : {"Unit ", "Weight ", "Off time ", "KTA ", "KTV "})
    if (!NumberAfter(name, head).empty()) return true;
  return false;
}

// Plain rows keep their register value and rule unit; the other kinds are rescaled or get a
// prefixed unit in MeasuredValues.
enum TMeasureKind { mkPlain, mkPrimaryEnergy, mkSecondaryEnergy, mkPower, mkRunHours };

struct TMeasureRule {
  TMeasureKind Kind;
  std::string Unit;  // plain rows; the others follow their prefix
};

// The tests run in order and the first match wins; a name matching none is a plain number with no
// unit.
TMeasureRule RuleOf(const std::string& name) {
  if (IsOneOf(name, {"V1", "V2", "V3", "U12", "U23", "U31"})) return {mkPlain, "V"};
  if (IsOneOf(name, {"I1", "I2", "I3", "In"})) return {mkPlain, "A"};
  if (name == "f") return {mkPlain, "Hz"};
  if (StartsWith(name, "Phi ")) return {mkPlain, "°"};
  if (StartsWith(name, "THD ")) return {mkPlain, "%"};
  // "(sec)" energies get a fixed kilo unit ("Er+ (sec)" gives "kvarh"); primary energies leave the
  // unit empty because EnergyScale picks it from the ratios later.
  if ((StartsWith(name, "Ea") || StartsWith(name, "Er") || StartsWith(name, "Es")) && !StartsWith(name, "Ext"))
    return name.find("(sec)") != std::string::npos
               ? TMeasureRule{mkSecondaryEnergy, std::string("k") + EnergyUnitOf(name)}
               : TMeasureRule{mkPrimaryEnergy, ""};
  // MD and PMD prefixes cover the demands; their unit comes from DemandMeasure rather than their
  // own first letter.
  if (IsOneOf(name, {"P", "P1", "P2", "P3", "Q", "Q1", "Q2", "Q3", "S", "S1", "S2", "S3", "PD"}) ||
      StartsWith(name, "MD") || StartsWith(name, "PMD"))
    return {mkPower, ""};
  if (name == "Run hours" || StartsWith(name, "Run hours T") || name == "Run hours (s)") return {mkRunHours, "h"};
  return {mkPlain, ""};
}

// A demand's unit follows its measure ("PMD Q T1": var); a bare demand is active power.
std::string DemandMeasure(const std::string& name) {
  // "PMD Q T1" gives "Q T1", whose leading Q makes it var; "MD T1" has 'T' right after the head,
  // so it falls through to "P" and becomes W, as does a bare "MD".
  for (const char* head : {"PMD ", "MD "})
    if (StartsWith(name, head) && name.size() > std::string(head).size() && name[std::string(head).size()] != 'T')
      return name.substr(std::string(head).size());
  return StartsWith(name, "MD") || StartsWith(name, "PMD") ? "P" : name;
}

}  // namespace

// Decided by the first letter only: "Q2" gives var, "S1" VA, and "P", "PD" aside, everything else
// W.
const char* PowerUnitOf(const std::string& name) {
  if (StartsWith(name, "Q")) return "var";
  if (StartsWith(name, "S") || name == "PD") return "VA";
  return "W";
}

const char* EnergyUnitOf(const std::string& name) {
  if (StartsWith(name, "Er")) return "varh";
  if (StartsWith(name, "Es")) return "VAh";
  return "Wh";
}

// n is the index of the largest threshold not above f; f below -1 or NaN leaves n at 0. Decimals
// cycle 2, 1, 0 within each prefix: f = 50 gives n 1, "k" with 1 decimal; f = 2500 gives n 3, "M"
// with 2 decimals.
void EnergyScale(double f, std::string* prefix, int* decimals) {
  static const double thresholds[] = {-1, 10, 100, 1000, 10000, 100000};
  int n = 0;
  for (int i = 0; i < 6; ++i)
    if (f >= thresholds[i]) n = i;
  *decimals = 2 - n % 3;
  prefix->assign(1, n <= 2 ? 'k' : 'M');
}

std::optional<TCounterReading> CounterReading(int64_t pulses, int64_t unit, int64_t weight) {
  const TParameterChoice* unitChoice = FindChoice(kCounterUnits, unit);
  const TNumberChoice* weightChoice = FindChoice(kCounterWeights, weight);
  if (!unitChoice || !weightChoice) return std::nullopt;
  // A plain count has no weight: one pulse is one.
  const double factor = unit != 0 ? std::round(weightChoice->Value * 1000) / 1000 : 1;
  TCounterReading reading;
  // The factors are powers of ten: 0.001 gives 3 decimals, 10 none.
  reading.Decimals = std::max(0, -static_cast<int>(std::lround(std::log10(factor))));
  const double scale = std::pow(10.0, reading.Decimals);
  // 12345 pulses at weight 0.01 give 123.45; rounding at the chosen decimals drops floating-point
  // residue.
  reading.Number = std::round(static_cast<double>(pulses) * factor * scale) / scale;
  // The panel shows a plain count's unit as "(pulses)"; the reading names it kPulsesUnit.
  reading.Unit = unit != 0 ? unitChoice->Caption : kPulsesUnit;
  return reading;
}

// A name without a numeric suffix finds no unit or weight and yields nothing.
std::optional<TCounterReading> DeviceCounterReading(const TDevice& device, const std::string& counter) {
  const std::string n = NumberAfter(counter, "Counter ");
  const TVariable* count = device.FindVariable(counter);
  const TVariable* unit = n.empty() ? nullptr : device.FindVariable("Unit " + n);
  const TVariable* weight = n.empty() ? nullptr : device.FindVariable("Weight " + n);
  if (!count || !unit || !weight || !count->Valid || !unit->Valid || !weight->Valid) return std::nullopt;
  return CounterReading(count->GetRaw(-1), unit->GetRaw(-1), weight->GetRaw(-1));
}

const char* PulseUnitOf(int64_t code) {
  const TParameterChoice* choice = FindChoice(kPulseUnits, code);
  return choice ? choice->Caption : nullptr;
}

// Only a legacy device lacking both ratios counts as direct (factor 1); a device with just one
// ratio gets 0 and false.
bool DeviceScaling(const TDevice& device, double* f) {
  const TVariable* kta = device.FindVariable("KTA");
  const TVariable* ktv = device.FindVariable("KTV");
  if (!kta && !ktv && dynamic_cast<const TLegacyDevice*>(&device)) {
    *f = 1;
    return true;
  }
  *f = kta && ktv ? static_cast<double>(kta->GetRaw(-1)) * ktv->GetValue() : 0;
  return kta && ktv && kta->Valid && ktv->Valid;
}

std::string PowerPrefix(const TDevice& device) {
  const auto* legacy = dynamic_cast<const TLegacyDevice*>(&device);
  // With ratios KTA 100 and KTV 60, f is 6000, which reaches the default 5000 and gives "k";
  // unusable scaling never gives a prefix.
  const double threshold = legacy ? legacy->GetKiloPowerThreshold() : 5000.0;
  double f = 0;
  return DeviceScaling(device, &f) && f >= threshold ? "k" : "";
}

std::vector<TMeasuredValue> MeasuredValues(const TDevice& device) {
  std::vector<TMeasuredValue> values;
  double f = 0;
  const bool scaled = DeviceScaling(device, &f);
  std::string energyPrefix;
  int energyDecimals = 0;
  // The prefix and decimals are computed even when scaling is unusable (f 0 gives "k", 2
  // decimals); such energies are then marked invalid below.
  EnergyScale(f, &energyPrefix, &energyDecimals);
  const std::string powerPrefix = PowerPrefix(device);
  for (const auto& v : device.Variables) {
    const TVariableSpec& s = *v->Spec;
    const std::string name = s.Name;
    // Settings are saved with the project or read with every group; markers, raw registers and gaps are no values.
    // Virtual entries are derived from registers read (legacy powers from magnitude and sign).
    const bool polled = (s.PollMask & (pgInstant | pgEnergy | pgThd)) && s.PollMask != pgAll;
    if (!(polled || s.RegType == rtVirtual) || (s.Flags & vfSaved) || s.Kind == vkNone || name.empty() ||
        name[0] == '#' || name[0] == '*' || name[0] == '-' || IsOneOf(name, {"Connection", "KTA", "KTV"}) ||
        IsCounterSetting(name))
      continue;
    // The rule is taken for every row, but the counter and pulse branches below replace its unit.
    const TMeasureRule rule = RuleOf(name);
    TMeasuredValue m{name, rule.Unit, v->Valid, v->GetValue(), s.Decimals};
    // Without a reading the value is invalid but keeps its raw GetValue number.
    if (!NumberAfter(name, "Counter ").empty()) {
      // The count in the unit its settings give, as the view's counters show it.
      const std::optional<TCounterReading> reading = DeviceCounterReading(device, name);
      m.Valid = reading.has_value();
      if (reading) {
        m.Number = reading->Number;
        m.Decimals = reading->Decimals;
        m.Unit = reading->Unit;
      }
      values.push_back(std::move(m));
      continue;
    }
    // The count is left unscaled; it is valid only when the "Pulse unit" code names a known unit.
    if (name == "Pulse counter") {
      const TVariable* unit = device.FindVariable("Pulse unit");
      const char* text = unit && unit->Valid ? PulseUnitOf(unit->GetRaw(-1)) : nullptr;
      m.Valid = m.Valid && text;
      m.Unit = text ? text : "";
      values.push_back(std::move(m));
      continue;
    }
    switch (rule.Kind) {
      case mkPlain:
      // These keep the spec's decimals and the rule's unit unchanged.
      case mkSecondaryEnergy: break;
      case mkPrimaryEnergy:
        m.Unit = energyPrefix + EnergyUnitOf(name);
        m.Valid = m.Valid && scaled;
        m.Decimals = energyDecimals;
        // The raw register is read as unsigned 32-bit and shifted by the decimals: raw 123456 with
        // 2 decimals gives 1234.56 in the chosen kWh or MWh.
        m.Number = static_cast<uint32_t>(v->GetRaw(-1)) / std::pow(10.0, energyDecimals);
        break;
      case mkPower:
        // "PMD Q T1" on a device with prefix "k" becomes "kvar".
        m.Unit = powerPrefix + PowerUnitOf(DemandMeasure(name));
        m.Valid = m.Valid && scaled;
        break;
      case mkRunHours:
        // Minutes, or seconds on the meters that count them.
        m.Number = static_cast<double>(v->GetRaw(-1)) / (name == "Run hours (s)" ? 3600.0 : 60.0);
        m.Decimals = 2;
        break;
    }
    values.push_back(std::move(m));
  }
  return values;
}
