// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/devices/ModernDevice.h"

#include <regex>

#include "core/devices/Models.h"

namespace {

// High byte of a valid "Connection", or -1 when the device has it but its value is not known.
int32_t ConnectionCode(const TDevice& d) {
  const TVariable* c = d.FindVariable("Connection");
  if (!c || !c->Valid) return -1;
  return static_cast<int32_t>((c->GetRaw(0xFF00)) >> 8);
}

}  // namespace

// Returns 0 when the table lacks "Connection" and -1 when it is there but not valid, so callers
// can tell an absent register from an unread one; the helper above gives -1 for both.
int32_t TModernDevice::GetConnection() const {
  const TVariable* c = FindVariable("Connection");
  if (!c) return 0;
  return c->Valid ? static_cast<int32_t>(c->GetRaw(0xFF00) >> 8) : -1;
}

int32_t TModernDevice::GetKta() const {
  const TVariable* k = FindVariable("KTA");
  if (!k) return 0;
  return k->Valid ? static_cast<int32_t>(k->GetRaw(0xFFFFFFFF)) : -1;
}

// Availability rules run first, even where DerivesRatios is false. KTA copies *KTA only with 1, 2
// or 4 transformers, and KTV copies *KTV only with 2; otherwise each becomes 1, as also happens
// with no model. Example: 3 transformers and *KTA 200 give KTA 1. An invalid source only marks its
// target invalid.
void TModernDevice::UpdateDerived(TVariable& v) {
  ApplyAvailability(v);
  if (!DerivesRatios()) return;
  const std::string name = v.Spec->Name;
  const uint8_t transformers = Model && Model->Spec ? Model->Spec->Transformers : 0;
  if (name == "*KTA") {
    if (TVariable* kta = FindVariable("KTA")) {
      if (!v.Valid) kta->Valid = false;
      else kta->SetValue(transformers == 1 || transformers == 2 || transformers == 4
                             ? static_cast<int32_t>(v.GetRaw(0xFFFFFFFF))
                             : 1);
    }
  } else if (name == "*KTV") {
    if (TVariable* ktv = FindVariable("KTV")) {
      if (!v.Valid) ktv->Valid = false;
      else ktv->SetValue(transformers == 2 ? v.GetValue() : 1.0);
    }
  }
}

// Only ever clears Valid. Tariff counters return before the wiring checks, and the whole-name
// match leaves the "(sec)" counters out.
void TDeviceTarn3ph::ApplyAvailability(TVariable& v) {
  static const std::regex tariffEnergy(R"(^E[ar][\+-] T[12]$)");
  static const std::regex phaseQuantity(R"(^[PQS][123]$|^V[123]$)");
  static const std::regex lineVoltage(R"(^U(?:12|23|31)$)");
  const std::string name = v.Spec->Name;
  if (std::regex_match(name, tariffEnergy)) {
    const TVariable* ext = FindVariable("Ext input Cfg");
    if (ext && ext->Valid && (ext->GetRaw(0x40) != 0)) v.Valid = false;
    return;
  }
  const TVariable* connection = FindVariable("Connection");
  if (!connection || !connection->Valid) return;
  const int32_t c = ConnectionCode(*this);
  if (std::regex_match(name, phaseQuantity)) {
    if (c != kConn1n1E && c != kConn3n3E && c != kConn3n1E) v.Valid = false;
  } else if (std::regex_match(name, lineVoltage)) {
    if (c == kConn1n1E) v.Valid = false;
  }
}

// A valid Connection whose high byte reads 0 gets kConn1n1E written into that byte.
void TDeviceTarn1ph::ApplyAvailability(TVariable& v) {
  if (std::string(v.Spec->Name) != "Connection" || !v.Valid) return;
  if (v.GetRaw(0xFF00) == 0) v.SetValue(kConn1n1E << 8, 0xFF00);
}
