// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>

#include "core/devices/Variable.h"

namespace {

// Builds a holding-register entry at 0x1000 with block count 1 and zero period, poll mask, fast
// period, post-write delay and flags, in the field order of the register-table dump. Only kind,
// register type, scale and decimals vary from case to case.
TVariableSpec Spec(int32_t kind, int32_t regType, double scale = 1, int32_t decimals = 0) {
  return TVariableSpec{"v", kind, decimals, scale, acHolding, 0x1000, regType, 1, 0, 0, 0, 0, 0};
}

// Each int is narrowed to char, so values 0x80 to 0xFF keep their bit pattern in the string that
// is later read as uint8_t.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}

}  // namespace

// Answers are big-endian: 0x1234 gives 4660, and 0x00038470 gives 230512, times 0.001 is 230.512,
// shown with one decimal as 230.5. Sign-magnitude 0x8005 is -5, while two's-complement 0xFFFFFF9C
// is -100, which times 0.01 is -1.00. A uint with scale 0x3039 (12345 × 0.01) is shown as 123. The
// 0x8000 and 0x80000000 markers still decode but leave Valid false. 0xFFFFFFFF in u32 is an
// ordinary value, not a marker.
TEST(VariableDecode, KindsScalesAndMarkers) {
  struct Case {
    const char* what;
    TVariableSpec spec;
    std::string bytes;
    bool valid;
    std::string text;
  } cases[] = {
      {"u16", Spec(vkUInt, rtU16), Bytes({0x12, 0x34}), true, "4660"},
      {"s16", Spec(vkInt, rtS16), Bytes({0xFF, 0xFE}), true, "-2"},
      {"sm16", Spec(vkInt, rtSM16), Bytes({0x80, 0x05}), true, "-5"},
      {"u32 real x0.001", Spec(vkReal, rtU32, 0.001, 1), Bytes({0x00, 0x03, 0x84, 0x70}), true, "230.5"},
      {"s32 real", Spec(vkReal, rtS32, 0.01, 2), Bytes({0xFF, 0xFF, 0xFF, 0x9C}), true, "-1.00"},
      {"sm32 real", Spec(vkReal, rtSM32, 0.01, 2), Bytes({0x80, 0x00, 0x00, 0x64}), true, "-1.00"},
      {"u32 real high bit", Spec(vkReal, rtU32, 1, 0), Bytes({0xFF, 0xFF, 0xFF, 0xFF}), true, "4294967295"},
      {"uint x0.01", Spec(vkUInt, rtU16, 0.01), Bytes({0x30, 0x39}), true, "123"},
      {"uint x100", Spec(vkUInt, rtU16, 100), Bytes({0x00, 0x07}), true, "700"},
      {"u16 not available", Spec(vkUInt, rtU16), Bytes({0x80, 0x00}), false, ""},
      {"sm16 not available", Spec(vkInt, rtSM16), Bytes({0x80, 0x00}), false, ""},
      {"u32 not available", Spec(vkReal, rtU32, 0.01, 2), Bytes({0x80, 0x00, 0x00, 0x00}), false, ""},
  };
  for (const auto& c : cases) {
    TVariable v(&c.spec, nullptr, 0, 0);
    // Decode succeeds for markers too, so validity is asserted separately from the return value.
    ASSERT_TRUE(v.Decode(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), 0)) << c.what;
    EXPECT_EQ(v.Valid, c.valid) << c.what;
    EXPECT_EQ(v.FormatValue(), c.text) << c.what;
  }
}

// 0x000004D2 is 1234, and 1234 × 0.01 gives 12.34. The marker clears Valid but GetValue keeps
// 12.34. Decoding at offset 2 of a 4-byte answer leaves only 2 bytes for a 4-byte entry, so it
// returns false.
TEST(VariableDecode, MarkerKeepsOldValueAndShortAnswerLeavesEntry) {
  TVariableSpec spec = Spec(vkReal, rtU32, 0.01, 2);
  TVariable v(&spec, nullptr, 0, 0);
  const std::string good = Bytes({0, 0, 0x04, 0xD2}), marker = Bytes({0x80, 0, 0, 0});
  v.Decode(reinterpret_cast<const uint8_t*>(good.data()), 4, 0);
  EXPECT_EQ(v.FormatValue("kWh"), "12.34 kWh");
  v.Decode(reinterpret_cast<const uint8_t*>(marker.data()), 4, 0);
  EXPECT_FALSE(v.Valid);
  EXPECT_DOUBLE_EQ(v.GetValue(), 12.34);
  EXPECT_FALSE(v.Decode(reinterpret_cast<const uint8_t*>(good.data()), 4, 2));
}

// The value is divided by the scale and rounded half to even. So 2.5 / 0.01 gives 250 (0x00FA),
// 2.5 gives 2, 3.5 gives 4, 123 / 0.01 gives 12300 (0x300C) and 700 / 100 gives 7. Virtual and gap
// entries add no bytes.
TEST(VariableEncode, RoundingAndLayouts) {
  struct Case {
    const char* what;
    TVariableSpec spec;
    double real;
    int32_t integer;
    std::string bytes;
  } cases[] = {
      {"real x0.01", Spec(vkReal, rtU16, 0.01), 2.5, 0, Bytes({0x00, 0xFA})},
      {"real 2.5 to even", Spec(vkReal, rtU16), 2.5, 0, Bytes({0x00, 0x02})},
      {"real 3.5 to even", Spec(vkReal, rtU16), 3.5, 0, Bytes({0x00, 0x04})},
      {"sm16 negative", Spec(vkReal, rtSM16), -5, 0, Bytes({0x80, 0x05})},
      {"sm32 negative", Spec(vkReal, rtSM32, 0.01), -1, 0, Bytes({0x80, 0x00, 0x00, 0x64})},
      {"s32", Spec(vkInt, rtS32), 0, -2, Bytes({0xFF, 0xFF, 0xFF, 0xFE})},
      {"u32 high word first", Spec(vkUInt, rtU32), 0, 0x00120034, Bytes({0x00, 0x12, 0x00, 0x34})},
      {"uint x0.01", Spec(vkUInt, rtU16, 0.01), 0, 123, Bytes({0x30, 0x0C})},
      {"uint x100 undoes the decoding", Spec(vkUInt, rtU16, 100), 0, 700, Bytes({0x00, 0x07})},
      {"virtual", Spec(vkUInt, rtVirtual), 0, 5, ""},
      {"gap", Spec(vkNone, rtGap(2)), 0, 0, ""},
  };
  for (const auto& c : cases) {
    TVariable v(&c.spec, nullptr, 0, 0);
    // Real kinds take the double overload of SetPending; every other kind takes the integer one.
    if (c.spec.Kind == vkReal) v.SetPending(c.real);
    else v.SetPending(c.integer);
    std::string out;
    v.Encode(out);
    EXPECT_EQ(out, c.bytes) << c.what;
  }
}

// SetPending with mask 0xFF00 replaces only the high byte of the current 0x1234, giving 0x4334.
// The later masked SetValue works on 0x5555 and gives 0xAB55. GetRaw returns the value ANDed with
// its mask.
TEST(VariableValue, MaskedSetsAndPending) {
  TVariableSpec spec = Spec(vkUInt, rtU16);
  TVariable v(&spec, nullptr, 0, 10000);
  v.SetValue(0x1234);
  EXPECT_EQ(v.Pending().Int, 0x1234);  // follows the value while nothing is pending
  v.SetPending(0x4300, 0xFF00);
  EXPECT_TRUE(v.WritePending);
  EXPECT_EQ(v.Pending().Int, 0x4334);
  v.SetValue(0x5555);
  EXPECT_EQ(v.Pending().Int, 0x4334);  // a pending write is not overwritten by a read
  v.SetValue(0xAB00, 0xFF00);
  EXPECT_EQ(v.GetRaw(0xFFFF), 0xAB55);
  EXPECT_EQ(v.GetRaw(0xFF00), 0xAB00);
}

// LastReadTick is set to 100000 less 5000, the period of 5 taken as 5000 ticks, so the entry is
// one full period old and due at once. The fast period does not change it.
TEST(VariableValue, FirstReadIsDueAtOnce) {
  TVariableSpec spec = Spec(vkUInt, rtU16);
  spec.Period = 5;
  spec.FastPeriod = 1;
  TVariable v(&spec, nullptr, 0, 100000);
  EXPECT_EQ(v.LastReadTick, 95000u);
}
