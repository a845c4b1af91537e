// SPDX-License-Identifier: GPL-3.0-or-later
// The profiles as data: every model of the model table has its profile, of the right class and family.
#include <gtest/gtest.h>

#include "sim/Profile.h"

using namespace sim;

namespace {

// Built on first use from the profile directory fixed at build time, then shared by every test in
// this file, so the profiles are parsed only once.
const TProfileLibrary& Library() {
  static const TProfileLibrary library(VEK_SIM_PROFILE_DIR);
  return library;
}

// One class and every object code that must resolve to it; the order of the codes does not matter
// to the test.
struct TModelRow {
  int Class;
  std::vector<uint16_t> Codes;
};

// Classes 1 to 5 are expected in the "modern" family and the rest in "legacy". Each row must list
// exactly as many codes as its profile does, so a code added to a profile needs a code here too.
const TModelRow kModels[] = {
    {1, {0x7000, 0x7011, 0x7002, 0x7013, 0x7001, 0x7012, 0x7003, 0x7014, 0x7006, 0x7017, 0x7008, 0x7019, 0x7007,
         0x7018, 0x7009, 0x701A}},
    {2, {0x700D, 0x701E, 0x700F, 0x7020, 0x7010, 0x7021}},
    {3, {0x7024, 0x7028, 0x7025}},
    {4, {0x7100, 0x7101, 0x7103, 0x7104, 0x7102, 0x7105, 0x7180, 0x7181, 0x7183, 0x7184, 0x7182, 0x7185}},
    {5, {0x7112, 0x7113, 0x7114, 0x7115, 0x7192, 0x7194, 0x7193, 0x7195}},
    {6, {0x7029}},
    {7, {0x702C, 0x702D}},
    {8, {0x711A}},
    {9, {0x711B}},
    {10, {0x711C}},
    {11, {0x719B, 0x719C, 0x719D, 0x719E, 0x719F}},
    {12, {0x711D, 0x711E, 0x719A, 0x71A5}},
    {13, {0x711F}},
    {14, {0x71A4}},
    {15, {0x71A3}},
    {16, {0x71A2}},
};

// gtest prints test parameters with this, so a failing case shows its class number rather than a
// raw byte dump.
void PrintTo(const TModelRow& r, std::ostream* os) { *os << "class " << r.Class; }

class ModelProfile : public testing::TestWithParam<TModelRow> {};

TEST_P(ModelProfile, CoversEveryCodeOfItsClass) {
  const TModelRow& row = GetParam();
  const TProfile* p = Library().ByClass(row.Class);
  ASSERT_NE(p, nullptr);
  // The family follows from the class alone: class 5 must be "modern" and class 6 "legacy".
  EXPECT_EQ(p->Family, row.Class <= 5 ? "modern" : "legacy");
  EXPECT_FALSE(p->Blocks.empty());
  for (uint16_t code : row.Codes) {
    // Lookup in the other direction: each listed code must lead back to a profile of this very
    // class.
    const TProfile* byCode = Library().ByObjectCode(code);
    ASSERT_NE(byCode, nullptr) << std::hex << code;
    EXPECT_EQ(byCode->Class, row.Class) << std::hex << code;
    // Only legacy profiles are required to give an identity for each of their codes.
    if (!p->IsModern()) {
      EXPECT_NE(p->IdentityOf(code), nullptr) << "legacy identification of " << std::hex << code;
    }
  }
  if (p->IsModern()) {
    EXPECT_FALSE(p->ProductName.empty());
  }
  // Counts are compared, so a profile that gains a code without a matching row here fails.
  EXPECT_EQ(p->ObjectCodes.size(), row.Codes.size());
}

// Instances are named after the class, for example
// "Classes/ModelProfile.CoversEveryCodeOfItsClass/Class12".
INSTANTIATE_TEST_SUITE_P(Classes, ModelProfile, testing::ValuesIn(kModels),
                         [](const auto& test) { return "Class" + std::to_string(test.param.Class); });

TEST(Profiles, BlocksDoNotOverlapWithinAProfile) {
  for (const auto& p : Library().All()) {
    std::map<uint32_t, std::string> owner;
    for (const TBlock& b : p->Blocks) {
      for (const TRegEntry& e : b.Entries) {
        // Gap entries reserve space and own no registers, so they may lie under other entries.
        if (e.Type == TRegType::Gap) continue;
        for (int w = 0; w < e.Size; ++w) {
          // The address space goes in the bits above the 16-bit register address. For example,
          // space 1, block start 0x5000, offset 2 and word 1 give 0x15003. Each word of a
          // multi-word entry is claimed on its own.
          const uint32_t key = uint32_t(b.Space) << 16 | (b.Start + e.Offset + w);
          // emplace fails if the word already has an owner, and owner[key] then names the first
          // entry that claimed it.
          EXPECT_TRUE(owner.emplace(key, e.Name).second)
              << "class " << p->Class << ": " << e.Name << " overlaps " << owner[key];
        }
      }
    }
  }
}

TEST(Profiles, DoubleMetersAreTheModelsWithTwoParts) {
  // Within class 5, IsDouble depends on the object code: 0x7114 and 0x7195 are double and 0x7112
  // is not.
  EXPECT_TRUE(Library().ByClass(5)->IsDouble(0x7114));
  EXPECT_TRUE(Library().ByClass(5)->IsDouble(0x7195));
  EXPECT_FALSE(Library().ByClass(5)->IsDouble(0x7112));
}

TEST(Quantities, NamesOfTheRegisterMapsMeanWhatTheySay) {
  // A single name carries several parts: "Ea- T2 (sec)" parses as energy, negative direction,
  // tariff 2 and secondary.
  EXPECT_EQ(ParseQuantity("Ea- T2 (sec)").Kind, TQuantityKind::Energy);
  EXPECT_EQ(ParseQuantity("Ea- T2 (sec)").Direction, -1);
  EXPECT_EQ(ParseQuantity("Ea- T2 (sec)").Tariff, 2);
  EXPECT_TRUE(ParseQuantity("Ea- T2 (sec)").Secondary);
  EXPECT_TRUE(ParseQuantity("*P2").Magnitude);
  EXPECT_EQ(ParseQuantity("*Q3±").Kind, TQuantityKind::PowerSign);
  EXPECT_EQ(ParseQuantity("PF2±").Kind, TQuantityKind::PowerFactorSign);
  EXPECT_EQ(ParseQuantity("H V3 r15").Other, 15);
  EXPECT_EQ(ParseQuantity("PMD Q T1").Which, 'Q');
  // Names that are settings, or plain numbers such as "-12", parse as Static rather than as a live
  // quantity.
  EXPECT_EQ(ParseQuantity("Pulse weight").Kind, TQuantityKind::Static);
  EXPECT_EQ(ParseQuantity("-12").Kind, TQuantityKind::Static);
}

}  // namespace
