// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <set>

#include "core/base/ResourceLibrary.h"
#include "core/devices/Models.h"

// Zero codes are skipped, so only nonzero codes must be unique, and each one may appear in at most
// one ModelSpecs row.
TEST(ModelSpecs, EveryCodeBelongsToOneRow) {
  std::set<uint16_t> seen;
  for (const auto& spec : ModelSpecs)
    for (uint16_t code : spec.ObjectCodes) {
      if (code != 0) {
        EXPECT_TRUE(seen.insert(code).second) << std::hex << code;
      }
    }
  // Counts the distinct nonzero codes over all rows.
  EXPECT_EQ(seen.size(), 68u);
}

TEST(ModelSpecs, PanelAndViewKindsFollowTheFamilies) {
  for (const auto& spec : ModelSpecs) {
    std::string panel = spec.PanelKind, view = spec.ViewKind;
    // The ranges rely on the order of the TDeviceClass values: every class up to dcTarnR6X is a
    // Tarn meter, then up to dcVelaNxStandard a VelaNx one, and everything after these is legacy.
    if (spec.Class == dcNone) EXPECT_EQ(panel + view, "");
    else if (spec.Class <= dcTarnR6X) EXPECT_EQ(panel + "/" + view, "Modern/Tarn");
    else if (spec.Class <= dcVelaNxStandard) EXPECT_EQ(panel + "/" + view, "Modern/VelaNx");
    else EXPECT_EQ(panel + "/" + view, "Legacy/Legacy");
  }
}

TEST(Models, CatalogueLines) {
  TModels models;
  models.LoadCatalogue("objCode;name;description\n7029;R1;Single\n7118;GW;Gateway\n1234;X;Unknown;extra\n"
                       "zz;Bad;Not hex\n7029;R1 new;Replaced\n");
  // Traced through the lines: the header is skipped, the fourth field of 1234 is ignored, "zz"
  // becomes code 0, and the second 7029 line replaces the first. That leaves four distinct codes.
  ASSERT_EQ(models.Count(), 4);  // 0000, 1234, 7029, 7118
  TModel* r1 = models.Find(0x7029);
  ASSERT_NE(r1, nullptr);
  EXPECT_EQ(r1->Name, "R1 new");
  ASSERT_NE(r1->Spec, nullptr);
  EXPECT_EQ(r1->Spec->Class, dcLegacyTarnR1);
  EXPECT_EQ(r1->Firmware.Id, 0);
  ASSERT_NE(models.Find(0x7118), nullptr);
  // A code with a ModelSpecs row gets that row even when its class is dcNone. A code without a
  // row, like 1234, gets a null Spec.
  EXPECT_EQ(models.Find(0x7118)->Spec->Class, dcNone);
  EXPECT_EQ(models.Find(0x1234)->Spec, nullptr);
  EXPECT_EQ(models.Find(0)->Name, "Bad");  // not hexadecimal: code 0
  // Models are indexed in ascending code order, and an index outside 0..Count()-1 returns nullptr.
  EXPECT_EQ(models.GetByIndex(0)->ObjectCode, 0);
  EXPECT_EQ(models.GetByIndex(3)->ObjectCode, 0x7118);
  EXPECT_EQ(models.GetByIndex(4), nullptr);
  EXPECT_EQ(models.GetByIndex(-1), nullptr);
}

TEST(Models, ShortLineFails) {
  TModels models;
  // A data line with fewer than three fields throws instead of being skipped.
  EXPECT_THROW(models.LoadCatalogue("objCode;name;description\n7029;R1\n"), std::exception);
}

TEST(Models, ShippedCatalogueCoversEveryDescriptorCode) {
  TResourceLibrary lib;
  std::string error;
  ASSERT_TRUE(lib.Open(std::string(VEK_BIN_DIR) + "/VekCfgR.so", &error)) << error;
  auto raw = lib.GetRawData(302);
  ASSERT_TRUE(raw.has_value());
  // Resource 302 holds the catalogue as UTF-16LE text, so it is converted before the header check
  // and the parse.
  std::string text = Utf16LeToUtf8(*raw);
  EXPECT_EQ(text.substr(0, 8), "objCode;");
  TModels models;
  models.LoadCatalogue(text);
  for (const auto& spec : ModelSpecs)
    for (uint16_t code : spec.ObjectCodes)
      if (code != 0) {
        TModel* m = models.Find(code);
        ASSERT_NE(m, nullptr) << std::hex << code;
        // Pointer identity: the shipped catalogue binds each code to exactly the ModelSpecs row
        // that lists it.
        EXPECT_EQ(m->Spec, &spec);
        EXPECT_FALSE(m->Name.empty());
      }
  for (uint32_t id : {100u, 101u, 102u, 103u}) EXPECT_TRUE(lib.GetString(id).has_value()) << id;
  EXPECT_TRUE(lib.GetRawData(400).has_value());
  EXPECT_TRUE(lib.GetRawData(401).has_value());
}
