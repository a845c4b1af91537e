// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "core/base/FileUtil.h"
#include "core/base/FmtException.h"
#include "core/base/InputRules.h"
#include "core/base/MiscRout.h"
#include "core/base/VersionInfo.h"

// Md5Hex accepts either a string view or a stream.
TEST(Md5Hex, KnownDigests) {
  EXPECT_EQ(Md5Hex(std::string_view("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Hex(std::string_view("The quick brown fox jumps over the lazy dog")),
            "9e107d9d372bb6826bd81d3542a419d6");
  std::istringstream in("xxThe quick brown fox jumps over the lazy dog");
  // The stream form hashes from the current read position, so the two skipped bytes leave the same
  // digest as the sentence alone.
  in.seekg(2);  // from the current position to the end
  EXPECT_EQ(Md5Hex(in), "9e107d9d372bb6826bd81d3542a419d6");
}

TEST(Md5Hex, File) {
  auto p = std::filesystem::temp_directory_path() / ("vek-md5-" + std::to_string(::getpid()));
  std::ofstream(p, std::ios::binary) << "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(Md5HexFile(p.string()), "9e107d9d372bb6826bd81d3542a419d6");
  std::filesystem::remove(p);
  // Once the file is removed, Md5HexFile returns an empty string instead of a digest.
  EXPECT_EQ(Md5HexFile(p.string()), "");
}

// The second argument of ParseHostPort, 502, is the default port.
TEST(ParseHostPort, Cases) {
  struct Case {
    const char* text;
    const char* host;
    int port;
    bool valid;
  } cases[] = {
      {"192.168.1.10", "192.168.1.10", 502, true},
      {" gateway.local : 1502 ", "gateway.local", 1502, true},
      {":502", "", 502, false},
      {"host:70000", "host", 70000, false},
      {"host:0", "host", 0, false},
      {"host:abc", "host", 502, true},
      {"host:", "host", 502, true},
      {"", "", 502, false},
  };
  // A missing or non-numeric port falls back to the default and stays valid. A port of 0 or above
  // 65535 is kept as parsed but makes the result invalid, and so does an empty host.
  for (const auto& c : cases) {
    THostPort r = ParseHostPort(c.text, 502);
    EXPECT_EQ(r.Host, c.host) << c.text;
    EXPECT_EQ(r.Port, c.port) << c.text;
    EXPECT_EQ(r.Valid, c.valid) << c.text;
  }
}

// Stricter than ParseHostPort: an empty or non-numeric port is refused. A name may not start with
// a hyphen, contain an underscore or have an empty label, and a numeric dotted form needs four
// parts of at most 255.
TEST(IsGatewayAddress, Cases) {
  const std::pair<const char*, bool> cases[] = {
      {"192.168.1.10", true},   {"192.168.1.10:502", true},
      {" 10.0.0.1 ", true},     {"gateway.local:1502", true},
      {"localhost", true},      {"192.168.1.300", false},
      {"192.168.1", false},     {"192.168.1.1.1", false},
      {"192.168..1", false},    {"1.2.3.4:0", false},
      {"1.2.3.4:65536", false}, {"1.2.3.4:", false},
      {"1.2.3.4:abc", false},   {"", false},
      {":502", false},          {"-gw.local", false},
      {"gw_1.local", false},    {"gw..local", false},
      {"1.2.3.0256", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(IsGatewayAddress(text), valid) << text;
}

TEST(NaturalLess, NumbersCountAsNumbers) {
  std::vector<std::string> names = {"ttyUSB10", "ttyS1",  "ttyUSB2", "ttyUSB0",
                                    "ttyACM0",  "ttyS10", "ttyS2",   "ttyUSB02"};
  // Digit runs compare by value, so ttyS2 sorts before ttyS10. stable_sort keeps the input order
  // for any names that NaturalLess ranks equal, and the expected list has ttyUSB2 before ttyUSB02,
  // as the input does.
  std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return NaturalLess(a, b); });
  EXPECT_EQ(names, (std::vector<std::string>{"ttyACM0", "ttyS1", "ttyS2", "ttyS10", "ttyUSB0", "ttyUSB2", "ttyUSB02",
                                             "ttyUSB10"}));
  // The order is strict: a name is not less than itself, and a prefix sorts first.
  EXPECT_FALSE(NaturalLess("a1", "a1"));
  EXPECT_TRUE(NaturalLess("a", "a1"));
}

// Both CRLF and a lone LF become " | ".
TEST(FlattenLines, JoinsLines) { EXPECT_EQ(FlattenLines("a\r\nb\nc"), "a | b | c"); }

TEST(FmtException, FormatsMessage) {
  // printf-style arguments are substituted into the message when the exception is built.
  FmtException e("error creating storage dir (%s)", "/x");
  EXPECT_STREQ(e.what(), "error creating storage dir (/x)");
}

TEST(LastErrorText, DescribesErrno) {
  // LastErrorText reads errno, so errno is set right before the call.
  errno = ENOENT;
  EXPECT_EQ(LastErrorText(), "No such file or directory");
}

TEST(VersionInfo, Forms) {
  const std::string section = "FixedFileVersion=1.2.3.0\nFixedProductVersion=1.5.2.3\nProductRevision=77\n";
  EXPECT_EQ(VersionInfoFromText(section, "FixedProductVersion", 0), "1.05.02 Pre-release 3");
  // The key lookup ignores case.
  EXPECT_EQ(VersionInfoFromText(section, "fixedfileversion", 0), "1.02.03");
  EXPECT_EQ(VersionInfoFromText(section, "FixedProductVersion", 1), "1.05.02.03");
  EXPECT_EQ(VersionInfoFromText(section, "FixedProductVersion", 2), "01050203");
  // A value that is not a version is returned as it stands.
  EXPECT_EQ(VersionInfoFromText(section, "ProductRevision", 0), "77");
  // A key missing from the section, or a file without version data, yields "".
  EXPECT_EQ(VersionInfoFromText(section, "InternalName", 0), "");
  EXPECT_EQ(GetVersionInfoString("/nonexistent", "FixedFileVersion", 0), "");
}

TEST(AtomicWriteFile, ReplacesAndFailsCleanly) {
  namespace fs = std::filesystem;
  auto dir = fs::temp_directory_path() / ("vek-atomic-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto p = (dir / "f.txt").string();
  // The second write must replace the first one's content.
  ASSERT_TRUE(AtomicWriteFile(p, "one"));
  ASSERT_TRUE(AtomicWriteFile(p, "two"));
  std::string data;
  ASSERT_TRUE(ReadWholeFile(p, data, 100));
  EXPECT_EQ(data, "two");
  std::string error;
  // The missing folder is not created, so the write fails and fills error.
  EXPECT_FALSE(AtomicWriteFile((dir / "missing" / "f.txt").string(), "x", &error));
  EXPECT_FALSE(error.empty());
  // The third argument is a size cap: the 3-byte file exceeds a cap of 2, so the read fails.
  EXPECT_FALSE(ReadWholeFile(p, data, 2, &error));  // over the size cap
  // Only the one file remains: no temporaries left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}

#include "core/base/UpdateNotice.h"
#include "tests/FakeClock.h"
#include "tests/TestUtil.h"

TEST(UpdateNotice, RecordLayout) {
  TUpdateNotice n;
  n.ProductName = u"Vek configurator";
  n.TargetClientId = 3;
  n.SenderClientId = 4;
  n.State = 2;
  n.Value = -1;
  n.Reserved = 7;
  // The record is a fixed 540 bytes. The name is UTF-16LE from offset 0, TargetClientId sits
  // little-endian at 520, and Value sits at 532, where -1 is four 0xFF bytes.
  const std::string bytes = n.Encode();
  ASSERT_EQ(bytes.size(), 540u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("V\0e\0", 4));
  EXPECT_EQ(bytes.substr(520, 4), std::string("\x03\0\0\0", 4));
  EXPECT_EQ(bytes.substr(532, 4), std::string("\xFF\xFF\xFF\xFF", 4));
  TUpdateNotice back;
  ASSERT_TRUE(back.Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_EQ(back.ProductName, n.ProductName);
  EXPECT_EQ(back.Value, -1);
  EXPECT_EQ(back.Reserved, 7);
  // A buffer one byte short of 540 is refused.
  EXPECT_FALSE(back.Decode(reinterpret_cast<const uint8_t*>(bytes.data()), 539));
  // An over-long name keeps its terminator.
  n.ProductName = std::u16string(300, u'x');
  // 300 characters do not fit, so the name is cut and bytes 518 and 519, just before
  // TargetClientId, stay zero.
  EXPECT_EQ(n.Encode().substr(518, 2), std::string("\0\0", 2));
}

TEST(UpdateNotice, SocketsOfOnePublisher) {
  TTempDir dir;
  // Pointing XDG_RUNTIME_DIR at a temporary folder keeps this test's sockets apart from any
  // others.
  setenv("XDG_RUNTIME_DIR", dir.path.c_str(), 1);
  TNoticeSocket receiver;
  std::string error;
  ASSERT_TRUE(receiver.Open("Vek", &error)) << error;
  // A stale socket of a program that has gone is removed by the sender.
  WriteFileText(TNoticeSocket::Folder("Vek") + "/999999.sock", "");
  TUpdateNotice n;
  n.TargetClientId = 3;
  // Broadcast returns how many receivers got the notice. With the fourth argument true, the
  // sender's own socket counts, which gives 1 here.
  EXPECT_EQ(TNoticeSocket::Broadcast("Vek", kNoticePackage, n, true), 1);
  EXPECT_FALSE(std::filesystem::exists(TNoticeSocket::Folder("Vek") + "/999999.sock"));
  uint32_t kind = 0;
  TUpdateNotice got;
  ASSERT_TRUE(receiver.Receive(kind, got));
  EXPECT_EQ(kind, kNoticePackage);
  EXPECT_EQ(got.TargetClientId, 3);
  // After its one notice the queue is empty, so Receive returns false.
  EXPECT_FALSE(receiver.Receive(kind, got));
  // With the default fourth argument the sender's own socket is skipped, which leaves no receiver.
  EXPECT_EQ(TNoticeSocket::Broadcast("Vek", kNoticePackage, n), 0);  // not to ourselves
  // A folder open to others is refused.
  std::filesystem::permissions(TNoticeSocket::Folder("Other").substr(0, TNoticeSocket::Folder("Other").rfind('/')),
                               std::filesystem::perms::others_write, std::filesystem::perm_options::add);
  // The folder above the "Other" sockets folder was just made writable by others, which Open must
  // refuse.
  TNoticeSocket refused;
  EXPECT_FALSE(refused.Open("Other", &error));
  unsetenv("XDG_RUNTIME_DIR");
}

TEST(UpdateNotice, AFullQueueIsWaitedForThreeSecondsByTheClock) {
  TTempDir dir;
  setenv("XDG_RUNTIME_DIR", dir.path.c_str(), 1);
  TNoticeSocket receiver;  // never reads
  std::string error;
  ASSERT_TRUE(receiver.Open("Vek", &error)) << error;
  TUpdateNotice n;
  TFakeClock clock;
  // Sends until a send fails, which needs the unread queue to be full and the wait to run out. The
  // cap of 100000 ends the loop if the queue never fills.
  int queued = 0;
  while (queued < 100000 && TNoticeSocket::Broadcast("Vek", kNoticePackage, n, true, clock) == 1) ++queued;
  EXPECT_GT(queued, 0);
  EXPECT_LT(queued, 100000) << "the receiver's queue never filled";
  // The last send waited for room in 10 ms steps of the clock, up to its 3 s (the clock's time runs on with the
  // real time in between, so the steps add up to at most that).
  const auto pauses = clock.Pauses();
  // The waits are read back from the clock passed to Broadcast.
  ASSERT_FALSE(pauses.empty());
  std::chrono::milliseconds waited{0};
  for (auto p : pauses) {
    EXPECT_LE(p, std::chrono::milliseconds(10));
    waited += p;
  }
  // The limit allows one 10 ms step beyond the 3 s.
  EXPECT_LE(waited, std::chrono::milliseconds(3000 + 10));
  unsetenv("XDG_RUNTIME_DIR");
}

TEST(AtomicWriteFile, WritesThroughSymbolicLinks) {
  namespace fs = std::filesystem;
  TTempDir dir;
  fs::create_directories(dir.path / "real");
  WriteFileText(dir.path / "real" / "site.xml", "old");
  fs::create_symlink("real/site.xml", dir.path / "site.xml");           // relative
  fs::create_symlink(dir.path / "site.xml", dir.path / "chain.xml");    // a link to a link
  fs::create_symlink("real/new.xml", dir.path / "dangling.xml");        // target not there yet
  struct Case {
    std::string link, target;
  } cases[] = {{"site.xml", "real/site.xml"}, {"chain.xml", "real/site.xml"}, {"dangling.xml", "real/new.xml"}};
  // Each link is followed to its final target, which gets the content while the link itself stays
  // a link. The dangling link creates its missing target.
  for (const auto& c : cases) {
    std::string error;
    ASSERT_TRUE(AtomicWriteFile(dir / c.link, "via " + c.link, &error)) << error;
    EXPECT_TRUE(fs::is_symlink(dir.path / c.link)) << c.link;
    EXPECT_EQ(ReadFileText(dir.path / c.target), "via " + c.link);
  }
  // The temporary files were made beside the target, and none is left.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path / "real"), fs::directory_iterator()), 2);
  // "real" now holds site.xml and the new.xml made through the dangling link, and the top folder
  // holds "real" and the three links.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 4);

  // A link to itself never resolves, so the save fails with an error about symbolic links.
  fs::create_symlink("loop.xml", dir.path / "loop.xml");
  std::string error;
  EXPECT_FALSE(AtomicWriteFile(dir / "loop.xml", "x", &error));
  EXPECT_NE(error.find("symbolic links"), std::string::npos) << error;
}

TEST(AtomicWriteFile, RemovesTemporariesThatAKilledSaveLeft) {
  namespace fs = std::filesystem;
  TTempDir dir;
  // Only leftovers named after site.xml with a six-character suffix are expected to go. Another
  // file's leftover and the .bak name stay.
  WriteFileText(dir.path / ".site.xml.a1B2c3", "half");    // a save killed before its rename
  WriteFileText(dir.path / ".site.xml.Zz9999", "half");
  WriteFileText(dir.path / ".other.xml.a1B2c3", "other");  // another file's: not ours to remove
  WriteFileText(dir.path / ".site.xml.bak", "user's");     // not a temporary name
  WriteFileText(dir.path / ".site.xml.busy01", "in progress");
  // A save running right now holds a lock on its temporary file.
  const int busy = ::open((dir.path / ".site.xml.busy01").c_str(), O_RDONLY);
  ASSERT_GE(busy, 0);
  ASSERT_EQ(::flock(busy, LOCK_EX), 0);
  // The save runs while the lock is held: the locked temporary survives, while the unlocked ones
  // of site.xml are removed.
  ASSERT_TRUE(AtomicWriteFile(dir / "site.xml", "whole"));
  ::close(busy);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"site.xml", ".other.xml.a1B2c3", ".site.xml.bak", ".site.xml.busy01"}));
}

TEST(AtomicWriteFile, RefusesAFolder) {
  namespace fs = std::filesystem;
  TTempDir dir;
  fs::create_directories(dir.path / "projects");
  // The path is refused as a folder both with and without a trailing slash, and nothing is written
  // into it.
  for (const std::string& path : {dir / "projects", dir / "projects/"}) {
    std::string error;
    EXPECT_FALSE(AtomicWriteFile(path, "x", &error)) << path;
    EXPECT_NE(error.find("is a folder"), std::string::npos) << error;
  }
  EXPECT_TRUE(fs::is_empty(dir.path / "projects"));
  // A project name without extension gets ".xml"; a folder stays a folder, so that the save refuses it.
  EXPECT_EQ(WithDefaultExtension("site", ".xml"), "site.xml");
  EXPECT_EQ(WithDefaultExtension("dir/site", ".xml"), "dir/site.xml");
  EXPECT_EQ(WithDefaultExtension("site.prj", ".xml"), "site.prj");
  // A path ending in a slash gets no extension, so the save later sees a folder and refuses it.
  EXPECT_EQ(WithDefaultExtension("dir/", ".xml"), "dir/");
}

TEST(IsValidUtf8, Forms) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},           {"plain", true},         {"\xC3\xA8", true},     {"\xE2\x82\xAC", true},
      {"\xF0\x9F\x94\x8C", true}, {"\xF4\x8F\xBF\xBF", true},                // U+10FFFF
      {"\xC3", false},      {"\x80", false},         {"\xC0\xAF", false},    // truncated, stray, overlong
      {"\xE0\x80\xAF", false}, {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false},  // overlong, surrogate, too big
      {"\xFF", false},      {"a\xE2\x82", false},
  };
  // PrintToString shows the bytes escaped, so a failing case can be identified.
  for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << ::testing::PrintToString(c.text);
}
