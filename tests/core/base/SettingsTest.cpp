// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "core/base/CmdLineSwitches.h"
#include "core/base/Config.h"
#include "core/base/FileUtil.h"
#include "core/base/IniFile.h"
#include "core/base/Preferences.h"
#include "core/base/UserDirs.h"
#include "tests/TestUtil.h"
#include "tests/Unprivileged.h"

namespace fs = std::filesystem;

namespace {

// Parses the INI text into a fresh TIniFile and loads a default TPreferences from it. The callback
// receives the language id that Load chooses. It copies that id into *language only when the
// caller passed a target, so a null pointer just discards the id.
TPreferences LoadFrom(const std::string& ini, std::string* language = nullptr) {
  TIniFile store;
  store.Parse(ini);
  TPreferences p;
  p.Load(store, [&](const std::string& id) {
    if (language) *language = id;
  });
  return p;
}


}  // namespace

// An empty store must yield every default. Both folder settings fall back to DocumentsDir() rather
// than to an empty path.
TEST(Preferences, DefaultsWhenEmpty) {
  TPreferences p = LoadFrom("");
  EXPECT_EQ(p.Protocol, 0);
  EXPECT_EQ(p.RtuBaudRate, 19200);
  EXPECT_EQ(p.RtuParity, 2);
  EXPECT_EQ(p.RtuTimeout, 500);
  EXPECT_EQ(p.RtuAddressFrom, 1);
  EXPECT_EQ(p.RtuAddressTo, 15);
  EXPECT_EQ(p.TcpReadTimeout, 1500);
  EXPECT_EQ(p.MBusBaudRate, 2400);
  EXPECT_EQ(p.MBusAddressTo, 15);
  EXPECT_FALSE(p.ForceFwUpgrade);
  EXPECT_EQ(p.DataDir, DocumentsDir());
  EXPECT_EQ(p.ReportDestinationDir, DocumentsDir());
}

// Each row is a stored text and the values expected after loading. Protocol=7 becomes 3 and -1
// becomes 0. AddressFrom=20 with AddressTo=10 raises To to 20, so the range never runs backwards.
// From=0 and To=300 become 1 and 255. Parity=9 ends as 2. M-Bus To=255 stops at 250, and From=251
// drops to 250 and pulls To up with it.
TEST(Preferences, RangesClampOnReading) {
  struct Case {
    const char* ini;
    int protocol, rtuFrom, rtuTo, mbusFrom, mbusTo, parity;
  } cases[] = {
      {"[Search]\nProtocol=7\n", 3, 1, 15, 1, 15, 2},
      {"[Search]\nProtocol=-1\n", 0, 1, 15, 1, 15, 2},
      {"[Search\\Modbus RTU]\nAddressFrom=20\nAddressTo=10\n", 0, 20, 20, 1, 15, 2},
      {"[Search\\Modbus RTU]\nAddressFrom=0\nAddressTo=300\nParity=9\n", 0, 1, 255, 1, 15, 2},
      {"[Search\\M-Bus]\nAddressTo=255\n", 0, 1, 15, 1, 250, 2},
      {"[search\\m-bus]\naddressfrom=251\n", 0, 1, 15, 250, 250, 2},  // names ignore case
      {"[Search]\nProtocol=abc\n", 0, 1, 15, 1, 15, 2},                  // not a number: default
  };
  // Every check streams the row's text into its failure message, so a failing row can be told
  // apart from the others.
  for (const auto& c : cases) {
    TPreferences p = LoadFrom(c.ini);
    EXPECT_EQ(p.Protocol, c.protocol) << c.ini;
    EXPECT_EQ(p.RtuAddressFrom, c.rtuFrom) << c.ini;
    EXPECT_EQ(p.RtuAddressTo, c.rtuTo) << c.ini;
    EXPECT_EQ(p.MBusAddressFrom, c.mbusFrom) << c.ini;
    EXPECT_EQ(p.MBusAddressTo, c.mbusTo) << c.ini;
    EXPECT_EQ(p.RtuParity, c.parity) << c.ini;
  }
}

// A stored LanguageId is handed to the callback unchanged as text. When none is stored, the id
// comes from LC_ALL, where it_IT.UTF-8 becomes it-IT. LC_ALL is removed again before the check, so
// a failing expectation cannot leak the locale into later tests.
TEST(Preferences, LanguageSelection) {
  std::string lang;
  LoadFrom("LanguageId=1040\n", &lang);
  EXPECT_EQ(lang, "1040");  // handed over as text; the text handler maps the number
  setenv("LC_ALL", "it_IT.UTF-8", 1);
  LoadFrom("", &lang);
  unsetenv("LC_ALL");
  EXPECT_EQ(lang, "it-IT");
}

// A serial line through a transparent gateway is a value beside "Protocol", whose range stays 0..3; RS-485
// direction control is off unless stored.
TEST(Preferences, GatewayLinesAndRs485AreValuesOfTheirOwn) {
  // With nothing stored, the gateway flag and RS-485 are off and the gateway address is empty.
  const TPreferences none = LoadFrom("");
  EXPECT_FALSE(none.OverTcp);
  EXPECT_FALSE(none.Rs485);
  EXPECT_EQ(none.RtuTcpIpAddress, "");
  // Protocol=2 is kept while OverTcp, Rs485 and both gateway addresses are read from their own
  // sections beside it.
  const TPreferences p = LoadFrom(
      "[Search]\nProtocol=2\nOverTcp=1\nRs485=1\n[Search\\Modbus RTU over TCP]\nIpAddress=10.0.0.9:4001\n"
      "[Search\\M-Bus over TCP]\nIpAddress=gw:10001\n");
  EXPECT_EQ(p.Protocol, 2);
  EXPECT_TRUE(p.OverTcp);
  EXPECT_TRUE(p.Rs485);
  EXPECT_EQ(p.RtuTcpIpAddress, "10.0.0.9:4001");
  EXPECT_EQ(p.MBusTcpIpAddress, "gw:10001");
  // OverTcp does not widen the Protocol range: a stored 4 still clamps to 3.
  EXPECT_EQ(LoadFrom("[Search]\nProtocol=4\n").Protocol, 3);
}

// LoadPreferences reads ForceFwUpgrade=1 from the file. Saving with the language flag false leaves
// LanguageId as stored and ForceFwUpgrade at 1, even though the flag was cleared in memory. Keys
// the preferences don't know, such as Other, are kept.
TEST(Preferences, SaveWritesEverythingButLanguageAndForceFlag) {
  TTempDir dir;
  const std::string path = (dir.path / "Vek" / "VekCfg.conf").string();
  fs::create_directories(dir.path / "Vek");
  std::ofstream(path) << "LanguageId=it-IT\nForceFwUpgrade=1\nOther=kept\n";
  TPreferences p = LoadFrom("");
  // A null callback is accepted, for a caller that does not want the chosen language.
  ASSERT_TRUE(LoadPreferences(p, path, nullptr));
  EXPECT_TRUE(p.ForceFwUpgrade);
  p.Protocol = 2;
  p.MBusComPort = "/dev/ttyUSB1";
  p.TcpIpAddress = "10.0.0.5:1502";
  p.ForceFwUpgrade = false;
  // The third argument false means the language passed as the fourth is not written.
  ASSERT_TRUE(SavePreferences(p, path, false, "en-EN"));

  TIniFile stored;
  ASSERT_TRUE(stored.Load(path));
  EXPECT_EQ(stored.Get("Search", "Protocol").value_or(""), "2");
  EXPECT_EQ(stored.Get("Search\\M-Bus", "ComPort").value_or(""), "/dev/ttyUSB1");
  EXPECT_EQ(stored.Get("Search\\Modbus TCP", "IpAddress").value_or(""), "10.0.0.5:1502");
  EXPECT_EQ(stored.Get("", "LanguageId").value_or(""), "it-IT");    // untouched
  EXPECT_EQ(stored.Get("", "ForceFwUpgrade").value_or(""), "1");    // never written
  EXPECT_EQ(stored.Get("", "Other").value_or(""), "kept");

  // With true, the given language replaces the stored LanguageId.
  ASSERT_TRUE(SavePreferences(p, path, true, "en-EN"));
  ASSERT_TRUE(stored.Load(path));
  EXPECT_EQ(stored.Get("", "LanguageId").value_or(""), "en-EN");

  // A second load of the saved file returns the edited values, which closes the round trip.
  TPreferences back;
  ASSERT_TRUE(LoadPreferences(back, path, nullptr));
  EXPECT_EQ(back.Protocol, 2);
  EXPECT_EQ(back.MBusComPort, "/dev/ttyUSB1");
}

// The file is 10 bytes over kMaxSettingsFileSize. Loading returns false and fills the error, yet
// it still calls the language callback, and the preferences keep their defaults, such as 19200
// baud.
TEST(Preferences, UnreadableStoreKeepsDefaultsAndReportsFailure) {
  TTempDir dir;
  const std::string path = (dir.path / "big.conf").string();
  std::ofstream(path) << std::string(kMaxSettingsFileSize + 10, 'x');
  TPreferences p;
  std::string lang, error;
  EXPECT_FALSE(LoadPreferences(p, path, [&](const std::string& id) { lang = id; }, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(lang.empty());  // the language is still chosen
  EXPECT_EQ(p.RtuBaudRate, 19200);
}

// Saving to a path whose parent is a regular file must fail with an error text. The real file must
// stay byte for byte as written, and the folder must hold only that one entry, so no temporary
// file is left behind.
TEST(Preferences, UnwritableStoreFailsAndLeavesNothingBehind) {
  TTempDir dir;
  const std::string path = (dir.path / "VekCfg.conf").string();
  std::ofstream(path) << "[Search]\nProtocol=1\n";
  TPreferences p = LoadFrom("");
  // A folder in place of the temporary file's folder cannot be written: make the folder read-only.
  // Root ignores permissions, so use a path whose folder is a file instead.
  const std::string blocked = (dir.path / "VekCfg.conf" / "x.conf").string();
  std::string error;
  EXPECT_FALSE(SavePreferences(p, blocked, false, "en-EN", &error));
  EXPECT_FALSE(error.empty());
  std::string data;
  // 1000 is the read limit, far above the 20 bytes the file holds.
  ASSERT_TRUE(ReadWholeFile(path, data, 1000));
  EXPECT_EQ(data, "[Search]\nProtocol=1\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

// Values set in memory and written with Text() must parse back unchanged. Section and value names
// are matched regardless of case, and a newline or backslash inside a value survives the escaping.
TEST(IniFile, RoundTripKeepsSectionsAndEscapes) {
  TIniFile ini;
  ini.Set("", "DataDir", "/home/u/My Projects");
  ini.Set("Search\\Modbus RTU", "ComPort", "/dev/ttyUSB0");
  ini.Set("Project report\\Editor", "Address", "Line 1\nLine 2 \\ end");
  TIniFile back;
  back.Parse(ini.Text());
  EXPECT_EQ(back.Get("", "datadir").value_or(""), "/home/u/My Projects");
  EXPECT_EQ(back.Get("search\\modbus rtu", "ComPort").value_or(""), "/dev/ttyUSB0");
  EXPECT_EQ(back.Get("Project report\\Editor", "Address").value_or(""), "Line 1\nLine 2 \\ end");
  // A value that was never set reads as an empty optional, not as an empty string.
  EXPECT_FALSE(back.Get("Search", "Protocol").has_value());
  // A section is written as its bracketed name on its own line, followed by its entries.
  EXPECT_EQ(ini.Text().find("[Search\\Modbus RTU]\nComPort=/dev/ttyUSB0\n") != std::string::npos, true);
}

// Only the first byte order mark of a file is dropped: a second one starts the first value's name, and the
// written text must keep it (found by fuzz_settings).
TEST(IniFile, NameStartingWithAByteOrderMarkSurvivesARoundTrip) {
  // Two byte order marks precede what would otherwise be a section header.
  const std::string bom = "\xEF\xBB\xBF";
  TIniFile ini;
  // Only the first mark is dropped. The line then starts with the second mark, not with '[', so it
  // is read as the name before '=' and the value "/" in the top-level section.
  ini.Parse(bom + bom + "[VekCfg-1.2.3c=/\n[Search]\nProtocol=1\n");
  ASSERT_EQ(ini.Get("", bom + "[VekCfg-1.2.3c").value_or(""), "/");
  TIniFile back;
  back.Parse(ini.Text());
  EXPECT_EQ(back.Get("", bom + "[VekCfg-1.2.3c").value_or(""), "/");
  // The second Text() must match the first, so the writing is stable across repeated round trips.
  EXPECT_EQ(back.Text(), ini.Text());
}

// EraseSection matches names regardless of case, so "B.RUN" removes b.run. A missing name does
// nothing, and erasing "" keeps the top-level values.
TEST(IniFile, EraseSectionKeepsTheOthersFindable) {
  TIniFile ini;
  ini.Set("", "Top", "1");
  for (const char* name : {"a.run", "b.run", "c.run"}) ini.Set(name, "Hash", name);
  ini.EraseSection("B.RUN");
  ini.EraseSection("missing.run");
  ini.EraseSection("");  // the key itself stays
  EXPECT_FALSE(ini.HasSection("b.run"));
  EXPECT_EQ(ini.Get("c.run", "Hash").value_or(""), "c.run");
  EXPECT_EQ(ini.Get("a.run", "Hash").value_or(""), "a.run");
  EXPECT_EQ(ini.Get("", "Top").value_or(""), "1");
  ini.Set("d.run", "Hash", "d");
  // The expected text shows sections kept in insertion order, with d.run appended last and a blank
  // line before each header.
  EXPECT_EQ(ini.Text(), "Top=1\n\n[a.run]\nHash=a.run\n\n[c.run]\nHash=c.run\n\n[d.run]\nHash=d\n");
}

// The first product string splits at ';' into name, number and update name. In the second, "x" is
// no number and reads as 0, and the absent third field reads as empty.
TEST(Config, ProductStringsAndMachineValues) {
  TConfig c;
  c.SetProductStrings("Vek;12;vek", "Vek configurator;x");
  EXPECT_EQ(c.PublisherName, "Vek");
  EXPECT_EQ(c.PublisherId, 12);
  EXPECT_EQ(c.PublisherUpdateName, "vek");
  EXPECT_EQ(c.ClientName, "Vek configurator");
  EXPECT_EQ(c.ClientId, 0);
  EXPECT_EQ(c.ClientUpdateName, "");

  c.DocumentsDir = "/home/u/Documents/Vek";
  // Without a machine file, both folders are derived from DocumentsDir as its "Language" and
  // "Firmware Update" subfolders, and UpdateChannels is 0.
  c.LoadMachineSettings(nullptr);
  EXPECT_EQ(c.LanguageDir, "/home/u/Documents/Vek/Language");
  EXPECT_EQ(c.FirmwareDir, "/home/u/Documents/Vek/Firmware Update");
  EXPECT_EQ(c.UpdateChannels, 0u);
  EXPECT_EQ(c.PackagePassword, "KWV8");

  TIniFile machine;
  // The machine file replaces LanguageDir and the password, and these two Allow entries give
  // UpdateChannels 3. FirmwareDir is not in the file and keeps its derived value.
  machine.Parse("LanguageDir=/opt/lang\nAllowPreRelease=5\nAllowInternal=1\nPackagePassword=other\n");
  c.LoadMachineSettings(&machine);
  EXPECT_EQ(c.LanguageDir, "/opt/lang");
  EXPECT_EQ(c.FirmwareDir, "/home/u/Documents/Vek/Firmware Update");
  EXPECT_EQ(c.UpdateChannels, 3u);
  EXPECT_EQ(c.PackagePassword, "other");
}

// XDG_CONFIG_DIRS lists a, which has no file, then b. The path found is therefore
// b/<publisher>/<key>.conf, and LoadMachineSettings without an argument reads it.
TEST(Config, MachineSettingsFileFromConfigDirs) {
  TTempDir dir;
  fs::create_directories(dir.path / "b" / "Vek");
  std::ofstream(dir.path / "b" / "Vek" / "VekCfg.conf") << "FirmwareDir=/srv/fw\n";
  setenv("XDG_CONFIG_DIRS", (dir.path.string() + "/a:" + dir.path.string() + "/b").c_str(), 1);
  EXPECT_EQ(MachineSettingsPath("Vek", "VekCfg"), (dir.path / "b" / "Vek" / "VekCfg.conf").string());
  TConfig c;
  c.PublisherName = "Vek";
  c.RegistryKeyName = "VekCfg";
  c.LoadMachineSettings();
  EXPECT_EQ(c.FirmwareDir, "/srv/fw");
  unsetenv("XDG_CONFIG_DIRS");
}

// Switches start with '-' or '/' and ignore case. A value may follow a ':', come as the next
// argument, or be glued on as in "-startsearch". After "-start", a following switch is not taken
// as its value. "-nosplashx" is no NoSplash, "start" without a sign is no switch, and the first
// -start wins.
TEST(CmdLineSwitches, Examples) {
  struct Case {
    std::vector<std::string> args;
    std::string start;
    bool noSplash;
  } cases[] = {
      {{"-START:search"}, "search", false},
      {{"/start", "search"}, "search", false},
      {{"-startsearch"}, "search", false},
      {{"-start", "-nosplash"}, "", true},
      {{"-nosplashx"}, "", false},
      {{"-NoSplash", "-start", "view", "-start", "other"}, "view", true},  // the first match counts
      {{"start", "search"}, "", false},
  };
  for (const auto& c : cases) {
    TCmdLineSwitches s;
    s.Parse(c.args);
    // The first argument labels a failing row.
    EXPECT_EQ(s.Start, c.start) << c.args[0];
    EXPECT_EQ(s.NoSplash, c.noSplash) << c.args[0];
  }
  TCmdLineSwitches s;
  // -xml takes the next argument as its path, and the other four are plain flags with mixed signs
  // and case.
  s.Parse({"-xml", "/tmp/p.xml", "/noexitquestion", "-NOBUFLOG", "-noswupdate", "-noexupdate"});
  EXPECT_TRUE(s.XmlGiven);
  EXPECT_EQ(s.Xml, "/tmp/p.xml");
  EXPECT_TRUE(s.NoExitQuestion && s.NoBufLog && s.NoSwUpdate && s.NoExUpdate);
  // StartGiven records whether -start appeared at all, separately from the value in Start.
  EXPECT_FALSE(s.StartGiven);
}

// LC_ALL is read before LANG, and an empty LC_ALL falls through to LANG. The encoding and any '@'
// modifier are dropped and '_' becomes '-', so de_CH.UTF-8@euro gives de-CH. The "C" locale gives
// en-US.
TEST(UserDirs, LocaleNames) {
  struct Case {
    const char* lcAll;
    const char* lang;
    const char* expected;
  } cases[] = {
      {"it_IT.UTF-8", "", "it-IT"},
      {"", "de_CH.UTF-8@euro", "de-CH"},
      {"C", "", "en-US"},
  };
  for (const auto& c : cases) {
    setenv("LC_ALL", c.lcAll, 1);
    setenv("LANG", c.lang, 1);
    // LC_MESSAGES is cleared on every row, so only the two variables set here decide the result.
    unsetenv("LC_MESSAGES");
    EXPECT_EQ(UserLocaleName(), c.expected) << c.lcAll << c.lang;
  }
  unsetenv("LC_ALL");
  // The listed numbers map to names, and a number without an entry gives an empty text.
  EXPECT_EQ(LocaleNameFromNumber(1040), "it-IT");
  EXPECT_EQ(LocaleNameFromNumber(3082), "es-ES");
  EXPECT_EQ(LocaleNameFromNumber(1), "");
}

// LoadPreferences keeps the text it read, and SavePreferences writes from that copy. Overwriting
// the file with an oversize text in between therefore changes nothing: the save succeeds and keeps
// Other, LanguageId and the unknown Elsewhere section.
TEST(Preferences, ClosingWritesWhatWasReadAtStartWithoutReadingAgain) {
  TTempDir dir;
  const std::string path = dir / "VekCfg.conf";
  WriteFileText(path, "LanguageId=it-IT\nOther=kept\n[Search]\nProtocol=1\n[Elsewhere]\nKey=value\n");
  TPreferences p;
  ASSERT_TRUE(LoadPreferences(p, path, nullptr));
  // Whatever happens to the file meanwhile, it is not read again.
  WriteFileText(path, std::string(kMaxSettingsFileSize + 10, 'x'));
  p.Protocol = 2;
  std::string error;
  ASSERT_TRUE(SavePreferences(p, path, false, "en-EN", &error)) << error;
  TIniFile stored;
  ASSERT_TRUE(stored.Load(path));
  EXPECT_EQ(stored.Get("Search", "Protocol").value_or(""), "2");
  EXPECT_EQ(stored.Get("", "Other").value_or(""), "kept");
  EXPECT_EQ(stored.Get("", "LanguageId").value_or(""), "it-IT");
  // Lowercase "elsewhere" and "KEY" still find the stored section and value.
  EXPECT_EQ(stored.Get("elsewhere", "KEY").value_or(""), "value");
}

// 200 sections of 50 values are generated, and the last line repeats "Section 7" in lowercase.
// That repeat must merge into the existing section and replace Name3 there, rather than open a
// second section.
TEST(IniFile, ManySectionsAndValuesKeepOrderAndIgnoreCase) {
  std::string text;
  for (int s = 0; s < 200; ++s) {
    text += "[Section " + std::to_string(s) + "]\n";
    for (int v = 0; v < 50; ++v) text += "Name" + std::to_string(v) + "=" + std::to_string(s * 100 + v) + "\n";
  }
  // The value ends up in the original position under the original spelling, as the checks on the
  // written text show.
  text += "[section 7]\nNAME3=again\n";  // the same section and value under other case: replaced in place
  TIniFile ini;
  ini.Parse(text);
  EXPECT_EQ(ini.Get("SECTION 199", "name49").value_or(""), "19949");
  EXPECT_EQ(ini.Get("Section 7", "Name3").value_or(""), "again");
  EXPECT_FALSE(ini.Get("Section 200", "Name0").has_value());
  EXPECT_FALSE(ini.Get("Section 0", "Name50").has_value());
  // Setting an existing value keeps its place and spelling, and a new section goes to the end.
  ini.Set("section 0", "name0", "first");
  ini.Set("New", "A", "1");
  const std::string out = ini.Text();
  // rfind(..., 0) returning 0 means the output begins with this text.
  EXPECT_EQ(out.rfind("[Section 0]\nName0=first\nName1=1\n", 0), 0u) << out.substr(0, 80);
  EXPECT_NE(out.find("[Section 7]\nName0=700\nName1=701\nName2=702\nName3=again\n"), std::string::npos);
  // The last 11 characters are the blank line, the "[New]" header and the "A=1" line with their
  // newlines.
  EXPECT_EQ(out.substr(out.size() - 11), "\n[New]\nA=1\n");
  EXPECT_EQ(out.find("[section 7]"), std::string::npos);
}

// The shared folder <varLib>/Vek is returned only while it exists, is not writable by everyone and
// is writable by this user. Otherwise XDG_DATA_HOME is returned. Mode 0775 qualifies, while 01777
// and a folder the user cannot write fall back.
TEST(UserDirs, CommonAppDataIsTheMachineFolderOnlyWhenItIsSafe) {
  TTempDir dir;
  ::setenv("XDG_DATA_HOME", (dir / "home-data").c_str(), 1);
  const std::string varLib = dir / "var-lib", common = varLib + "/Vek";
  // missing: the user's own data folder, never the temporary folder
  EXPECT_EQ(CommonAppDataDir("Vek", varLib), dir / "home-data");
  // Even when the shared folder is missing, the result is not the temporary folder.
  EXPECT_NE(CommonAppDataDir("Vek", varLib), TempDir());
  std::filesystem::create_directories(common);
  ::chmod(common.c_str(), 0775);
  EXPECT_EQ(CommonAppDataDir("Vek", varLib), common);
  // one that anyone may write is no safer than the temporary folder
  ::chmod(common.c_str(), 01777);
  EXPECT_EQ(CommonAppDataDir("Vek", varLib), dir / "home-data");
  // one this user may not write
  ::chmod(common.c_str(), 0755);
  ::chmod(dir.path.c_str(), 0755);
  ::chmod(varLib.c_str(), 0755);
  const std::string expected = dir / "home-data";
  // The last case runs as an unprivileged user, because root would pass the write check regardless
  // of mode. The parent folders were made 0755 so that user can still reach the path, and the
  // child's exit code 0 means it got XDG_DATA_HOME.
  EXPECT_EQ(RunUnprivileged([&] { return CommonAppDataDir("Vek", varLib) == expected ? 0 : 1; }), 0);
  ::unsetenv("XDG_DATA_HOME");
}
