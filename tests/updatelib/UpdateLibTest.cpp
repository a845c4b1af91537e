// SPDX-License-Identifier: GPL-3.0-or-later
// VekCfgU.so loaded as the program loads it, its records read with this platform's pointer width, against the
// reference update service.
#include <dlfcn.h>

#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/MiscRout.h"
#include "core/update/ExUpdate.h"
#include "tests/TestUtil.h"
#include "tests/ZipFixture.h"
#include "tests/core/update/UpdateServiceProcess.h"

using nlohmann::json;
using testing::HasSubstr;
using testing::Not;

namespace {

// Loads the built library with RTLD_LOCAL and resolves the three entry points by name. Handle is
// declared first, so it is initialised before the Find calls of the later members. Each pointer is
// null when the load fails.
struct TLibrary {
  void* Handle = ::dlopen(VEK_BIN_DIR "/VekCfgU.so", RTLD_NOW | RTLD_LOCAL);
  TExUpdateInit Init = Find<TExUpdateInit>("ExUpdate_Init");
  TExUpdateIsSoftwareUpdated IsSoftwareUpdated = Find<TExUpdateIsSoftwareUpdated>("ExUpdate_IsSoftwareUpdated");
  TExUpdateUpdateFwzFiles UpdateFwzFiles = Find<TExUpdateUpdateFwzFiles>("ExUpdate_UpdateFwzFiles");
  template <class F>
  F Find(const char* name) {
    // dlsym returns null for a name the library does not export, which the export test relies on.
    return Handle ? reinterpret_cast<F>(::dlsym(Handle, name)) : nullptr;
  }
};

// Widens byte by byte into UTF-16 code units, so only ASCII text converts unchanged.
std::u16string U(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A package for the Tarn 3F80 (object code 0x7000 = 28672) of the product catalogue, or for another code.
std::string MakePackage(const std::string& path, const std::string& version, const std::string& code = "28672") {
  // HW ID 28672 is object code 0x7000, and FWR_packet holds the packed version, e.g. "010100" for
  // 1.1.0.
  const std::string xml = "<FWZ><FWR_packet>" + version + "</FWR_packet><HW ID=\"" + code + "\"></HW></FWZ>";
  EXPECT_TRUE(MakeZip(path, {{"fwz.xml", xml, "KWV8"}}));
  // Returns the zip bytes so callers can put their MD5 and size into an offer.
  return ReadFileText(path);
}

// Each test gets a temporary folder, a local update service under it, and a freshly loaded library
// initialised with a version 0 record. Temp is declared before Service, so the service's folder
// path exists when it is built.
class UpdateLib : public testing::Test {
protected:
  TTempDir Temp;
  TUpdateServiceProcess Service{Temp / "svc"};
  TLibrary Lib;
  std::u16string Publisher = U("vek"), Product = U("VekCfg"), Version = U("1.0.0"), LogName = U(Temp / "u.log");
  std::u16string ResourcePath = U(VEK_BIN_DIR "/VekCfgR.so"), FirmwareDir = U(Temp / "fw"),
                 StorageDir = U(Temp / "storage");

  // All three symbols are asserted before Init is called through one of them.
  void SetUp() override {
    ASSERT_TRUE(Lib.Init && Lib.IsSoftwareUpdated && Lib.UpdateFwzFiles) << ::dlerror();
    // The machine-wide settings point the library at the test service and trust its CA.
    WriteFileText(Temp / "xdg/Vek/VekCfg.conf",
                  "UpdateServiceUrl=" + Service.Url() + "\nUpdateCaFile=" + Service.CaFile() + "\n");
    ::setenv("XDG_CONFIG_DIRS", (Temp / "xdg").c_str(), 1);
    // Only the firmware folder is created. The storage folder is left to the library; later tests
    // expect its "fwz" subfolder to exist and be empty.
    std::filesystem::create_directories(Temp / "fw");
    // Fields in order: interface version 0, publisher, product, client version and log file.
    TExUpdateInitParams init{0, Publisher.c_str(), Product.c_str(), Version.c_str(), LogName.c_str()};
    ASSERT_EQ(Lib.Init(&init), 0);
  }
  // Undoes the environment change so a later test does not read this test's settings.
  void TearDown() override { ::unsetenv("XDG_CONFIG_DIRS"); }

  // Sends product "vekcfg", latest version "1.0.0" and revision 7. The tests show channels 3
  // sending preRelease true, and channels 2 sending internal true without preRelease.
  int32_t CheckSoftware(uint32_t channels = 0) {
    const std::u16string name = U("vekcfg"), latest = U("1.0.0");
    TExUpdateIsSoftwareUpdatedParams p{0, name.c_str(), latest.c_str(), 7, channels, LogName.c_str()};
    return Lib.IsSoftwareUpdated(&p);
  }
  int32_t UpdatePackages() {
    // The -12345 fills the reserved field; the raw-record test shows -1 accepted there too.
    TExUpdateUpdateFwzFilesParams p{0,      ResourcePath.c_str(), FirmwareDir.c_str(),
                                    -12345, StorageDir.c_str(),   LogName.c_str()};
    return Lib.UpdateFwzFiles(&p);
  }
  // The log file grows across calls, so checks look for substrings, not the whole text.
  std::string LogText() { return ReadFileText(Temp / "u.log"); }
};

}  // namespace

// The three C entry points must resolve, while two internal C++ symbols looked up by mangled name
// must not.
TEST(UpdateLibExports, OnlyTheThreeFunctionsAreVisible) {
  TLibrary lib;
  ASSERT_TRUE(lib.Handle) << ::dlerror();
  EXPECT_TRUE(lib.Init && lib.IsSoftwareUpdated && lib.UpdateFwzFiles);
  for (const char* hidden :
       {"_ZN7vekcfgu15IsPackageModuleEt", "_Z9Md5HexFileRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"})
    EXPECT_EQ(::dlsym(lib.Handle, hidden), nullptr) << hidden;
}

TEST_F(UpdateLib, RecordsWithAnotherInterfaceVersionAreRefused) {
  const std::u16string other = U("other");
  // Interface version 1 is unknown. Init answers 3, the software check -1 and the package update
  // 3, all without touching the log.
  TExUpdateInitParams init{1, other.c_str(), other.c_str(), other.c_str(), nullptr};
  EXPECT_EQ(Lib.Init(&init), 3);
  const std::u16string n = U("x");
  TExUpdateIsSoftwareUpdatedParams check{1, n.c_str(), n.c_str(), 0, 0, LogName.c_str()};
  const std::string before = LogText();
  EXPECT_EQ(Lib.IsSoftwareUpdated(&check), -1);
  TExUpdateUpdateFwzFilesParams update{1, ResourcePath.c_str(), FirmwareDir.c_str(),
                                       0, StorageDir.c_str(),   LogName.c_str()};
  EXPECT_EQ(Lib.UpdateFwzFiles(&update), 3);
  EXPECT_EQ(LogText(), before);  // nothing written
  // A null record gets the same answers as an unknown version.
  EXPECT_EQ(Lib.Init(nullptr), 3);
  EXPECT_EQ(Lib.IsSoftwareUpdated(nullptr), -1);
  EXPECT_EQ(Lib.UpdateFwzFiles(nullptr), 3);
  // the identity of the first Init stays: the check still sends its publisher
  Service.SetAnswers({{"POST /update/check", {{"status", 204}}}});
  EXPECT_EQ(CheckSoftware(), 0);
  // The publisher "vek" comes from SetUp's Init, so the refused Init calls above changed no stored
  // identity.
  EXPECT_EQ(json::parse(Service.Requests().at(0)["body"].get<std::string>())["publisherName"], "vek");
}

// The banner lines come from SetUp's Init call.
TEST_F(UpdateLib, InitWritesTheBanner) {
  EXPECT_THAT(LogText(), HasSubstr("***** Extra component update thread execution *****"));
  EXPECT_THAT(LogText(), HasSubstr("Client name: VekCfg 1.0.0"));
  EXPECT_THAT(LogText(), HasSubstr("Publisher name: vek"));
  // A second Init with a null log name adds no log text.
  TExUpdateInitParams init{0, Publisher.c_str(), Product.c_str(), Version.c_str(), nullptr};
  const std::string before = LogText();
  EXPECT_EQ(Lib.Init(&init), 0);
  EXPECT_EQ(LogText(), before);
}

// Maps the service's status to the check's result: 204 to 0 (no update), 200 to 1, 404 to 2. Each
// case sends exactly one request.
TEST_F(UpdateLib, SoftwareCheckResults) {
  struct Case {
    json answer;
    int32_t result;
    size_t requests;
  } cases[] = {
      {{{"status", 204}}, 0, 1},
      {{{"status", 200}, {"body", ""}}, 1, 1},
      {{{"status", 404}}, 2, 1},
  };
  size_t seen = 0;
  for (const auto& c : cases) {
    Service.SetAnswers({{"POST /update/check", c.answer}});
    EXPECT_EQ(CheckSoftware(3), c.result) << c.answer;
    const auto requests = Service.Requests();
    // Requests accumulate across cases, so each case expects the earlier count plus its own.
    ASSERT_EQ(requests.size(), seen + c.requests);
    const json body = json::parse(requests.back()["body"].get<std::string>());
    EXPECT_EQ(body["productName"], "vekcfg");
    // The revision number 7 is sent as the string "7".
    EXPECT_EQ(body["revision"], "7");
    EXPECT_EQ(body["preRelease"], true);
    // The User-Agent is built from the product and client version given to Init.
    EXPECT_EQ(requests.back()["headers"]["User-Agent"], "VekCfg/1.0.0");
    seen = requests.size();
  }
  EXPECT_THAT(LogText(), HasSubstr("-> No update available, software is updated to latest version"));
}

TEST_F(UpdateLib, NewerPackageIsDownloadedVerifiedAndInstalled) {
  MakePackage(Temp / "fw/tarn.fwz", "010000");
  // The served package is version 1.1.0 while tarn.fwz holds 1.0.0, so the offer is newer.
  const std::string fresh = MakePackage(Temp / "svc/new.fwz", "010100");
  // The id "a/b" must become one percent-encoded path segment, as the download key a%2Fb shows.
  // The hash and size come from the served bytes, so both checks pass.
  const json offer = {{"product", "7000"},          {"version", "1.1.0"},    {"id", "a/b"},
                      {"filename", "tarn-110.fwz"}, {"hash", Md5Hex(fresh)}, {"filesize", fresh.size()}};
  Service.SetAnswers(
      {{"POST /v1/update/check", {{"json", json::array({json::array({offer})})}, {"headers", {{"token", "T1"}}}}},
       {"GET /v1/update/download/a%2Fb", {{"file", Temp / "svc/new.fwz"}}}});
  EXPECT_EQ(UpdatePackages(), 0);
  EXPECT_EQ(ReadFileText(Temp / "fw/tarn-110.fwz"), fresh);
  // the package under the new name took the place of the module's old one
  EXPECT_FALSE(std::filesystem::exists(Temp / "fw/tarn.fwz"));
  // Exactly one file remains in the firmware folder, and the storage "fwz" folder is empty after
  // the move.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Temp / "fw"), {}), 1);
  EXPECT_TRUE(std::filesystem::is_empty(Temp / "storage/fwz"));
  const auto requests = Service.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const json check = json::parse(requests[0]["body"].get<std::string>());
  EXPECT_EQ(check["brand"], "vek");
  // The check lists "7000", the installed module's code as hexadecimal text.
  EXPECT_THAT(check["products"], testing::Contains("7000"));
  EXPECT_EQ(requests[1]["headers"]["token"], "T1");
  const std::string log = LogText();
  EXPECT_THAT(log, HasSubstr(". tarn.fwz: 0x7000 version 1.0.0"));
  // The version line of an offer is indented by 18 spaces under its product line.
  EXPECT_THAT(log, HasSubstr(". 7000\n                  - version: 1.1.0"));
  EXPECT_THAT(log, HasSubstr("-> 1 updated files found"));
  EXPECT_THAT(log, HasSubstr("  -> Move file to " + (Temp / "fw/tarn-110.fwz") + ": OK"));
  EXPECT_THAT(log, HasSubstr("End updating FWZ files"));

  // now installed: the same offer is not newer any more
  EXPECT_EQ(UpdatePackages(), 1);
  EXPECT_THAT(LogText(), HasSubstr("-> No updated files found"));
}

TEST_F(UpdateLib, FailedDownloadsLeaveTheInstalledPackagesAsTheyWere) {
  // The offered file name equals the installed one, so any bytes that reached the firmware folder
  // would show in the content check.
  const std::string old = MakePackage(Temp / "fw/tarn.fwz", "010000");
  const std::string fresh = MakePackage(Temp / "svc/tarn.fwz", "010100");
  const json good = {{"product", "7000"},      {"version", "1.1.0"},    {"id", "1"},
                     {"filename", "tarn.fwz"}, {"hash", Md5Hex(fresh)}, {"filesize", fresh.size()}};
  // Copies the good offer with one field replaced.
  auto with = [&](const char* key, json value) {
    json offer = good;
    offer[key] = value;
    return offer;
  };
  // Four failures: a hash that does not match, a size one byte too large, a body cut at half its
  // length, and a 404. Each must end the run with 1 and log its reason.
  struct Case {
    const char* what;
    json offer;
    json download;
    const char* logged;
  } cases[] = {
      {"wrong hash", with("hash", std::string(32, 'b')), {{"file", Temp / "svc/tarn.fwz"}}, "  -> File is corrupted"},
      {"wrong size", with("filesize", fresh.size() + 1), {{"file", Temp / "svc/tarn.fwz"}}, "  -> File size is wrong"},
      {"cut in the middle",
       good,
       {{"file", Temp / "svc/tarn.fwz"}, {"cut", fresh.size() / 2}},
       "  -> Download error (Exception: "},
      {"not found", good, {{"status", 404}}, "  -> Download error (Exception: "},
  };
  for (const auto& c : cases) {
    Service.SetAnswers({{"POST /v1/update/check", {{"json", json::array({json::array({c.offer})})}}},
                        {"GET /v1/update/download/1", c.download}});
    EXPECT_EQ(UpdatePackages(), 1) << c.what;
    // The installed package must keep its old bytes, and no partial download may be left beside
    // it.
    EXPECT_EQ(ReadFileText(Temp / "fw/tarn.fwz"), old) << c.what;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Temp / "fw"), {}), 1) << c.what;
    EXPECT_THAT(LogText(), HasSubstr(c.logged)) << c.what;
  }
}

// The check answer decides the result. An empty array gives 1 (nothing to do); a non-array or an
// array of objects gives 2 (bad format); a 404 gives 2 after logging the attempt.
TEST_F(UpdateLib, PackageRunResultsForCheckFailures) {
  struct Case {
    json answer;
    int32_t result;
    const char* logged;
  } cases[] = {
      {{{"status", 200}, {"body", "[]"}}, 1, "-> No updated files found"},
      {{{"status", 200}, {"body", "{}"}}, 2, "-> Invalid response format"},
      {{{"status", 200}, {"body", "[{}]"}}, 2, "-> Invalid response format"},
      {{{"status", 404}}, 2, ". attempt 1: KO (HTTP error: "},
  };
  for (const auto& c : cases) {
    Service.SetAnswers({{"POST /v1/update/check", c.answer}});
    EXPECT_EQ(UpdatePackages(), c.result) << c.answer;
    EXPECT_THAT(LogText(), HasSubstr(c.logged));
  }
  // a file name with a folder part is refused, and nothing is written outside the firmware folder
  const json offer = {{"product", "7000"},      {"version", "9.0.0"},           {"id", "1"},
                      {"filename", "../x.fwz"}, {"hash", std::string(32, 'a')}, {"filesize", 10}};
  // The file name "../x.fwz" is refused, so no offer is accepted and the run returns 1.
  Service.SetAnswers({{"POST /v1/update/check", {{"json", json::array({json::array({offer})})}}}});
  EXPECT_EQ(UpdatePackages(), 1);
  EXPECT_THAT(LogText(), HasSubstr("Refused file name from the service: ../x.fwz"));
  // Temp/x.fwz is where fw/../x.fwz would have landed.
  EXPECT_FALSE(std::filesystem::exists(Temp / "x.fwz"));
}

// A resource file that cannot be opened gives 3 before any request reaches the service.
TEST_F(UpdateLib, ModulesListProblemsGiveThree) {
  ResourcePath = U(Temp / "missing.so");
  EXPECT_EQ(UpdatePackages(), 3);
  EXPECT_THAT(LogText(), HasSubstr("Retrieving modules list: KO (Unable to open resource file)"));
  EXPECT_THAT(LogText(), HasSubstr("End updating FWZ files"));
  EXPECT_TRUE(Service.Requests().empty());
}

// An empty firmware folder path is refused with 3, also before any request.
TEST_F(UpdateLib, EmptyFirmwareFolderIsRefused) {
  FirmwareDir.clear();
  EXPECT_EQ(UpdatePackages(), 3);
  EXPECT_THAT(LogText(), HasSubstr("No firmware folder given"));
  EXPECT_TRUE(Service.Requests().empty());
}

TEST_F(UpdateLib, TwoPackagesOfOneModuleInTheFolder) {
  // An older package of the module beside the newest: the inventory takes the newest, so nothing is offered again.
  MakePackage(Temp / "fw/tarn.fwz", "010000");
  // The three local packages hold 1.0.0, 1.1.0 and 0.9.0, and the inventory records 1.1.0 as
  // installed.
  MakePackage(Temp / "fw/tarn-110.fwz", "010100");
  MakePackage(Temp / "fw/tarn-090.fwz", "000900");
  const std::string fresh = MakePackage(Temp / "svc/tarn-110.fwz", "010100");
  const json offer110 = {{"product", "7000"},          {"version", "1.1.0"},    {"id", "110"},
                         {"filename", "tarn-110.fwz"}, {"hash", Md5Hex(fresh)}, {"filesize", fresh.size()}};
  Service.SetAnswers({{"POST /v1/update/check", {{"json", json::array({json::array({offer110})})}}},
                      {"GET /v1/update/download/110", {{"file", Temp / "svc/tarn-110.fwz"}}}});
  // The offered 1.1.0 equals the installed version, so nothing is downloaded and the run returns
  // 1.
  EXPECT_EQ(UpdatePackages(), 1);
  EXPECT_THAT(LogText(), HasSubstr("-> No updated files found"));
  ASSERT_EQ(Service.Requests().size(), 1u);  // the check only, no download

  // A newer one under yet another name replaces the newest and the stale ones go: one package of the module left.
  const std::string newer = MakePackage(Temp / "svc/tarn-120.fwz", "010200");
  // 1.2.0 is newer than every local package; after the move, all three older files are removed.
  const json offer120 = {{"product", "7000"},          {"version", "1.2.0"},    {"id", "120"},
                         {"filename", "tarn-120.fwz"}, {"hash", Md5Hex(newer)}, {"filesize", newer.size()}};
  Service.SetAnswers({{"POST /v1/update/check", {{"json", json::array({json::array({offer120})})}}},
                      {"GET /v1/update/download/120", {{"file", Temp / "svc/tarn-120.fwz"}}}});
  EXPECT_EQ(UpdatePackages(), 0);
  std::vector<std::string> left;
  // Collecting the remaining names also catches any older package left behind.
  for (const auto& e : std::filesystem::directory_iterator(Temp / "fw")) left.push_back(e.path().filename());
  EXPECT_THAT(left, testing::ElementsAre("tarn-120.fwz"));
  EXPECT_EQ(ReadFileText(Temp / "fw/tarn-120.fwz"), newer);
  // The log names each older path it removed.
  EXPECT_THAT(LogText(), HasSubstr("  -> Remove older package " + (Temp / "fw/tarn.fwz") + ": OK"));
}

// A 204 answer means no offers: result 1, and no format error logged.
TEST_F(UpdateLib, NothingNewerAnsweredWith204) {
  MakePackage(Temp / "fw/tarn.fwz", "010000");
  Service.SetAnswers({{"POST /v1/update/check", {{"status", 204}}}});
  EXPECT_EQ(UpdatePackages(), 1);
  const std::string log = LogText();
  EXPECT_THAT(log, HasSubstr("-> No updated files found"));
  EXPECT_THAT(log, Not(HasSubstr("Invalid response format")));
  EXPECT_EQ(Service.Requests().size(), 1u);
}

TEST_F(UpdateLib, ARejectedOfferDoesNotSpoilTheAcceptedOne) {
  const std::string old = MakePackage(Temp / "fw/tarn.fwz", "010000");
  const std::string fresh = MakePackage(Temp / "svc/tarn.fwz", "010100");
  const json good = {{"product", "7000"},      {"version", "1.1.0"},    {"id", "good"},
                     {"filename", "tarn.fwz"}, {"hash", Md5Hex(fresh)}, {"filesize", fresh.size()}};
  // The bad offer, in its own inner array, is refused for its 31-character hash, while the good
  // one in the first inner array is still downloaded and installed.
  const json bad = {{"product", "7000"},     {"version", "1.2.0"},           {"id", "bad"},
                    {"filename", "bad.fwz"}, {"hash", std::string(31, 'b')}, {"filesize", 10}};
  Service.SetAnswers({{"POST /v1/update/check", {{"json", json::array({json::array({good}), json::array({bad})})}}},
                      {"GET /v1/update/download/good", {{"file", Temp / "svc/tarn.fwz"}}}});
  EXPECT_EQ(UpdatePackages(), 0);
  EXPECT_EQ(ReadFileText(Temp / "fw/tarn.fwz"), fresh);
  // The last request is the good offer's download, so nothing was requested for the bad one.
  EXPECT_EQ(Service.Requests().back()["path"], "/v1/update/download/good");
}

TEST_F(UpdateLib, OnlyThePackageOfferedIsInstalled) {
  const std::string old = MakePackage(Temp / "fw/tarn.fwz", "010000");
  struct Case {
    const char* what;
    std::string bytes;
    const char* logged;
  } cases[] = {
      {"another module", MakePackage(Temp / "svc/other.fwz", "010100", "28673"),
       "  -> Package refused: it is a package for object code 0x7001, not 0x7000"},
      {"another version", MakePackage(Temp / "svc/other.fwz", "010200"),
       "  -> Package refused: it holds version 1.2.0, not the offered 1.1.0"},
      {"not a package", std::string(300, 'x'), "  -> Package refused: Unable to open .FWZ file"},
  };
  // Each case writes the bytes the service sends: a package for 28673 (0x7001), a package holding
  // 1.2.0 where 1.1.0 was offered, and 300 bytes that are no zip.
  for (const auto& c : cases) {
    WriteFileText(Temp / "svc/served.bin", c.bytes);
    // The offer's MD5 and size come from those bytes, so the download passes both checks and any
    // refusal comes from reading the package itself.
    const json offer = {{"product", "7000"},          {"version", "1.1.0"},      {"id", "1"},
                        {"filename", "tarn-110.fwz"}, {"hash", Md5Hex(c.bytes)}, {"filesize", c.bytes.size()}};
    Service.SetAnswers({{"POST /v1/update/check", {{"json", json::array({json::array({offer})})}}},
                        {"GET /v1/update/download/1", {{"file", Temp / "svc/served.bin"}}}});
    EXPECT_EQ(UpdatePackages(), 1) << c.what;
    EXPECT_THAT(LogText(), HasSubstr(c.logged)) << c.what;
    // The refused package must neither replace the installed one nor stay in storage.
    EXPECT_EQ(ReadFileText(Temp / "fw/tarn.fwz"), old) << c.what;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Temp / "fw"), {}), 1) << c.what;
    EXPECT_TRUE(std::filesystem::is_empty(Temp / "storage/fwz")) << c.what;
  }
}

TEST_F(UpdateLib, RecordsAtTheDocumentedOffsetsOf64BitCallers) {
  static_assert(sizeof(void*) == 8, "the offsets below are those of a 64-bit caller");
  // Built byte by byte, as a caller in another language would, from the offsets the interface documents.
  alignas(8) unsigned char raw[48] = {};
  // Copies a value's bytes to an offset, the way a caller without these struct definitions would
  // fill the record.
  auto put = [&raw](size_t at, const auto& value) { std::memcpy(raw + at, &value, sizeof value); };
  const std::u16string name = U("vekcfg"), latest = U("2.5.0");
  // Version 0 sits at offset 0 and the pointers start at 8, so bytes 4 to 7 are padding.
  put(0, int32_t{0});
  put(8, name.c_str());
  put(16, latest.c_str());
  // The revision at 24 and the channels at 28 share one 8-byte slot, and the log pointer follows
  // at 32.
  put(24, int32_t{9});
  put(28, uint32_t{2});
  put(32, LogName.c_str());
  Service.SetAnswers({{"POST /update/check", {{"status", 204}}}});
  EXPECT_EQ(Lib.IsSoftwareUpdated(reinterpret_cast<const TExUpdateIsSoftwareUpdatedParams*>(raw)), 0);
  const json body = json::parse(Service.Requests().back()["body"].get<std::string>());
  EXPECT_EQ(body["productName"], "vekcfg");
  // latestVersion "2.5.0" shows the pointer at 16 was read as the second string.
  EXPECT_EQ(body["latestVersion"], "2.5.0");
  EXPECT_EQ(body["revision"], "9");
  EXPECT_EQ(body["internal"], true);
  EXPECT_FALSE(body.contains("preRelease"));

  // The package record: its Reserved field at 24 holds anything; the storage folder is at 32, the log at 40.
  std::memset(raw, 0, sizeof raw);
  put(8, ResourcePath.c_str());
  put(16, FirmwareDir.c_str());
  put(24, int32_t{-1});
  put(32, StorageDir.c_str());
  put(40, LogName.c_str());
  Service.SetAnswers({{"POST /v1/update/check", {{"status", 204}}}});
  // With a 204 answer there is nothing to install, so 1 is expected. The logged folder shows the
  // pointer at 16 was read as the firmware folder.
  EXPECT_EQ(Lib.UpdateFwzFiles(reinterpret_cast<const TExUpdateUpdateFwzFilesParams*>(raw)), 1);
  EXPECT_THAT(LogText(), HasSubstr("Start gathering version from installed files in " + (Temp / "fw")));
}
