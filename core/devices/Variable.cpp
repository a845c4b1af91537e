// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/devices/Variable.h"

#include <algorithm>
#include <cmath>

#include "core/base/FmtException.h"

int64_t RoundHalfEven(double value) { return static_cast<int64_t>(std::nearbyint(value)); }

TVariable::TVariable(const TVariableSpec* spec, TDevice* device, int index, uint32_t nowTick)
    : Spec(spec),
      FunctionCode(spec->Access & acFunctionMask),
      ReadTolerant((spec->Access & acReadTolerant) != 0),
      WriteTolerantNoAnswer((spec->Access & acWriteTolerantNoAnswer) != 0),
      WriteTolerantWrongUnit((spec->Access & acWriteTolerantWrongUnit) != 0),
      Device(device),
      Index(index) {
  // Every polled variable is due at once.
  const int64_t period = std::max(spec->Period, spec->FastPeriod);
  // Period is in seconds and ticks count milliseconds. With Period 5 and FastPeriod 1, the larger,
  // 5, puts LastReadTick 5000 ticks back, so either period has already elapsed. The unsigned
  // subtraction wraps, so a nowTick below 5000 still leaves a difference of 5000.
  LastReadTick = nowTick - static_cast<uint32_t>(period * 1000);
}

int64_t TVariable::GetRaw(int64_t mask) const {
  const TVarValue v = CurrentValue();
  // An Int is taken as unsigned before masking, so -1 gives 0xFF with mask 0xFF and 4294967295
  // with mask -1. A real is truncated toward zero, so 2.9 gives 2.
  switch (Spec->Kind) {
    case vkUInt: return static_cast<uint32_t>(v.Int) & mask;
    case vkInt: return static_cast<int64_t>(v.Int) & mask;
    case vkReal: return static_cast<int64_t>(v.Real) & mask;
    case vkBool: return v.Byte & mask;
    default: return 0;
  }
}

double TVariable::GetValue() const {
  const TVarValue v = CurrentValue();
  switch (Spec->Kind) {
    case vkUInt: return static_cast<uint32_t>(v.Int);
    case vkInt: return v.Int;
    case vkReal: return v.Real;
    case vkBool: return v.Byte;
    default: return 0;
  }
}

std::string TVariable::FormatValue(const std::string& unit) const {
  if (!Valid) return {};
  const TVarValue v = CurrentValue();
  std::string text;
  switch (Spec->Kind) {
    case vkUInt: text = Format("%u", static_cast<uint32_t>(v.Int)); break;
    case vkInt: text = Format("%d", v.Int); break;
    case vkReal: text = Format("%.*lf", Spec->Decimals, v.Real); break;
    case vkBool: text = Format("%u", static_cast<unsigned>(v.Byte)); break;
    default: break;
  }
  if (!text.empty() && !unit.empty()) text += " " + unit;
  return text;
}

void TVariable::StoreValue(TVarValue v) {
  Value = v.Bits;
  Valid = true;
  // Without a write pending, PendingValue follows each stored value, so Pending() equals the last
  // read value until SetPending is called. A pending edit is not overwritten by polling.
  if (!WritePending) PendingValue = v.Bits;
}

void TVariable::SetValue(int32_t value, int32_t mask) {
  TVarValue v = CurrentValue();
  // Only the bits set in mask change: a current Int of 0x30 with value 0x05 and mask 0x0F gives
  // 0x35.
  if (Spec->Kind == vkBool) v.Byte = static_cast<uint8_t>((v.Byte & ~mask) | (value & mask));
  else v.Int = (v.Int & ~mask) | (value & mask);
  StoreValue(v);
}

void TVariable::SetValue(double value) {
  TVarValue v;
  v.Bits = 0;
  v.Real = value;
  StoreValue(v);
}

void TVariable::SetPending(int32_t value, int32_t mask) {
  // The unmasked bits come from the current Value, not from an earlier pending value. Two masked
  // calls in a row therefore keep only the second call's bits on top of what was read.
  TVarValue v = CurrentValue();
  if (Spec->Kind == vkBool) v.Byte = static_cast<uint8_t>((v.Byte & ~mask) | (value & mask));
  else v.Int = (v.Int & ~mask) | (value & mask);
  PendingValue = v.Bits;
  WritePending = true;
}

void TVariable::SetPending(double value) {
  TVarValue v;
  v.Bits = 0;
  v.Real = value;
  PendingValue = v.Bits;
  WritePending = true;
}

bool TVariable::Decode(const uint8_t* data, size_t size, size_t offset) {
  const int32_t type = Spec->RegType;
  const size_t bytes = static_cast<size_t>(RegTypeSize(type));
  // The type is checked before the size, so bit, virtual and gap entries never fail for lack of
  // bytes.
  if (type < rtU16 || type > rtSM32) return true;  // bits, virtual entries and gaps are not decoded here
  if (offset > size || size - offset < bytes) return false;
  const uint8_t* p = data + offset;
  // A 32-bit value puts its high word first, so bytes 12 34 56 78 give 0x12345678.
  uint32_t word = bytes == 2 ? (p[0] << 8 | p[1]) : (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | p[2] << 8 | p[3]);
  bool valid;
  int64_t raw;
  switch (type) {
    // The most negative pattern of each width marks no value; in sign-magnitude that pattern would
    // be minus zero. Otherwise rtSM16 0x8005 and rtS16 0xFFFB both decode to -5.
    case rtU16: valid = word != 0x8000; raw = word; break;
    case rtS16: valid = word != 0x8000; raw = static_cast<int16_t>(word); break;
    case rtSM16: valid = word != 0x8000; raw = (word & 0x8000) ? -int64_t(word & 0x7FFF) : int64_t(word); break;
    case rtU32: valid = word != 0x80000000u; raw = word; break;
    case rtS32: valid = word != 0x80000000u; raw = static_cast<int32_t>(word); break;
    default: valid = word != 0x80000000u; raw = (word & 0x80000000u) ? -int64_t(word & 0x7FFFFFFF) : int64_t(word); break;
  }
  if (!valid) {
    Valid = false;  // the old value stays
    return true;
  }
  TVarValue v;
  v.Bits = 0;
  const double scale = Spec->Scale;
  switch (Spec->Kind) {
    case vkUInt:
    case vkInt:
      // A scale below 1 divides by its rounded reciprocal, and a larger one multiplies by its
      // integer part. With scale 0.1, raw 1234 becomes 123 and -1234 becomes -123, because integer
      // division truncates; with scale 10, raw 12 becomes 120.
      if (scale == 1) v.Int = static_cast<int32_t>(raw);
      else if (scale < 1) v.Int = static_cast<int32_t>(raw / std::max<int64_t>(1, RoundHalfEven(1 / scale)));
      else v.Int = static_cast<int32_t>(raw * static_cast<int64_t>(scale));
      break;
    case vkReal: {
      // Unsigned register types read unsigned, the others signed; raw already follows that.
      v.Real = static_cast<double>(raw) * scale;
      break;
    }
    case vkBool: v.Byte = raw != 0; break;
    default: return true;
  }
  StoreValue(v);
  return true;
}

void TVariable::Encode(std::string& out) const {
  const int32_t type = Spec->RegType;
  if (type < rtU16 || type > rtSM32) return;
  const TVarValue p = Pending();
  int64_t n = 0;
  const double scale = Spec->Scale;
  // Integers undo the decoding: multiply back what was divided, divide back what was multiplied.
  auto unscale = [scale](int64_t value) -> int64_t {
    // This mirrors Decode: with scale 0.1 a pending 123 is sent as 1230, and with scale 10 a
    // pending 120 as 12. A decoded 1234 therefore goes back as 1230.
    if (scale == 1) return value;
    if (scale < 1) return value * RoundHalfEven(1 / scale);
    return value / std::max<int64_t>(1, static_cast<int64_t>(scale));
  };
  switch (Spec->Kind) {
    case vkUInt: n = unscale(static_cast<uint32_t>(p.Int)); break;
    case vkInt: n = unscale(p.Int); break;
    // Reals are divided by the scale and rounded half to even: with scale 0.5, 1.25 gives 2 and
    // 1.75 gives 4.
    case vkReal: n = RoundHalfEven(p.Real / scale); break;
    case vkBool: n = p.Byte; break;
    default: break;
  }
  uint32_t word;
  switch (type) {
    // Sign-magnitude types keep the magnitude and set the top bit for the sign, so -5 gives 0x8005
    // for rtSM16. The other types keep two's complement, and only their low bytes are sent.
    case rtSM16: word = n < 0 ? (static_cast<uint32_t>(-n) & 0x7FFF) | 0x8000 : static_cast<uint32_t>(n) & 0xFFFF; break;
    case rtSM32: word = n < 0 ? (static_cast<uint32_t>(-n) & 0x7FFFFFFF) | 0x80000000u : static_cast<uint32_t>(n); break;
    default: word = static_cast<uint32_t>(n); break;
  }
  if (RegTypeSize(type) == 4) {
    out.push_back(static_cast<char>(word >> 24));
    out.push_back(static_cast<char>(word >> 16));
  }
  out.push_back(static_cast<char>(word >> 8));
  out.push_back(static_cast<char>(word));
}
