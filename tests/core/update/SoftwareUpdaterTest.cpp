// SPDX-License-Identifier: GPL-3.0-or-later
// The self-update against the reference update service: the repository scan, the check and download, the notices,
// the machine-wide lock and the start of an installer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include "core/base/IniFile.h"
#include "core/base/MiscRout.h"
#include "core/base/NamedMutex.h"
#include "core/update/AppUpdaterThread.h"
#include "core/update/SoftwareUpdater.h"
#include "core/update/UpdateProtocol.h"
#include "tests/FakeClock.h"
#include "tests/TestUtil.h"
#include "tests/core/update/InstallerFixture.h"
#include "tests/core/update/UpdateServiceProcess.h"

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HasSubstr;
using testing::Not;

namespace {

// Each test gets a fresh temporary tree with the reference update service under svc, a
// configuration that points the updater at that service and at appdata/swupdate as its repository,
// a fake clock, and a list of every notice the updater sends.
class SoftwareUpdaterTest : public testing::Test {
protected:
  TTempDir Temp;
  // Declared after Temp, so the temporary tree exists before the service is rooted in its svc
  // folder. The offered installers are built in that folder, and the service serves them from
  // there.
  TUpdateServiceProcess Service{Temp / "svc"};
  TConfig Config;
  TFakeClock Clock;
  fs::path Repository;
  // Each entry is a notice paired with the flags it was sent with; tests check both the count and
  // the content.
  std::vector<std::pair<TUpdateNotice, int32_t>> Notices;

  // Points the per-user runtime directory into the temporary tree, so anything the updater puts
  // there stays inside this test's tree.
  void SetUp() override {
    ::setenv("XDG_RUNTIME_DIR", (Temp / "run").c_str(), 1);
    Config.PublisherName = "Vek";
    Config.PublisherUpdateName = "vek";
    Config.ClientName = "Vek configurator";
    Config.ClientId = 3;
    Config.ClientUpdateName = "vekcfg";
    Config.ProductVersionText = "1.00.00";
    Config.AppDataDir = Temp / "appdata";
    Config.SwUpdateDir = Temp / "appdata/swupdate";
    Config.UpdateServiceUrl = Service.Url();
    Config.UpdateCaFile = Service.CaFile();
    Repository = Config.SwUpdateDir;
    fs::create_directories(Repository);
    MakeVersionedProgram(Temp / "prog/VekCfg", "1.0.0.0", 7, "VekCfg");
    // By default the service answers each check with 204, which FirstStartWithNothingNewer expects
    // to end in state 2 with check result 1.
    Service.SetAnswers({{"POST /update/check", {{"status", 204}}}});
  }
  void TearDown() override { ::unsetenv("XDG_RUNTIME_DIR"); }

  // Each call builds a new updater from Config as it is at that moment, so a test can change
  // Config between calls. The fake clock lets a test move a day forward without waiting.
  std::unique_ptr<TSoftwareUpdater> Updater() {
    auto u = std::make_unique<TSoftwareUpdater>(Config, true, Temp / "prog/VekCfg");
    u->Clock = &Clock;
    u->SendNotice = [this](const TUpdateNotice& n, int32_t flags) { Notices.emplace_back(n, flags); };
    return u;
  }
  // The service offers version 9.0.0 revision 12 with these release notes; returns the installer's bytes.
  std::string OfferInstaller(const std::string& notes = "<p>New <b>totals</b></p>", std::string hash = {}) {
    // The internal name "vek;vekcfg" is the one the repository scan accepts for this product.
    // ScanPurgesEveryUntrustedFile shows that "vek;othertool" is purged as an unmatched internal
    // name.
    MakeVersionedProgram(Temp / "svc/vekcfg-900.run", "9.0.0.0", 12, "vek;vekcfg");
    const std::string bytes = ReadFileText(Temp / "svc/vekcfg-900.run");
    // With no hash given, the offer carries the installer's true MD5. A caller can pass a wrong
    // one, as CorruptedDownloadIsNeverOfferedAndPurgedNextTime does with 32 'f's.
    if (hash.empty()) hash = Md5Hex(bytes);
    // The check answer sets a token header, which NewerInstallerIsDownloadedIndexedAndOffered
    // expects to find on the download request that follows.
    Service.SetAnswers({{"POST /update/check",
                         {{"json",
                           {{"availableVersion", "9.0.0"},
                            {"revision", 12},
                            {"filename", "vekcfg-900.run"},
                            {"hash", hash},
                            {"filesize", bytes.size()},
                            {"releaseNotes", notes}}},
                          {"headers", {{"token", "from-the-service"}}}}},
                        {"GET /update/download", {{"file", Temp / "svc/vekcfg-900.run"}}}});
    return bytes;
  }
  // An installer already in the repository, indexed with its true hash unless told otherwise.
  void PutInstaller(const std::string& name, const std::string& version, int revision,
                    const std::string& internalName = "vek;vekcfg", std::optional<std::string> hash = {}) {
    MakeVersionedProgram(Repository / name, version, revision, internalName);
    TIniFile index;
    // Loads the existing index first, so that entries written by earlier calls are kept when the
    // index is saved.
    index.Load(Repository / "contents.ini");
    // With a hash given, only that value is written and no Size. An empty string leaves the entry
    // without a usable hash, which the scan logs as "index does not contain hash". Any other
    // string mismatches the file, which the scan logs as "file is corrupted".
    if (hash) {
      index.Set(name, "Hash", *hash);
    } else {
      index.Set(name, "Hash", Md5HexFile(Repository / name));
      index.Set(name, "Size", std::to_string(fs::file_size(Repository / name)));
    }
    index.Save(Repository / "contents.ini");
  }
  std::string LogText() { return ReadFileText(Repository / "swupdlog.txt"); }
  size_t RequestsTo(const std::string& path) {
    size_t n = 0;
    // The comparison is a bool, so each request adds 0 or 1 to the count.
    for (const auto& r : Service.Requests()) n += r["path"] == path;
    return n;
  }
  // Waits for the fake installer's record (it runs detached, so only its file tells that it ran).
  static std::string WaitForRecord(const fs::path& record) {
    // Polls every 10 ms up to 3000 times, which is about 30 seconds, and then reads the record
    // whether or not it appeared.
    for (int i = 0; i < 3000 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ReadFileText(record);
  }
};

TEST_F(SoftwareUpdaterTest, FirstStartWithNothingNewer) {
  auto u = Updater();
  u->Run();
  EXPECT_EQ(u->State, 2);
  EXPECT_EQ(u->CheckResult, 1);
  EXPECT_EQ(u->Request, 0);
  const std::string log = LogText();
  // The updater writes its log as swupdlog.txt inside the repository.
  EXPECT_THAT(log, HasSubstr("***** Software update thread execution *****"));
  EXPECT_THAT(log, HasSubstr("Gathering info for product Vek configurator\n"));
  EXPECT_THAT(log, HasSubstr("-> Vek configurator/3/vekcfg, 1.00.00.00-7, 00"));
  EXPECT_THAT(log, HasSubstr("Start sanitizing local storage directory"));
  EXPECT_THAT(log, HasSubstr("-> No update available"));
  EXPECT_THAT(log, HasSubstr("Start checking local directory"));
  // The repository holds no installer, so the log has no scan line for it.
  EXPECT_THAT(log, Not(HasSubstr("Scan directory")));
  ASSERT_EQ(Notices.size(), 1u);
  EXPECT_EQ(Notices[0].first.State, 2);
  EXPECT_EQ(Notices[0].first.Value, 1);
  EXPECT_EQ(Notices[0].second, 3);
  const json request = json::parse(Service.Requests().at(0)["body"].get<std::string>());
  EXPECT_EQ(request["latestVersion"], "1.00.00.00");
  EXPECT_EQ(request["revision"], "7");

  // Nothing more until a day has passed.
  u->Run();
  // A second run at the same fake time makes no new check. Once the fake clock has moved 24 hours,
  // the next run checks again.
  EXPECT_EQ(RequestsTo("/update/check"), 1u);
  Clock.SleepFor(std::chrono::hours(24));
  u->Run();
  EXPECT_EQ(RequestsTo("/update/check"), 2u);
}

TEST_F(SoftwareUpdaterTest, NewerInstallerIsDownloadedIndexedAndOffered) {
  const std::string bytes = OfferInstaller();
  auto u = Updater();
  u->Run();
  // State 4 means an installer is on offer. Here it has been downloaded, written to contents.ini
  // with its hash and size, and its release notes saved.
  EXPECT_EQ(u->State, 4);
  EXPECT_EQ(u->CheckResult, 1);
  EXPECT_EQ(ReadFileText(Repository / "vekcfg-900.run"), bytes);
  TIniFile index;
  ASSERT_TRUE(index.Load(Repository / "contents.ini"));
  EXPECT_EQ(index.Get("vekcfg-900.run", "Hash"), Md5Hex(bytes));
  EXPECT_EQ(index.Get("vekcfg-900.run", "Size"), std::to_string(bytes.size()));
  EXPECT_EQ(u->InstallerVersionText("", 0), "9.00.00");
  EXPECT_EQ(u->InstallerVersionText("Vek configurator", 2), "9.00.00.00-12");
  EXPECT_EQ(u->ReleaseNotesPath(""), (Repository / "relnotes_9.00.00.00-12.html").string());
  EXPECT_EQ(ReadFileText(u->ReleaseNotesPath("")), "<p>New <b>totals</b></p>");
  ASSERT_EQ(Notices.size(), 1u);
  EXPECT_EQ(Notices[0].first.State, 4);
  EXPECT_EQ(Notices[0].first.TargetClientId, 3);
  const auto requests = Service.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The first request is the check and the second the download, which carries the token the check
  // answer sent.
  EXPECT_EQ(requests[1]["headers"]["token"], "from-the-service");
  const std::string log = LogText();
  EXPECT_THAT(log, HasSubstr("-> Updated version available\n"));
  EXPECT_THAT(log, HasSubstr(". version: 9.00.00.00-12"));
  EXPECT_THAT(log, HasSubstr("-> Installer downloaded successfully, index file updated"));
  EXPECT_THAT(log, HasSubstr("-> Release notes in relnotes_9.00.00.00-12.html"));

  // The next check asks from the downloaded version; a service error keeps the installer on offer.
  Service.SetAnswers({{"POST /update/check", {{"status", 404}}}});
  // Setting Request to 2 makes the next run check at once, without the day's wait. The 404 then
  // gives check result 2 while the downloaded installer stays on offer in state 4.
  u->Request = 2;
  u->Run();
  const json request = json::parse(Service.Requests().back()["body"].get<std::string>());
  EXPECT_EQ(request["latestVersion"], "9.00.00.00");
  EXPECT_EQ(request["revision"], "12");
  EXPECT_EQ(u->State, 4);
  EXPECT_EQ(u->CheckResult, 2);
}

TEST_F(SoftwareUpdaterTest, ScanPurgesEveryUntrustedFile) {
  PutInstaller("good.run", "2.0.0.0", 1);
  PutInstaller("same.run", "1.0.0.0", 7);
  WriteFileText(Repository / "relnotes_1.00.00.00-7.html", "old notes");
  PutInstaller("other.run", "3.0.0.0", 1, "vek;othertool");
  PutInstaller("nohash.run", "3.0.0.0", 1, "vek;vekcfg", std::string());
  PutInstaller("changed.run", "3.0.0.0", 1, "vek;vekcfg", std::string(32, 'a'));
  // Built in the repository but never written to the index, so the scan logs it as an unindexed
  // file.
  MakeVersionedProgram(Repository / "partial.run", "3.0.0.0", 1, "vek;vekcfg");
  WriteFileText(Repository / "notes.txt", "not an installer");
  auto u = Updater();
  u->Run();
  EXPECT_EQ(u->State, 4);
  EXPECT_EQ(u->InstallerVersionText("", 1), "2.00.00");
  const std::string log = LogText();
  const std::pair<const char*, const char*> purged[] = {{"changed.run", "file is corrupted, OK, --"},
                                                        {"nohash.run", "index does not contain hash, OK, --"},
                                                        {"other.run", "unmatched internal name, OK, --"},
                                                        {"partial.run", "unindexed file, OK, --"},
                                                        {"same.run", "outdated version, OK, OK"}};
  TIniFile index;
  index.Load(Repository / "contents.ini");
  for (const auto& [name, text] : purged) {
    // The log names each file after ". " and, on the next line after 18 spaces, gives the reason
    // and the outcome.
    EXPECT_THAT(log, HasSubstr(std::string(". ") + name + "\n                  -> " + text)) << name;
    EXPECT_FALSE(fs::exists(Repository / name)) << name;
    EXPECT_FALSE(index.HasSection(name)) << name;
  }
  EXPECT_FALSE(fs::exists(Repository / "relnotes_1.00.00.00-7.html"));
  EXPECT_TRUE(fs::exists(Repository / "good.run"));
  // A file without the installer extension is left alone.
  EXPECT_TRUE(fs::exists(Repository / "notes.txt"));
  EXPECT_THAT(log, HasSubstr(". good.run\n                  IN: vek;vekcfg - PV: 2.00.00.00-1"));
}

TEST_F(SoftwareUpdaterTest, HighestOfTwoValidInstallersIsOffered) {
  PutInstaller("a.run", "2.0.0.0", 5);
  // b.run shares a.run's version, and its higher revision (9 against 5) makes it the one offered.
  PutInstaller("b.run", "2.0.0.0", 9);
  PutInstaller("c.run", "2.0.0.1", 50);  // a pre-release orders before its release
  auto u = Updater();
  u->Run();
  EXPECT_EQ(u->BestInstaller, (Repository / "b.run").string());
  EXPECT_EQ(u->InstallerVersionText("", 2), "2.00.00.00-9");
  // A lower installer that is still valid stays in the repository.
  EXPECT_TRUE(fs::exists(Repository / "a.run"));
}

TEST_F(SoftwareUpdaterTest, CorruptedDownloadIsNeverOfferedAndPurgedNextTime) {
  // The offered hash never matches the downloaded bytes, so the check ends in state 2 with result
  // 2, and Install refuses.
  OfferInstaller("", std::string(32, 'f'));
  auto u = Updater();
  u->Run();
  EXPECT_EQ(u->State, 2);
  EXPECT_EQ(u->CheckResult, 2);
  EXPECT_THAT(LogText(), HasSubstr("-> File is corrupted"));
  EXPECT_FALSE(u->Install("", true));
  Service.SetAnswers({{"POST /update/check", {{"status", 204}}}});
  u->Request = 2;
  u->Run();
  // The rejected download stays on disk without an index entry, so the next run's scan purges it
  // as unindexed.
  EXPECT_THAT(LogText(), HasSubstr(". vekcfg-900.run\n                  -> unindexed file, OK, --"));
  EXPECT_FALSE(fs::exists(Repository / "vekcfg-900.run"));
}

TEST_F(SoftwareUpdaterTest, AnswersThatWouldWriteOutsideTheRepositoryAreRefused) {
  // The names cover a parent step, an absolute path, a subfolder, a name without the installer
  // extension, and a bare extension. Each one must be refused before any download request is sent.
  for (const char* name : {"../escape.run", "/tmp/escape.run", "sub/x.run", "setup.sh", ".run"}) {
    Service.SetAnswers(
        {{"POST /update/check",
          {{"json",
            {{"availableVersion", "9.0.0"}, {"filename", name}, {"hash", std::string(32, '0')}, {"filesize", 10}}}}}});
    auto u = Updater();
    u->Run();
    EXPECT_EQ(u->CheckResult, 2) << name;
    EXPECT_EQ(RequestsTo("/update/download"), 0u) << name;
  }
  EXPECT_THAT(LogText(), HasSubstr("-> Invalid response format"));
  // appdata is the repository's parent folder, so this checks that the parent-step name wrote
  // nothing there.
  EXPECT_FALSE(fs::exists(Temp / "appdata/escape.run"));
}

TEST_F(SoftwareUpdaterTest, InstallStartsTheCheckedInstallerWithItsSwitches) {
  OfferInstaller();
  auto u = Updater();
  u->Run();
  ASSERT_EQ(u->State, 4);
  // The fake installer writes its arguments, joined by spaces, to the file this variable names.
  const fs::path record = Temp / "record.txt";
  ::setenv("VEK_INSTALLER_RECORD", record.c_str(), 1);
  const std::pair<bool, const char*> cases[] = {{true, "/upgrade /run"}, {false, "/upgrade"}};
  for (const auto& [run, args] : cases) {
    // The old record is removed first, so WaitForRecord waits for the one this start writes.
    fs::remove(record);
    ASSERT_TRUE(u->Install("", run));
    EXPECT_EQ(WaitForRecord(record), args);
  }
  // An installer is only started for this program's own product.
  EXPECT_FALSE(u->Install("another product", true));
  ::unsetenv("VEK_INSTALLER_RECORD");
}

TEST_F(SoftwareUpdaterTest, ChangedRepositoryFileIsNeverStarted) {
  OfferInstaller();
  // Each case changes the downloaded installer or its index entry after it was offered, and
  // Install must refuse it.
  const fs::path installer = Repository / "vekcfg-900.run";
  const fs::path record = Temp / "record.txt";
  ::setenv("VEK_INSTALLER_RECORD", record.c_str(), 1);
  using TChange = std::function<void()>;
  const std::pair<const char*, TChange> changes[] = {
      {"a byte appended", [&] { std::ofstream(installer, std::ios::app | std::ios::binary) << 'x'; }},
      {"a byte changed",
       [&] {
         std::fstream f(installer, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(100);
         f.put('\x7f');
       }},
      {"replaced by a link",
       [&] {
         fs::rename(installer, Temp / "elsewhere.run");
         // The file the link points to has the same bytes, yet it must still be refused.
         fs::create_symlink(Temp / "elsewhere.run", installer);
       }},
      {"index entry gone",
       [&] {
         TIniFile index;
         index.Load(Repository / "contents.ini");
         index.EraseSection("vekcfg-900.run");
         index.Save(Repository / "contents.ini");
       }},
  };
  for (const auto& [what, change] : changes) {
    // A fresh repository for each case, so each run downloads the installer again and offers it in
    // state 4.
    fs::remove_all(Repository);
    fs::create_directories(Repository);
    auto u = Updater();
    u->Run();
    ASSERT_EQ(u->State, 4) << what;
    change();
    EXPECT_FALSE(u->Install("", true)) << what;
  }
  // The installer would run detached, so this gives any wrongly started one time to write its
  // record.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(record));
  ::unsetenv("VEK_INSTALLER_RECORD");
}

TEST_F(SoftwareUpdaterTest, ProductAndRepositoryProblemsAreStates) {
  auto u = Updater();
  // The CA file carries no version section, so the product data cannot be read and the service is
  // never asked.
  u->ProgramFilePath = Temp / "svc/ca.pem";  // no version section
  u->Run();
  EXPECT_EQ(u->State, 1);
  EXPECT_EQ(u->StateMessage(), "Unable to get product data");
  EXPECT_THAT(LogText(), HasSubstr("-> KO, product version not found or invalid"));
  EXPECT_TRUE(Service.Requests().empty());

  Config.SwUpdateDir = Temp / "appdata/not-a-folder";
  // A plain file where the repository folder should be. The run ends in state 1 and also clears
  // the pending request.
  WriteFileText(Config.SwUpdateDir, "");
  auto v = Updater();
  v->Run();
  EXPECT_EQ(v->State, 1);
  EXPECT_EQ(v->StateMessage(), "Unable to access local repository");
  EXPECT_EQ(v->Request, 0);
  EXPECT_TRUE(Service.Requests().empty());
}

TEST_F(SoftwareUpdaterTest, DisabledUpdaterNeverRuns) {
  auto u = Updater();
  // A disabled updater sends no request and writes no log, leaving State at 0.
  u->Enabled = false;
  u->Run();
  EXPECT_EQ(u->State, 0);
  EXPECT_TRUE(Service.Requests().empty());
  EXPECT_FALSE(fs::exists(Repository / "swupdlog.txt"));
}

TEST_F(SoftwareUpdaterTest, LockHeldElsewherePostponesTheRun) {
  auto u = Updater();
  u->Request = 2;
  {
    // Another holder of the machine-wide lock, under the same publisher and name, makes Run return
    // at once and keep the request. Once that holder is released at the end of the block, the next
    // run checks and clears the request.
    TNamedMutex other(Config.PublisherName, kSoftwareMutexName);
    ASSERT_TRUE(other.Held());
    u->Run();
    EXPECT_EQ(u->Request, 2);
    EXPECT_TRUE(Service.Requests().empty());
    EXPECT_FALSE(fs::exists(Repository / "swupdlog.txt"));
  }
  u->Run();
  EXPECT_EQ(u->Request, 0);
  EXPECT_EQ(RequestsTo("/update/check"), 1u);
}

TEST_F(SoftwareUpdaterTest, TwoProgramsCheckingAtOnceTakeTurns) {
  // The first program's check is held by the service until the second one has tried.
  Service.SetAnswers({{"POST /update/check", json::array({{{"status", 204}, {"delay", 3}}, {{"status", 204}}})}});
  // The second updater's request is set so that it would check at once if it could get the lock.
  auto first = Updater(), second = Updater();
  second->Request = 2;
  // Waits until the first check reaches the service, so the first run is sure to hold the lock
  // when the second one tries.
  std::thread a([&] { first->Run(); });
  while (RequestsTo("/update/check") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  second->Run();
  EXPECT_EQ(second->Request, 2);  // postponed: the lock is the first program's
  EXPECT_EQ(RequestsTo("/update/check"), 1u);
  a.join();
  EXPECT_EQ(first->State, 2);
  second->Run();
  EXPECT_EQ(second->Request, 0);
  EXPECT_EQ(second->State, 2);
  EXPECT_EQ(RequestsTo("/update/check"), 2u);
}

TEST_F(SoftwareUpdaterTest, RequestMadeDuringARunIsKeptForTheNext) {
  // The first check is answered late, which leaves time to set a request while the run is still
  // going.
  Service.SetAnswers({{"POST /update/check", json::array({{{"status", 204}, {"delay", 2}}, {{"status", 204}}})}});
  auto u = Updater();
  // A request that arrives during a run is not cleared by that run, so the next run still checks.
  std::thread a([&] { u->Run(); });
  while (RequestsTo("/update/check") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  u->Request = 2;  // the settings page asks while the periodic check runs
  a.join();
  EXPECT_EQ(u->Request, 2);
  u->Run();
  EXPECT_EQ(u->Request, 0);
  EXPECT_EQ(RequestsTo("/update/check"), 2u);
}

TEST(AppUpdaterThread, StartsDisabledUpdatersAndEndsPromptly) {
  TConfig config;
  // A default configuration leaves the software updater disabled. Starting the thread with a
  // program path that does not exist and then terminating it leaves the updater in state 0.
  TAppUpdaterThread thread(config);
  EXPECT_FALSE(thread.Started());
  EXPECT_FALSE(thread.SoftwareUpdater.Enabled);
  thread.Start("/nonexistent/VekCfg", false, false);
  EXPECT_TRUE(thread.Started());
  thread.Terminate();
  EXPECT_FALSE(thread.Started());
  EXPECT_EQ(thread.SoftwareUpdater.State, 0);
}

TEST(SoftwareCheckAnswer, MembersAndChecks) {
  const auto ok = ParseSoftwareCheckAnswer(
      R"({"availableVersion":"1.2.3","filename":"a.run","hash":"0123456789ABCDEF0123456789ABCDEF","filesize":1024})");
  ASSERT_TRUE(ok);
  // Upper-case hash digits are stored in lower case, and a missing revision becomes empty.
  EXPECT_EQ(ok->Hash, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(ok->FileSize, 1024);
  EXPECT_EQ(ok->Revision, "");
  const char* invalid[] = {
      R"([])",
      R"({"filename":"a.run","hash":"0123456789abcdef0123456789abcdef","filesize":"1"})",
      R"({"availableVersion":"1.2.3","filename":"a.run","hash":"0123456789abcdef0123456789abcde","filesize":"1"})",
      R"({"availableVersion":"1.2.3","filename":"a.run","hash":"0123456789abcdef0123456789abcdef","filesize":"x"})",
      R"({"availableVersion":"1.2.3","filename":"a.run","hash":"0123456789abcdef0123456789abcdef","filesize":"4294967296"})",
  };
  // Rejected in turn are: an array instead of an object, a missing availableVersion, a hash one
  // digit short, a size that is not a number, and 4294967296, one more than the largest 32-bit
  // unsigned value.
  for (const char* text : invalid) EXPECT_FALSE(ParseSoftwareCheckAnswer(text)) << text;
  // The size may also come as a string of digits.
  EXPECT_EQ(
      ParseSoftwareCheckAnswer(
          R"({"availableVersion":"1.2.3","filename":"a.run","hash":"0123456789abcdef0123456789abcdef","filesize":"1024"})")
          ->FileSize,
      1024);
}

}  // namespace

TEST_F(SoftwareUpdaterTest, PackageManagedInstallationOnlyTellsAboutANewerVersion) {
  // The package lists name the program file: the package manager owns it.
  WriteFileText(Temp / "dpkg/vekcfg.list", "/.\n/usr\n" + (Temp / "prog") + "\n" + (Temp / "prog/VekCfg") + "\n");
  WriteFileText(Temp / "dpkg/other.list", "/usr/bin/other\n");
  // Even an installer that an earlier run of another installation left in the repository is never started.
  PutInstaller("vekcfg-800.run", "8.0.0.0", 3);
  OfferInstaller();
  auto u = Updater();
  // Setting DpkgInfoDir makes the updater read its package lists from the test folder. The newer
  // version is then only reported, in state 5, with no download, and the installer left by the
  // earlier call is neither offered nor started.
  u->DpkgInfoDir = Temp / "dpkg";
  u->Run();
  EXPECT_EQ(u->State, 5);
  EXPECT_EQ(u->CheckResult, 1);
  EXPECT_EQ(u->AvailableVersionText(), "9.00.00");
  EXPECT_EQ(RequestsTo("/update/check"), 1u);
  EXPECT_EQ(RequestsTo("/update/download"), 0u);  // the service's request log shows no download
  EXPECT_FALSE(fs::exists(Repository / "vekcfg-900.run"));
  EXPECT_THAT(LogText(), HasSubstr("-> Not downloaded: the package manager installs it"));
  EXPECT_EQ(u->InstallerVersionText("", 1), "");
  EXPECT_FALSE(u->Install("", true));
  ASSERT_EQ(Notices.size(), 1u);
  EXPECT_EQ(Notices[0].first.State, 5);

  // Nothing newer: the usual "up to date" state.
  Service.SetAnswers({{"POST /update/check", {{"status", 204}}}});
  // Once nothing newer exists, the state goes back to 2 and the available version is cleared.
  u->Request = 2;
  u->Run();
  EXPECT_EQ(u->State, 2);
  EXPECT_EQ(u->AvailableVersionText(), "");
  EXPECT_EQ(RequestsTo("/update/download"), 0u);

  // The same program without its package downloads as before.
  OfferInstaller();
  // With a package folder that does not exist, the same program downloads the installer. This is
  // the first download request in the whole test.
  auto other = Updater();
  other->DpkgInfoDir = Temp / "no-dpkg";
  other->Run();
  EXPECT_EQ(other->State, 4);
  EXPECT_EQ(RequestsTo("/update/download"), 1u);
}

TEST(PackageManaged, ByTheProgramFileInThePackageLists) {
  TTempDir temp;
  MakeVersionedProgram(temp / "lib/VekCfg", "1.0.0.0", 1, "VekCfg");
  fs::create_directories(temp / "bin");
  fs::create_symlink(temp / "lib/VekCfg", temp / "bin/VekCfg");
  // Only the real file is listed. The link in bin is recognised by following it to that file.
  WriteFileText(temp / "dpkg/vekcfg.list", (temp / "lib/VekCfg") + "\n");
  WriteFileText(temp / "dpkg/folders.list", (temp / "bin") + "\n");
  EXPECT_TRUE(IsPackageManagedInstallation(temp / "lib/VekCfg", temp / "dpkg"));
  EXPECT_TRUE(IsPackageManagedInstallation(temp / "bin/VekCfg", temp / "dpkg"));  // through the link
  // The match is against the whole line, so a listed path with a suffix does not count, and a
  // missing list folder gives false.
  WriteFileText(temp / "dpkg/vekcfg.list", (temp / "lib/VekCfg") + ".bak\n");
  EXPECT_FALSE(IsPackageManagedInstallation(temp / "lib/VekCfg", temp / "dpkg"));
  EXPECT_FALSE(IsPackageManagedInstallation(temp / "lib/VekCfg", temp / "missing"));
}
