// SPDX-License-Identifier: GPL-3.0-or-later
// The program's driver and the built VekCfgU.so loaded together, against the reference update service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/MiscRout.h"
#include "core/update/ExtraCompUpdater.h"
#include "tests/FakeClock.h"
#include "tests/TestUtil.h"
#include "tests/ZipFixture.h"
#include "tests/core/update/UpdateServiceProcess.h"

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HasSubstr;
using testing::Not;

namespace {

// Each test gets a fresh temporary tree holding the service process, the settings, a fake clock,
// and the notices the updater sends.
class ExtraCompUpdaterTest : public testing::Test {
protected:
  TTempDir Temp;
  TUpdateServiceProcess Service{Temp / "svc"};
  TConfig Config;
  TFakeClock Clock;
  std::vector<std::pair<TUpdateNotice, int32_t>> Notices;
  std::string Package;

  void SetUp() override {
    // The program, its resource library and its update library side by side, as installed.
    fs::create_directories(Temp / "prog");
    // The program is copied, while both libraries are symbolic links into the build folder; all
    // three sit side by side in "prog".
    fs::copy_file(VEK_BIN_DIR "/vekcfg-cli", Temp / "prog/VekCfg");
    fs::create_symlink(VEK_BIN_DIR "/VekCfgU.so", Temp / "prog/VekCfgU.so");
    fs::create_symlink(VEK_BIN_DIR "/VekCfgR.so", Temp / "prog/VekCfgR.so");
    // The machine-wide settings file, found through XDG_CONFIG_DIRS, points the updater at the
    // test service and its CA file.
    WriteFileText(Temp / "xdg/Vek/VekCfg.conf",
                  "UpdateServiceUrl=" + Service.Url() + "\nUpdateCaFile=" + Service.CaFile() + "\n");
    ::setenv("XDG_CONFIG_DIRS", (Temp / "xdg").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (Temp / "run").c_str(), 1);
    Config.PublisherName = "Vek";
    Config.PublisherUpdateName = "vek";
    Config.ClientName = "Vek configurator";
    Config.ClientId = 3;
    Config.ClientUpdateName = "vekcfg";
    Config.ProductVersionText = "1.0.0";
    Config.AppDataDir = Temp / "appdata";
    Config.FirmwareDir = Temp / "docs/Firmware Update";  // what the machine-wide settings give when unset
    Config.ExtraComponents = "1";
    const std::string xml = "<FWZ><FWR_packet>010100</FWR_packet><HW ID=\"28672\"></HW></FWZ>";
    EXPECT_TRUE(MakeZip(Temp / "svc/new.fwz", {{"fwz.xml", xml, "KWV8"}}));
    Package = ReadFileText(Temp / "svc/new.fwz");
    // The hash and size are computed from the package's own bytes, so they match exactly what the
    // download serves.
    const json offer = {{"product", "7000"},          {"version", "1.1.0"},      {"id", "1"},
                        {"filename", "tarn-110.fwz"}, {"hash", Md5Hex(Package)}, {"filesize", Package.size()}};
    // A 204 answer on the first check lets the updater go on to the /v1 check and the download.
    // PackagesOnlyForTheNewestSoftware shows that a 200 there stops it.
    Service.SetAnswers({{"POST /update/check", {{"status", 204}}},
                        {"POST /v1/update/check", {{"json", json::array({json::array({offer})})}}},
                        {"GET /v1/update/download/1", {{"file", Temp / "svc/new.fwz"}}}});
  }
  // Removed so the variables do not reach later tests in the same process.
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_DIRS");
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  std::unique_ptr<TExtraCompUpdater> Updater() {
    // The clock and the notice sink are set before Run is ever called. Every notice is recorded
    // together with its flags.
    auto u = std::make_unique<TExtraCompUpdater>(Config, true, Temp / "prog/VekCfg");
    u->Clock = &Clock;
    u->SendNotice = [this](const TUpdateNotice& n, int32_t flags) { Notices.emplace_back(n, flags); };
    return u;
  }
  std::string LogText() { return ReadFileText(Temp / "appdata/exupdate/exupdlog.txt"); }
  // Counts recorded service requests whose path matches exactly, adding each comparison result as
  // 0 or 1.
  size_t RequestsTo(const std::string& path) {
    size_t n = 0;
    for (const auto& r : Service.Requests()) n += r["path"] == path;
    return n;
  }
};

}  // namespace

TEST(ExtraCompUpdaterStates, FromLibraryResults) {
  // Pairs of library result and expected state; both 3 and -1 map to state 4.
  const std::pair<int32_t, int32_t> cases[] = {{0, 2}, {1, 1}, {2, 5}, {3, 4}, {-1, 4}};
  for (auto [result, state] : cases) EXPECT_EQ(TExtraCompUpdater::PackageState(result), state) << result;
}

TEST_F(ExtraCompUpdaterTest, NewPackageIsInstalledIntoTheConfiguredFirmwareFolder) {
  // An unset "FirmwareDir" must not send packages to the current folder.
  const fs::path cwd = fs::current_path();
  fs::create_directories(Temp / "cwd");
  // Runs from an empty folder, so any file written relative to the current folder would show up
  // there.
  fs::current_path(Temp / "cwd");
  auto updater = Updater();
  updater->Run();
  // The folder is restored before the first ASSERT, which could otherwise return and leave it
  // changed.
  fs::current_path(cwd);
  EXPECT_EQ(ReadFileText(Temp / "docs/Firmware Update/tarn-110.fwz"), Package);
  EXPECT_TRUE(fs::is_empty(Temp / "cwd"));
  ASSERT_EQ(Notices.size(), 1u);
  EXPECT_EQ(Notices[0].first.Value, 2);
  EXPECT_EQ(Notices[0].first.Reserved, 1);
  EXPECT_EQ(Notices[0].second, 3);
  EXPECT_EQ(updater->Request, 0);
  const std::string log = LogText();
  EXPECT_THAT(log, HasSubstr("Gathering info for product Vek configurator\n"));
  EXPECT_THAT(log, HasSubstr("VekCfgU.so\n                -> OK (I, U, F)"));
  EXPECT_THAT(log, HasSubstr("End updating FWZ files"));

  // within 15 minutes nothing runs; afterwards the library comes from the cache and nothing newer is found
  updater->Run();
  EXPECT_EQ(Notices.size(), 1u);
  // Advancing the fake clock by 15 minutes lets the next Run do its work again.
  Clock.SleepFor(std::chrono::minutes(15));
  updater->Run();
  EXPECT_THAT(LogText(), HasSubstr("-> OK from cache"));
  ASSERT_EQ(Notices.size(), 2u);
  EXPECT_EQ(Notices[1].first.Value, 1);
}

TEST_F(ExtraCompUpdaterTest, ExtraComponentsDecideWhatRuns) {
  // With "0", no entry points are loaded from the library and no request reaches the service. With
  // "2", only the first check is sent and no notice follows.
  Config.ExtraComponents = "0";
  Updater()->Run();
  EXPECT_THAT(LogText(), Not(HasSubstr("Get function entry points")));
  EXPECT_TRUE(Service.Requests().empty());

  Config.ExtraComponents = "2";
  Updater()->Run();
  EXPECT_EQ(RequestsTo("/update/check"), 1u);
  EXPECT_EQ(RequestsTo("/v1/update/check"), 0u);
  EXPECT_TRUE(Notices.empty());
}

TEST_F(ExtraCompUpdaterTest, PackagesOnlyForTheNewestSoftware) {
  // With only a 200 answer on the first check, the updater never asks /v1 for packages and sends
  // no notice.
  Service.SetAnswers({{"POST /update/check", {{"status", 200}}}});
  Updater()->Run();
  EXPECT_EQ(RequestsTo("/v1/update/check"), 0u);
  EXPECT_TRUE(Notices.empty());
}
