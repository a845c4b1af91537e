// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/devices/LegacyDevice.h"

#include <regex>

#include "core/devices/Models.h"

namespace {
// "±" is two bytes in UTF-8; patterns and name cuts must treat it as one character.
const std::string kSign = "\u00B1";
}  // namespace

int32_t TLegacyDevice::ConnectionFromIndex(int64_t index) {
  static const int32_t kCodes[] = {kConn3n3E, kConn33E, kConn32E, kConn1n1E, kConn3n1E, kConn31E};
  // Index 3 gives kConn1n1E, the index the Tarn R1 constructor stores, and index 0 gives
  // kConn3n3E. An index of 6 or a negative one gives -1.
  return index >= 0 && index <= 5 ? kCodes[index] : -1;
}

// Returns 0 when the table has no "Connection" entry (the pulse counter, the small meter, the
// K4Lx). Returns -1 when the entry is not valid or holds an index over 5, and the wiring code
// otherwise. The Vela rules treat 0 and -1 alike and hide nothing for either.
int32_t TLegacyDevice::GetConnection() const {
  const TVariable* c = FindVariable("Connection");
  if (!c) return 0;
  return c->Valid ? ConnectionFromIndex(c->GetRaw(0xFFFFFFFF)) : -1;
}

// A model whose spec has no transformers reports 1 without reading anything. Otherwise the result
// is 0 without a "KTA" entry, -1 while that entry is not valid, and the raw ratio otherwise.
int32_t TLegacyDevice::GetKta() const {
  if (Model && Model->Spec && Model->Spec->Transformers == 0) return 1;
  const TVariable* k = FindVariable("KTA");
  if (!k) return 0;
  return k->Valid ? static_cast<int32_t>(k->GetRaw(0xFFFFFFFF)) : -1;
}

void TLegacyDevice::UpdateDerived(TVariable& v) {
  // The class rules run first, so a sign register they mark not valid makes its signed power not
  // valid too.
  ApplyRules(v);
  static const std::regex signRegister("^\\*[PQ](?:1|2|3)?" + kSign + "$");
  const std::string name = v.Spec->Name;
  // Only the power sign registers "*P±", "*Q±" and "*P1±" to "*Q3±" pass. "PF±" lacks the star,
  // and the magnitudes lack the sign.
  if (!std::regex_match(name, signRegister)) return;
  // The sign is two bytes, so cutting kSign.size() drops it whole: "*Q2±" gives magnitude "*Q2"
  // and signed power "Q2".
  const std::string magnitudeName = name.substr(0, name.size() - kSign.size());
  TVariable* magnitude = FindVariable(magnitudeName);
  TVariable* derived = FindVariable(magnitudeName.substr(1));
  if (!derived) return;
  // A missing magnitude or any input that is not valid marks the signed power not valid, rather
  // than leaving its last value standing.
  if (!v.Valid || !magnitude || !magnitude->Valid) {
    derived->Valid = false;
    return;
  }
  const double value = magnitude->GetValue();
  // Only a sign raw value of exactly 1 negates; any other valid value keeps the magnitude
  // positive. For example, magnitude 12.34 with sign 1 gives -12.34.
  derived->SetValue(v.GetRaw(0xFFFFFFFF) == 1 ? -value : value);
}

TLegacyDeviceTarnR1::TLegacyDeviceTarnR1(const std::string& name, TModel* model, uint8_t unitId, uint8_t mbusAddress,
                                         uint32_t mbusSecAddress)
    : TLegacyDeviceOf(name, model, unitId, mbusAddress, mbusSecAddress) {
  // The virtual entry then agrees with the GetConnection override, which never reads it.
  if (TVariable* c = FindVariable("Connection")) c->SetValue(3);  // 1n-1E
}

TLegacyDeviceTarnR6X::TLegacyDeviceTarnR6X(const std::string& name, TModel* model, uint8_t unitId, uint8_t mbusAddress,
                                           uint32_t mbusSecAddress)
    : TLegacyDeviceOf(name, model, unitId, mbusAddress, mbusSecAddress) {
  // Index 0 is the same wiring that the GetConnection override returns.
  if (TVariable* c = FindVariable("Connection")) c->SetValue(0);  // 3n-3E
}

void TLegacyDeviceTarnR6X::ApplyRules(TVariable& v) {
  if (std::string(v.Spec->Name) != "*Active tariff") return;
  TVariable* tariff = FindVariable("Active tariff 1/2");
  if (!tariff) return;
  // Raw 2 gives 1, and raw 1 or any other non-zero value gives 0. Raw 0, or a read that is not
  // valid, leaves the derived tariff not valid.
  const int64_t raw = v.GetRaw(0xFFFFFFFF);
  if (v.Valid && raw != 0) tariff->SetValue(raw == 2 ? 1 : 0);
  else tariff->Valid = false;
}

void TLegacyDeviceVela::ApplyRules(TVariable& v) {
  // The model rule comes first, so a variable it marks not valid stays so whatever the wiring.
  ApplyModelRule(v);
  const std::string name = v.Spec->Name;
  if (name == "*KTV") {
    if (TVariable* ktv = FindVariable("KTV")) {
      // A raw ratio of 1234 gives 12.34 when the model keeps hundredths and 123.4 otherwise.
      const bool hundredths = Model && Model->Spec && Model->Spec->KtvHundredths;
      if (!v.Valid) ktv->Valid = false;
      else ktv->SetValue(static_cast<double>(v.GetRaw(0xFFFFFFFF)) * (hundredths ? 0.01 : 0.1));
    }
  }

  const int32_t c = GetConnection();
  // With no usable wiring (no entry, not valid, or an index over 5) nothing is hidden.
  if (c <= 0) return;
  // neutral3 covers 3n-3E and 3n-1E. multi covers every wiring except 1n-1E and 3-1E.
  const bool neutral3 = c == kConn3n3E || c == kConn3n1E;
  const bool multi = c == kConn3n3E || c == kConn33E || c == kConn32E || c == kConn3n1E;

  static const std::regex phasePower("^\\*?(?:[PQS]|PF)([123])(?:" + kSign + ")?$");
  static const std::regex phaseVoltage(R"(^(?:THD |H )?V([123])(?: r\d+)?$)");
  static const std::regex lineVoltage(R"(^U(?:12|23|31)$)");
  static const std::regex otherCurrents(R"(^(?:THD |H )?I[23](?: r\d+)?$)");
  static const std::regex voltageAngle(R"(^Phi V[123]V[321]$)");
  static const std::regex currentAngle(R"(^Phi I[123]I[321]$)");
  static const std::regex powerAngle(R"(^Phi V([123])I[321]$)");
  std::smatch m;
  bool available = true;
  if (std::regex_match(name, m, phasePower)) {
    // Phase powers, their signs, S1-S3 and PF1-PF3 are kept only for 3n-3E and 3n-1E, since both
    // of these are also multi.
    available = neutral3 && multi;
  } else if (std::regex_match(name, m, phaseVoltage)) {
    // On 1n-1E, "V1", "THD V1" and "H V1 r3" stay while "V2" and "H V3 r5" are hidden.
    available = neutral3 || (c == kConn1n1E && m[1] == "1");
  } else if (std::regex_match(name, lineVoltage)) {
    available = c != kConn1n1E;
  } else if (std::regex_match(name, otherCurrents)) {
    // I2 and I3, with their THD and harmonics, are hidden on 1n-1E and 3-1E.
    available = multi;
  } else if (std::regex_match(name, voltageAngle)) {
    available = neutral3;
  } else if (std::regex_match(name, currentAngle)) {
    // Current angles are kept only for 3n-3E, 3-3E and 3-2E.
    available = multi && c != kConn3n1E;
  } else if (std::regex_match(name, m, powerAngle)) {
    // On 3n-1E only angles from V1, such as "Phi V1I1", stay.
    available = neutral3 && multi && (c != kConn3n1E || m[1] == "1");
  }
  // The rules only ever clear Valid; a name that no pattern matches keeps its state.
  if (!available) v.Valid = false;
}

void TLegacyDeviceVelaH9E::ApplyModelRule(TVariable& v) {
  const std::string name = v.Spec->Name;
  // Both are marked not valid on every update, although the H9E table reads them as optional
  // registers.
  if (name == "Ea+ Part" || name == "Er+ Part") v.Valid = false;
}

void TLegacyDeviceVelaH9A::ApplyModelRule(TVariable& v) {
  // Every update replaces the read value of the setup placeholder "-1" with 0.
  if (std::string(v.Spec->Name) == "-1") v.SetValue(0, 0xFFFF);
}
