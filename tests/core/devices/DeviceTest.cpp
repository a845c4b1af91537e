// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>

#include "core/devices/CreateDevice.h"
#include "core/devices/Device.h"
#include "core/devices/LegacyDevice.h"
#include "core/devices/Models.h"
#include "core/devices/ModernDevice.h"

namespace {

// Catalogue of the models the tests build. 7118 is listed, but the factory makes no device for it.
struct Devices : ::testing::Test {
  TModels models;
  void SetUp() override {
    models.LoadCatalogue(
        "objCode;n;d\n7000;T3;a\n7006;T3T;a\n700D;T1;a\n7024;R6X;a\n7100;NxB;a\n7112;NxS;a\n7029;R1;a\n702C;L6X;a\n"
        "711F;K4E;a\n719B;K4;a\n71A2;H9A;a\n71A3;H9E;a\n7118;GW;a\n");
  }
  std::unique_ptr<TDevice> Make(uint16_t code, uint8_t unit = 1) {
    auto d = CreateDevice("", models.Find(code), unit, 0, 0, 0);
    // The failure is recorded but the null pointer is still returned, so each caller decides
    // whether to stop.
    EXPECT_NE(d, nullptr) << std::hex << code;
    return d;
  }
  // As a block read does: the decoded value, then the derivation rules for it.
  static void Read(TDevice& d, const char* name, int32_t raw) {
    // Setting the value and then running UpdateDerived mirrors a block read. Derived variables and
    // availability rules follow whatever was set last.
    TVariable* v = d.FindVariable(name);
    ASSERT_NE(v, nullptr) << name;
    v->SetValue(raw);
    d.UpdateDerived(*v);
  }
  static void ReadReal(TDevice& d, const char* name, double value) {
    TVariable* v = d.FindVariable(name);
    ASSERT_NE(v, nullptr) << name;
    v->SetValue(value);
    d.UpdateDerived(*v);
  }
  static bool Valid(TDevice& d, const char* name) {
    TVariable* v = d.FindVariable(name);
    // A missing name counts as not valid, and the failure is recorded as well.
    EXPECT_NE(v, nullptr) << name;
    return v && v->Valid;
  }
};

}  // namespace

TEST_F(Devices, FactoryBuildsEveryClassWithItsTable) {
  struct Case {
    uint16_t code;
    int variables;
  } cases[] = {{0x7000, 100}, {0x700D, 52}, {0x7024, 68}, {0x7100, 74}, {0x7112, 161}, {0x7029, 12},
               {0x702C, 73},  {0x711F, 107}, {0x719B, 107}, {0x71A2, 194}, {0x71A3, 102}};
  for (const auto& c : cases) {
    auto d = Make(c.code);
    ASSERT_TRUE(d);
    EXPECT_EQ(static_cast<int>(d->Variables.size()), c.variables) << std::hex << c.code;
    // With an empty name, the device gets a default name built from its unit id, here 1.
    EXPECT_EQ(d->Name, "Device #1");
  }
  EXPECT_EQ(CreateDevice("", models.Find(0x7118), 1, 0, 0, 0), nullptr);
}

TEST_F(Devices, AddressTexts) {
  auto a = CreateDevice("x", models.Find(0x7000), 7, 0, 0, 0);
  // Short form 7 comes out as "007" padded to three digits and "7" unpadded. With a secondary
  // address, the text becomes eight hex digits plus "-" and the part.
  EXPECT_EQ(a->AddressText(true), "007");
  EXPECT_EQ(a->AddressText(false), "7");
  auto b = CreateDevice("x", models.Find(0x7112), 253, 253, 0x12345678, 2);
  EXPECT_EQ(b->AddressText(true), "12345678-2");
  auto c = CreateDevice("x", models.Find(0x7000), 5, 5, 0, 0);
  EXPECT_EQ(c->AddressText(true), "005");
  // Splits the 32-bit code into two groups of four hex digits.
  EXPECT_EQ(TDevice::IdCodeText(0x12AB34CD), "12AB-34CD");
  auto legacy = CreateDevice("", models.Find(0x702C), 9, 9, 0x1234, 1);
  // Legacy devices keep their M-Bus addresses (the project must reach them again) but have no parts.
  EXPECT_EQ(legacy->MBusAddress, 9);
  EXPECT_EQ(legacy->MBusSecondaryAddress, 0x1234u);
  EXPECT_EQ(legacy->Part, 0u);
  EXPECT_EQ(legacy->AddressText(true), "00001234");
}

TEST_F(Devices, GroupsAndDueTest) {
  auto d = Make(0x702C);
  TVariable* header = d->FindVariable("#Setup vars");
  ASSERT_NE(header, nullptr);
  // A group header spans BlockCount entries: itself and BlockCount - 1 members that follow it
  // directly and point back to it. The entry after the last member belongs to no group.
  const int members = header->Spec->BlockCount - 1;
  for (int k = 1; k <= members; ++k) EXPECT_EQ(d->Variables[header->Index + k]->Group, header);
  EXPECT_EQ(d->Variables[header->Index + members + 1]->Group, nullptr);

  // 100000 ticks after the first read is far past any period, so elapsed time alone makes a block
  // due.
  const uint32_t now = d->Variables[0]->LastReadTick + 100000;
  // A configuration block (group 0x0100 or 0xFFFF) is due at its fast period only while its group is polled.
  for (const auto& v : d->Variables) {
    // Takes the first block head that has no normal period but does have a poll mask, so it is
    // read only while its group is polled.
    if (v->Spec->BlockCount == 0 || v->Spec->Period != 0 || v->Spec->PollMask == 0) continue;
    d->PollMode = 0;
    EXPECT_EQ(d->IsDue(*v, false, now), 0) << v->Spec->Name;
    d->PollMode = 0xFFFF;
    // When due, IsDue returns the block's count of entries rather than 1.
    EXPECT_EQ(d->IsDue(*v, false, now), v->Spec->BlockCount) << v->Spec->Name;
    // A read 999 ticks ago is still within the fast period, so the block is not due by time.
    v->LastReadTick = now - 999;
    EXPECT_EQ(d->IsDue(*v, false, now), 0) << v->Spec->Name;
    EXPECT_EQ(d->IsDue(*v, true, now), v->Spec->BlockCount);  // once mode: not read yet
    v->ReadOnce = true;
    EXPECT_EQ(d->IsDue(*v, true, now), 0);
    break;
  }
}

TEST_F(Devices, Tarn3phAvailabilityFollowsWiring) {
  auto d = Make(0x7000);
  struct Case {
    int32_t connection;
    const char* name;
    bool valid;
  } cases[] = {{0x1100, "V1", true},  {0x1100, "U12", false}, {0x1100, "P2", true},  {0x3300, "V1", false},
               {0x3300, "P1", false}, {0x3300, "U12", true},  {0x4300, "S3", true},  {0x4100, "Q1", true}};
  // Validity depends on the connection read last, so each case writes its own connection first.
  for (const auto& c : cases) {
    Read(*d, "Connection", c.connection);
    ReadReal(*d, c.name, 1.0);
    EXPECT_EQ(Valid(*d, c.name), c.valid) << std::hex << c.connection << " " << c.name;
  }
  // The last connection read was 0x4100, and the class reports its high byte, 0x41.
  EXPECT_EQ(d->GetConnection(), 0x41);
  // With this input configuration the tariff register Ea+ T1 becomes unavailable, while the total
  // Ea+ stays valid.
  Read(*d, "Ext input Cfg", 0x0040);
  ReadReal(*d, "Ea+ T1", 1.0);
  Read(*d, "Ea+", 5);
  EXPECT_FALSE(Valid(*d, "Ea+ T1"));
  EXPECT_TRUE(Valid(*d, "Ea+"));
}

TEST_F(Devices, ModernRatiosAndConnection) {
  auto tarn1 = Make(0x700D);
  Read(*tarn1, "Connection", 0x0005);
  EXPECT_EQ(tarn1->GetConnection(), 0x11);
  // Class 2 reports connection 5 as 0x11, but the raw value keeps the low byte 5 as read.
  EXPECT_EQ(tarn1->FindVariable("Connection")->GetRaw(0xFF), 5);  // the low byte is kept

  auto nx = Make(0x7100);  // no settable ratios
  Read(*nx, "*KTA", 40);
  // A class without settable ratios reports 1 whatever was read.
  EXPECT_EQ(nx->GetKta(), 1);
  auto t3 = Make(0x7006);  // current and voltage ratios
  Read(*t3, "*KTA", 40);
  EXPECT_EQ(t3->GetKta(), 40);
  t3->FindVariable("*KTV")->SetValue(20.0);
  t3->UpdateDerived(*t3->FindVariable("*KTV"));
  EXPECT_EQ(t3->FindVariable("KTV")->FormatValue(), "20");
  // Invalidating the source ratio and rerunning the rules makes GetKta return -1.
  t3->FindVariable("*KTA")->Valid = false;
  t3->UpdateDerived(*t3->FindVariable("*KTA"));
  EXPECT_EQ(t3->GetKta(), -1);

  auto r6x = Make(0x7024);
  Read(*r6x, "*KTA", 40);
  EXPECT_FALSE(Valid(*r6x, "KTA"));
  // The first power integration time differs by class: 3 on 7112, 5 on 7000.
  EXPECT_EQ(Make(0x7112)->GetPowerIntTimes().front(), 3);
  EXPECT_EQ(Make(0x7000)->GetPowerIntTimes().front(), 5);
}

TEST_F(Devices, LegacySignedPowersAndTariff) {
  auto d = Make(0x702C);
  // The magnitude and the sign flag are separate registers. Sign 1 turns 12.34 into -12.34, and an
  // invalid sign makes P invalid too.
  ReadReal(*d, "*P", 12.34);
  Read(*d, "*P\u00B1", 1);
  EXPECT_DOUBLE_EQ(d->FindVariable("P")->GetValue(), -12.34);
  EXPECT_TRUE(Valid(*d, "P"));
  d->FindVariable("*P\u00B1")->Valid = false;
  d->UpdateDerived(*d->FindVariable("*P\u00B1"));
  EXPECT_FALSE(Valid(*d, "P"));

  // Tariff register 2 becomes raw 1 in the "1/2" variable. Tariff 0 leaves it invalid.
  Read(*d, "*Active tariff", 2);
  EXPECT_EQ(d->FindVariable("Active tariff 1/2")->GetRaw(0xFF), 1);
  Read(*d, "*Active tariff", 0);
  EXPECT_FALSE(Valid(*d, "Active tariff 1/2"));
  // On these legacy classes the connection is fixed by class and needs no read.
  EXPECT_EQ(d->GetConnection(), 0x43);
  EXPECT_EQ(Make(0x7029)->GetConnection(), 0x11);
}

TEST_F(Devices, VelaAvailabilityByConnectionIndex) {
  auto d = Make(0x71A2);
  struct Case {
    int32_t index;
    const char* name;
    bool valid;
  } cases[] = {
      {3, "V1", true},         {3, "THD V1", true},     {3, "V2", false},       {3, "U12", false},
      {3, "I2", false},        {3, "P1", false},        {3, "Phi V1I1", false}, {4, "P2", true},
      {4, "V3", true},         {4, "Phi I1I2", false},  {4, "Phi V1I1", true},  {4, "Phi V2I2", false},
      {1, "I2", true},         {1, "V1", false},        {1, "P1", false},       {1, "Phi V1V2", false},
      {0, "Phi V2I2", true},   {0, "H V2 r5", true},    {3, "H I3 r15", false}, {9, "V2", true},
  };
  // Each case reads its index first. Index 0 enables the Phi V2I2 and H V2 r5 cases, and index 9
  // enables V2.
  for (const auto& c : cases) {
    Read(*d, "Connection", c.index);
    ReadReal(*d, c.name, 1.0);
    EXPECT_EQ(Valid(*d, c.name), c.valid) << c.index << " " << c.name;
  }
  EXPECT_EQ(d->GetConnection(), -1);  // index 9 is none
}

TEST_F(Devices, VelaRatiosAndModelRules) {
  auto hundredths = Make(0x711F), tenths = Make(0x719B);
  // The same raw 250 scales by class: hundredths give 2.5, tenths give 25.0.
  Read(*hundredths, "*KTV", 250);
  Read(*tenths, "*KTV", 250);
  EXPECT_DOUBLE_EQ(hundredths->FindVariable("KTV")->GetValue(), 2.5);
  EXPECT_DOUBLE_EQ(tenths->FindVariable("KTV")->GetValue(), 25.0);

  auto h9a = Make(0x71A2);
  // Only the high 16 bits are kept: 0x00011234 becomes 0x00010000.
  Read(*h9a, "-1", 0x00011234);
  EXPECT_EQ(h9a->FindVariable("-1")->GetRaw(0xFFFFFFFF), 0x00010000);
  auto h9e = Make(0x71A3);
  Read(*h9e, "Ea+ Part", 7);
  EXPECT_FALSE(Valid(*h9e, "Ea+ Part"));
}
