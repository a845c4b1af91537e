// SPDX-License-Identifier: GPL-3.0-or-later
// The package inventory and the choice of offers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/LogFile.h"
#include "tests/TestUtil.h"
#include "tests/ZipFixture.h"
#include "updatelib/PackageUpdate.h"

using namespace vekcfgu;
using nlohmann::json;

// The modules text is a header naming the columns, then one name;objCode row per module. Of the
// six rows only 0x4A01 and 0x7001 become map keys. The other codes, the repeated lowercase " 4a01"
// row and the line without a separator add nothing.
TEST(Inventory, ModulesAreTheCodesWithPackages) {
  TFwzMap map;
  ReadModulesText("name;objCode;x\na;4A01;1\nb;7001\nc;6001\nd;3001\ne;8001\nf; 4a01\nshort\n", map);
  std::vector<uint16_t> codes;
  // The expected vector is ascending, so the check relies on the map yielding its codes in key
  // order.
  for (const auto& [code, m] : map) codes.push_back(code);
  EXPECT_EQ(codes, (std::vector<uint16_t>{0x4A01, 0x7001}));
  TFwzMap none;
  // With the header spelling "objcode" instead of "objCode", no row is read and the map stays
  // empty.
  ReadModulesText("name;objcode\na;4A01\n", none);
  EXPECT_TRUE(none.empty());
}

namespace {
// Builds one offer record as the update service sends it. The id is "i" plus the version, so
// "1.3.0" gives "i1.3.0". The defaults (size 1000, a plain file name, 32 hex characters) pass
// every check, so each case changes only the field it tests.
json Offer(const std::string& product, const std::string& version, json size = 1000, std::string name = "p.fwz",
           std::string hash = std::string(32, 'A')) {
  return {{"product", product}, {"version", version}, {"id", "i" + version},
          {"filename", name},   {"hash", hash},       {"filesize", size}};
}
}  // namespace

TEST(Offers, AcceptedByVersionSizeCodeAndName) {
  struct Case {
    const char* what;
    json answer;
    uint32_t installed;
    uint32_t expected;  // RemoteVersion of 0x4A01 afterwards
  } cases[] = {
      {"newest of two, ascending", json::array({json::array({Offer("4A01", "1.2.3"), Offer("4A01", "1.3.0")})}), 0,
       0x010300},
      {"newest of two, descending", json::array({json::array({Offer("4A01", "1.3.0"), Offer("4A01", "1.2.3")})}), 0,
       0x010300},
      {"equal to installed", json::array({json::array({Offer("4A01", "1.2.3")})}), 0x010203, 0},
      {"older than installed", json::array({json::array({Offer("4a01", "1.2.2")})}), 0x010203, 0},
      {"size at the limit", json::array({json::array({Offer("4A01", "1.0.0", 2097152)})}), 0, 0x010000},
      {"size as text", json::array({json::array({Offer("4A01", "1.0.0", "1024")})}), 0, 0x010000},
      {"size over the limit", json::array({json::array({Offer("4A01", "1.0.0", 2097153)})}), 0, 0},
      {"size 0", json::array({json::array({Offer("4A01", "1.0.0", 0)})}), 0, 0},
      {"negative size", json::array({json::array({Offer("4A01", "1.0.0", -5)})}), 0, 0},
      {"name with ..", json::array({json::array({Offer("4A01", "1.0.0", 10, "../x.fwz")})}), 0, 0},
      {"absolute name", json::array({json::array({Offer("4A01", "1.0.0", 10, "/tmp/x.fwz")})}), 0, 0},
      {"short hash", json::array({json::array({Offer("4A01", "1.0.0", 10, "p.fwz", std::string(31, 'a'))})}), 0, 0},
      {"version of two numbers", json::array({json::array({Offer("4A01", "1.0")})}), 0, 0},
      {"code not asked for", json::array({json::array({Offer("4A02", "1.0.0")})}), 0, 0},
      {"not an object inside", json::array({json::array({1, "x", Offer("4A01", "2.0.0")})}), 0, 0x020000},
  };
  // Each case gets a fresh map holding only module 0x4A01 with the case's installed version, so
  // one case's accepted offer cannot affect the next.
  for (const auto& c : cases) {
    TTempDir temp;
    TLogFile log(temp / "log", 0, 0, false);
    TFwzMap map;
    map[0x4A01].ObjCode = 0x4A01;
    map[0x4A01].InstalledVersion = c.installed;
    int accepted = 0;
    std::string entry;
    // AcceptOffers returns true for a well-formed answer even when it rejects every offer; a
    // rejection shows only as RemoteVersion staying 0.
    ASSERT_TRUE(AcceptOffers(c.answer, map, accepted, entry, log)) << c.what;
    // Versions are packed one byte per part: "1.3.0" becomes 0x010300. An offer equal to the
    // installed 0x010203 is not newer and stays 0, and the two-part "1.0" is refused.
    EXPECT_EQ(map[0x4A01].RemoteVersion, c.expected) << c.what;
    // An offer for a code not in the map, such as 0x4A02, must not add an entry.
    EXPECT_EQ(map.size(), 1u) << c.what;
    if (c.expected) {
      // The offers carry 32 uppercase 'A's while the stored hash is 32 lowercase 'a's, so an
      // accepted hash is kept in lowercase.
      EXPECT_EQ(map[0x4A01].Hash, std::string(32, 'a')) << c.what;
    }
  }
}

TEST(Offers, AnswerShapes) {
  TTempDir temp;
  TLogFile log(temp / "log", 0, 0, false);
  TFwzMap map;
  map[0x4A01].ObjCode = 0x4A01;
  int accepted = 0;
  std::string entry;
  // An empty outer array is a valid answer with nothing in it: true, and no offer accepted.
  EXPECT_TRUE(AcceptOffers(json::array(), map, accepted, entry, log));
  EXPECT_EQ(accepted, 0);
  // The answer must be an array of arrays. A bare object, or an array whose item is an object
  // instead of an inner array, makes the whole answer invalid.
  EXPECT_FALSE(AcceptOffers(json::object(), map, accepted, entry, log));
  EXPECT_FALSE(AcceptOffers(json::array({json::object()}), map, accepted, entry, log));
}

TEST(Inventory, NewestPackageOfAModuleCountsWhateverTheOrder) {
  TTempDir temp;
  TLogFile log(temp / "log", 0, 0, false);
  // Three packages of module 0x7000 (HW ID 28672) hold versions 1.0.0, 1.1.0 and 0.9.0 under
  // different file names.
  const std::string old = temp / "tarn.fwz", fresh = temp / "tarn-110.fwz", stale = temp / "tarn-090.fwz";
  for (const auto& [path, version] : {std::pair{old, "010000"}, {fresh, "010100"}, {stale, "000900"}})
    ASSERT_TRUE(MakeZip(
        path,
        {{"fwz.xml", std::string("<FWZ><FWR_packet>") + version + "</FWR_packet><HW ID=\"28672\"/></FWZ>", "KWV8"}}));
  // The four orders put the newest file first, second and last, so a result that depended on
  // reading order would fail one of them.
  const std::vector<std::vector<std::string>> orders = {
      {old, fresh, stale}, {fresh, old, stale}, {stale, old, fresh}, {fresh, stale, old}};
  for (const auto& order : orders) {
    TFwzMap map;
    map[0x7000].ObjCode = 0x7000;
    // ReadFwzFile is called once per file on the same map. It must end with the highest version as
    // installed and every other path in OlderPaths.
    for (const std::string& path : order) ReadFwzFile(path, "KWV8", map, log);
    EXPECT_EQ(map[0x7000].InstalledVersion, 0x010100u) << order[0];
    EXPECT_EQ(map[0x7000].InstalledPath, fresh) << order[0];
    EXPECT_THAT(map[0x7000].OlderPaths, testing::UnorderedElementsAre(old, stale)) << order[0];
  }
}

TEST(Offers, ALaterRejectedOfferLeavesTheAcceptedOneWhole) {
  const json good = Offer("4A01", "1.3.0", 1000, "good.fwz", std::string(32, 'c'));
  auto spoiled = [](const char* key, json value) {
    // The spoiled offer has a higher version (1.4.0) than the good one, so it would win if
    // accepted. Each variant breaks exactly one field check.
    json offer = Offer("4A01", "1.4.0", 2000, "bad.fwz", std::string(32, 'd'));
    // Replaces a single field, keeping the rest of the offer valid.
    offer[key] = value;
    return offer;
  };
  const json rejected[] = {spoiled("hash", std::string(31, 'd')), spoiled("filesize", 0), spoiled("filesize", 2097153),
                           spoiled("filename", "../bad.fwz")};
  for (const json& bad : rejected) {
    TTempDir temp;
    TLogFile log(temp / "log", 0, 0, false);
    TFwzMap map;
    map[0x4A01].ObjCode = 0x4A01;
    int accepted = 0;
    std::string entry;
    // The good offer comes first in the inner array. The assertions below check every field of the
    // entry, so the rejected offer must not overwrite any field before it is refused.
    ASSERT_TRUE(AcceptOffers(json::array({json::array({good, bad})}), map, accepted, entry, log));
    const TFwz& m = map[0x4A01];
    EXPECT_EQ(accepted, 1) << bad;
    EXPECT_EQ(m.RemoteVersion, 0x010300u) << bad;
    EXPECT_EQ(m.Id, "i1.3.0") << bad;
    EXPECT_EQ(m.FileName, "good.fwz") << bad;
    EXPECT_EQ(m.Hash, std::string(32, 'c')) << bad;
    EXPECT_EQ(m.FileSize, 1000) << bad;
  }
}

TEST(Inventory, BrokenPackagesAreLoggedWithTheirReason) {
  TTempDir temp;
  struct Case {
    const char* file;
    const char* xml;
    const char* logged;
  } cases[] = {
      {"nofwz.fwz", "<PKG/>", ". nofwz.fwz: <FWZ> node not found"},
      {"nohw.fwz", "<FWZ><FWR_packet>010000</FWR_packet></FWZ>", ". nohw.fwz: <HW> node not found"},
      {"badxml.fwz", "<FWZ><HW ID=\"28672\">", ". badxml.fwz: Error parsing XML file ("},
      {"other.fwz", "<FWZ><HW ID=\"28673\"/></FWZ>", ". other.fwz: Unknown object code 0x7001"},
  };
  for (const auto& c : cases) {
    // Each case reopens the same log path; the check needs the case's line only somewhere in the
    // file.
    TLogFile log(temp / "log", 0, 0, false);
    ASSERT_TRUE(MakeZip(temp / c.file, {{"fwz.xml", c.xml, ""}}));
    TFwzMap map;
    // "other.fwz" names ID 28673, which the expected log line prints as 0x7001; that code is not
    // in the map.
    map[0x7000].ObjCode = 0x7000;
    ReadFwzFile(temp / c.file, "KWV8", map, log);
    EXPECT_THAT(ReadFileText(temp / "log"), testing::HasSubstr(c.logged)) << c.file;
    // No broken package may set a version on module 0x7000.
    EXPECT_EQ(map[0x7000].InstalledVersion, 0u) << c.file;
  }
}
