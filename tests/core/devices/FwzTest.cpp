// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/base/ZipReader.h"
#include "core/devices/Fwz.h"
#include "core/devices/Models.h"
#include "tests/TestUtil.h"
#include "tests/ZipFixture.h"

namespace {

// Builds a package description. FWR_packet holds the package version, the HW ID holds the object
// code, and the FW elements nested inside it describe the images.
std::string Description(const std::string& hw, const std::string& fws, const std::string& packet = "010203") {
  return "<?xml version=\"1.0\"?><FWZ><FWR_packet>" + packet + "</FWR_packet><HW ID=\"" + hw + "\">" + fws +
         "</HW></FWZ>";
}

// One image element: its ID is read as hex ("11" becomes 0x11, "0A" becomes 0x0A), followed by its
// version text and the entry name of the image.
std::string Fw(const std::string& id, const std::string& version, const std::string& name) {
  return "<FW ID=\"" + id + "\"><FW_VER>" + version + "</FW_VER><NAME>" + name + "</NAME></FW>";
}

struct Packages : ::testing::Test {
  TTempDir dir;
  TModels models;
  void SetUp() override { models.LoadCatalogue("objCode;n;d\n7029;R1;x\n711E;H9;y\n7000;Tarn;z\n"); }
  // Writes the archive into the fixture's temporary directory and returns its path. Packages
  // written this way are also what LoadFirmwarePackages scans.
  std::string Package(const std::string& name, const std::vector<TZipFixtureEntry>& entries) {
    std::string path = dir / name;
    EXPECT_TRUE(MakeZip(path, entries));
    return path;
  }
};

}  // namespace

TEST(PackedVersion, ParseAndText) {
  // The format reads three two-digit fields, one byte each: "010203" packs to 0x010203. Empty
  // input, non-digits and dotted text all give 0.
  EXPECT_EQ(ParsePackedVersion("010203", "%2hu%2hu%2hu"), 0x010203u);
  EXPECT_EQ(ParsePackedVersion("", "%2hu%2hu%2hu"), 0u);
  EXPECT_EQ(ParsePackedVersion("abc", "%2hu%2hu%2hu"), 0u);
  EXPECT_EQ(ParsePackedVersion("1.2.3", "%02hu%02hu%2hu"), 0u);
  EXPECT_EQ(PackedVersionText(0x010203), "1.2.3");
  // A zero version prints as dashes instead of "0.0.0". Each byte prints in decimal, so 0x0A0B0C
  // gives "10.11.12".
  EXPECT_EQ(PackedVersionText(0), "-.-.-");
  EXPECT_EQ(TModel::VersionText(0x0A0B0C), "10.11.12");
}

TEST_F(Packages, PlainAndEncryptedDescriptions) {
  const std::string xml = Description("0x711E", Fw("11", "010203", "h9.mot"));
  // The plain package uses upper-case entry names and the encrypted one lower-case, while the
  // description names "h9.mot". Entry lookup therefore has to ignore case for both packages to
  // load.
  const std::string plain = Package("plain.fwz", {{"FWZ.XML", xml, ""}, {"H9.MOT", std::string(1234, 'x'), ""}});
  const std::string secret = Package("secret.fwz", {{"fwz.xml", xml, "KWV8"}, {"h9.mot", "img", "KWV8"}});
  for (const auto& path : {plain, secret}) {
    TFwz fwz;
    std::string error;
    ASSERT_TRUE(fwz.Load(path, "KWV8", &error)) << path << ": " << error;
    EXPECT_EQ(fwz.ObjectCode, 0x711E);
    EXPECT_EQ(fwz.PackageVersion, 0x010203u);
    ASSERT_EQ(fwz.Images.size(), 1u);
    EXPECT_EQ(fwz.Images[0].Id, 0x11);
    EXPECT_EQ(fwz.Images[0].Version, 0x010203u);
    EXPECT_TRUE(fwz.Images[0].Present);
  }
  TFwz wrong;
  std::string error;
  // A wrong password makes the description entry unreadable, and the error names it in upper case.
  EXPECT_FALSE(wrong.Load(secret, "nope", &error));
  EXPECT_EQ(error, "Unable to open file FWZ.XML");
}

TEST_F(Packages, APackageInMemoryReadsAsFromItsFile) {
  const std::string xml = Description("0x711E", Fw("11", "010203", "h9.mot"));
  const std::string secret = Package("secret.fwz", {{"fwz.xml", xml, "KWV8"}, {"h9.mot", "img", "KWV8"}});
  TFwz fwz;
  std::string error;
  // Loads the same encrypted bytes from memory. No path is recorded, and the image size is the 3
  // bytes of "img".
  ASSERT_TRUE(fwz.LoadBuffer(ReadFileText(secret), "KWV8", &error)) << error;
  EXPECT_EQ(fwz.Path, "");
  EXPECT_EQ(fwz.ObjectCode, 0x711E);
  EXPECT_EQ(fwz.PackageVersion, 0x010203u);
  ASSERT_EQ(fwz.Images.size(), 1u);
  EXPECT_TRUE(fwz.Images[0].Present);
  EXPECT_EQ(fwz.Images[0].Size, 3u);
  EXPECT_FALSE(fwz.LoadBuffer(ReadFileText(secret), "nope", &error));
  EXPECT_EQ(error, "Unable to open file FWZ.XML");
  // Bytes that start like an archive but are not one fail at open. The earlier successful load
  // leaves no images behind.
  EXPECT_FALSE(fwz.LoadBuffer("PK not a package", "KWV8", &error));
  EXPECT_EQ(error, "Unable to open .FWZ file");
  EXPECT_TRUE(fwz.Images.empty());
}

TEST_F(Packages, BrokenPackagesGiveTheirReason) {
  struct Case {
    std::string file;
    std::vector<TZipFixtureEntry> entries;
    std::string error;
  } cases[] = {
      {"nodesc.fwz", {{"other.xml", "<FWZ/>", ""}}, "Unable to locate file FWZ.XML"},
      {"badxml.fwz", {{"fwz.xml", "<FWZ><HW>", ""}}, "Error parsing XML file (Start-end tags mismatch at offset 8)"},
      {"nofwz.fwz", {{"fwz.xml", "<PKG/>", ""}}, "<FWZ> node not found"},
      {"nohw.fwz", {{"fwz.xml", "<FWZ><FWR_packet>x</FWR_packet></FWZ>", ""}}, "<HW> node not found"},
  };
  for (const auto& c : cases) {
    TFwz fwz;
    std::string error;
    EXPECT_FALSE(fwz.Load(Package(c.file, c.entries), "KWV8", &error)) << c.file;
    EXPECT_EQ(error, c.error) << c.file;
  }
  // Only the four-byte local header signature followed by text: the archive itself fails to open.
  WriteFileText(dir / "notzip.fwz", "PK\x03\x04 truncated");
  TFwz fwz;
  std::string error;
  EXPECT_FALSE(fwz.Load(dir / "notzip.fwz", "KWV8", &error));
  EXPECT_EQ(error, "Unable to open .FWZ file");
}

TEST_F(Packages, NewestFirmwareWinsAndBrokenPackagesCostOnlyThemselves) {
  // Directory order must not matter: the newer package sorts first here.
  Package("a_new.fwz", {{"fwz.xml", Description("28713", Fw("11", "010300", "r1.mot")), ""}, {"r1.mot", "n", ""}});
  Package("b_old.fwz", {{"fwz.xml", Description("0x7029", Fw("11", "010203", "r1.mot")), ""}, {"r1.mot", "o", ""}});
  // The first image's version "1.2.3" does not parse and the second image has ID 0, so model 711E
  // gets no firmware from this package.
  Package("c_badver.fwz",
          {{"fwz.xml", Description("0x711E", Fw("11", "1.2.3", "h9.mot") + Fw("0", "020000", "h9.mot")), ""},
           {"h9.mot", "x", ""}});
  // Offers version 9.0.0 for model 7000, but the package has no image entry, so the 1.0.0 from
  // g_tarn wins.
  Package("d_missing.fwz", {{"fwz.xml", Description("0x7000", Fw("10", "090000", "absent.bin")), ""}});
  // Object code 0x1234 is not in the catalogue, so the package is skipped.
  Package("e_foreign.fwz", {{"fwz.xml", Description("0x1234", Fw("11", "090000", "f.mot")), ""}, {"f.mot", "f", ""}});
  // The garbage file and g_tarn both use an upper-case extension: broken packages are skipped, not
  // fatal, and the extension match ignores case.
  WriteFileText(dir / "f_broken.FWZ", "garbage");
  // The description names "T.BIN" but the entry is "t.bin". The image still counts as present, and
  // its size of 2 comes from the entry.
  Package("g_tarn.FWZ", {{"fwz.xml", Description("0x7000", Fw("0A", "010000", "T.BIN")), ""}, {"t.bin", "tt", ""}});

  models.LoadFirmwarePackages(dir.path.string(), "KWV8");
  const TModel* r1 = models.Find(0x7029);
  EXPECT_EQ(r1->Firmware.Id, kLegacyFirmwareId);
  EXPECT_EQ(r1->Firmware.Version, 0x010300u);
  EXPECT_EQ(r1->Firmware.PackagePath, dir / "a_new.fwz");
  EXPECT_EQ(r1->FirmwareVersionText(), "1.3.0");
  EXPECT_EQ(models.Find(0x711E)->Firmware.Id, 0);  // "1.2.3" is no version; identifier 0 is no image
  const TModel* tarn = models.Find(0x7000);
  EXPECT_EQ(tarn->Firmware.Id, 0x0A);  // the image with a missing entry was not offered
  EXPECT_EQ(tarn->Firmware.FileName, "T.BIN");
  EXPECT_EQ(tarn->Firmware.Size, 2u);
}

TEST(ModelFirmware, CompareAndSet) {
  TModel m;
  // The model now holds image 17, version 1.2.4.
  m.SetFirmware(17, 0x010204, "p", "f", 10);
  // An older device version compares as 0, an equal one as 1, and a different image ID as -1.
  EXPECT_EQ(m.CompareFirmware(17, 0x010203), 0);
  EXPECT_EQ(m.CompareFirmware(17, 0x010204), 1);
  EXPECT_EQ(m.CompareFirmware(16, 0x010203), -1);
  EXPECT_NE(m.FirmwareFor(17), nullptr);
  EXPECT_EQ(m.FirmwareFor(16), nullptr);
  // SetFirmware replaces the stored package only with a newer version: 1.2.3 keeps "p", and 1.3.0
  // replaces it.
  m.SetFirmware(17, 0x010203, "older", "f", 10);
  EXPECT_EQ(m.Firmware.PackagePath, "p");
  m.SetFirmware(17, 0x010300, "newer", "f", 10);
  EXPECT_EQ(m.Firmware.PackagePath, "newer");
}

TEST(LegacyIdentification, Rows) {
  struct Case {
    uint16_t key, r0, r1;
    uint16_t code;
  } cases[] = {
      {0x0006, 0x1007, 0x4123, 0x711E}, {0x0006, 0x1007, 0x3123, 0x711D}, {0x0006, 0x1007, 0x5123, 0},
      {0xFFFF, 0x0020, 0x0101, 0x7029}, {0x1234, 0x0020, 0x0000, 0x7029}, {0x0003, 0xFFFF, 0xFFFF, 0x711A},
      {0x0003, 0x0042, 0x0000, 0x711A}, {0x0000, 0x1112, 0x0000, 0},      {0x1112, 0x1112, 0x0123, 0x71A2},
      {0x3304, 0x3304, 0x0000, 0x71A1}, {0x0072, 0x0073, 0x0000, 0},
  };
  // Key 0 (not read on M-Bus and BACnet lines) matches only the rows that take any key.
  for (const auto& c : cases) {
    // The table reads only the key and the first two registers; the other two are zero in every
    // case. A code of 0 means no row matched.
    const uint16_t regs[4] = {c.r0, c.r1, 0, 0};
    EXPECT_EQ(TModels::IdentifyLegacy(c.key, regs), c.code) << std::hex << c.key << " " << c.r0 << " " << c.r1;
  }
}

TEST(ModelSpecOptions, RunHoursThresholdMinimum) {
  TModels models;
  models.LoadCatalogue("objCode;n;d\n702C;a;b\n71A2;c;d\n711F;e;f\n7000;g;h\n");
  // The minimum comes from bits 4-5 of the catalogue options for each model. 7000 reports 0.0.
  EXPECT_DOUBLE_EQ(models.Find(0x702C)->RunHoursThresholdMin(), 0.4);  // options 0x28: bits 4-5 = 10
  EXPECT_DOUBLE_EQ(models.Find(0x711F)->RunHoursThresholdMin(), 0.5);  // 0x39: 11
  EXPECT_DOUBLE_EQ(models.Find(0x71A2)->RunHoursThresholdMin(), 0.0);  // 0x15: 01
  EXPECT_DOUBLE_EQ(models.Find(0x7000)->RunHoursThresholdMin(), 0.0);
}

TEST(ZipLimits, OversizedAndTamperedEntriesAreRefused) {
  TTempDir dir;
  // A highly compressible entry above the ratio floor.
  ASSERT_TRUE(MakeZip(dir / "bomb.zip", {{"big.bin", std::string(1 << 20, '\0'), ""}}));
  TZipReader zip;
  ASSERT_TRUE(zip.Open(dir / "bomb.zip"));
  std::string data, error;
  EXPECT_FALSE(zip.Read(*zip.Find("BIG.BIN"), "", data, &error));
  EXPECT_NE(error.find("ratio"), std::string::npos);

  // Flip a byte of the compressed data: the CRC (or inflate) must catch it.
  ASSERT_TRUE(MakeZip(dir / "crc.zip", {{"a.txt", "hello hello hello world", ""}}));
  std::string bytes = ReadFileText(dir / "crc.zip");
  // Byte 37 = 30 bytes of local header + 5 bytes of "a.txt" + 2, so the flip lands inside the
  // compressed data.
  bytes[30 + 5 + 2] ^= 0x55;  // local header (30) + name (5) + into the data
  WriteFileText(dir / "crc.zip", bytes);
  TZipReader damaged;
  ASSERT_TRUE(damaged.Open(dir / "crc.zip"));
  EXPECT_FALSE(damaged.Read(*damaged.Find("a.txt"), "", data, &error));
  EXPECT_TRUE(data.empty());
}

namespace {

// Little-endian read: bytes 01 02 03 04 give 0x04030201.
uint32_t Le32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

void PutLe32(std::string& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}

}  // namespace

TEST(ZipLimits, DamagedOrForgedEntriesGiveNothing) {
  // Each case damages a one-entry archive the way a broken download or a forged package would.
  std::string text;
  for (int i = 0; i < 40; ++i) text += "line " + std::to_string(i) + " of a firmware description\n";
  // The six-byte value is stored (method 0). The 40-line text deflates (method 8).
  const std::string tiny = "k9#Qz!";  // too short to shrink: the writer stores it
  enum class Damage { LastDataByte, DeclaredSize };
  struct Case {
    const char* what;
    std::string data, password;
    uint32_t method;
    Damage damage;
    int delta;
  } cases[] = {
      {"stored", tiny, "", 0, Damage::LastDataByte, 0},
      {"stored, encrypted", tiny, "KWV8", 0, Damage::LastDataByte, 0},
      {"deflated, encrypted", text, "KWV8", 8, Damage::LastDataByte, 0},
      {"declared one byte short", text, "", 8, Damage::DeclaredSize, -1},
      {"declared one byte long", text, "", 8, Damage::DeclaredSize, +1},
      {"encrypted, declared one byte short", text, "KWV8", 8, Damage::DeclaredSize, -1},
  };
  TTempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir / "one.zip";
    ASSERT_TRUE(MakeZip(path, {{"a.bin", c.data, c.password}})) << c.what;
    std::string data, error;
    TZipReader pristine;
    ASSERT_TRUE(pristine.Open(path, &error)) << c.what << ": " << error;
    const TZipEntry entry = pristine.Entries().at(0);
    ASSERT_EQ(entry.Method, c.method) << c.what;
    ASSERT_EQ(entry.Encrypted, !c.password.empty()) << c.what;
    // Reading the untouched archive first confirms the fixture's method, encryption and content,
    // so any later failure comes from the damage alone.
    ASSERT_TRUE(pristine.Read(entry, c.password, data, &error)) << c.what << ": " << error;
    EXPECT_EQ(data, c.data) << c.what;
    pristine.Close();

    std::string bytes = ReadFileText(path);
    if (c.damage == Damage::LastDataByte) {
      // The data starts after the 30-byte local header, the name and the extra field. Their
      // lengths are the 16-bit fields at offsets 26 and 28, hence the modulo 65536.
      const size_t dataStart = 30 + Le32(bytes, 26) % 65536 + Le32(bytes, 28) % 65536;
      bytes[dataStart + entry.CompressedSize - 1] ^= 0x55;
    } else {
      const size_t central = bytes.find("PK\x01\x02");
      ASSERT_NE(central, std::string::npos);
      // Offset 24 in the central directory entry holds the uncompressed size, which is moved one
      // byte down or up.
      PutLe32(bytes, central + 24, Le32(bytes, central + 24) + c.delta);
    }
    WriteFileText(path, bytes);
    TZipReader damaged;
    ASSERT_TRUE(damaged.Open(path, &error)) << c.what << ": " << error;
    // Pre-filled so the check can see that a failed read clears the output.
    data = "stale";
    EXPECT_FALSE(damaged.Read(damaged.Entries().at(0), c.password, data, &error)) << c.what;
    EXPECT_TRUE(data.empty()) << c.what;
  }
}

TEST(ZipLimits, EncryptedEntriesNeedTheirPassword) {
  TTempDir dir;
  ASSERT_TRUE(MakeZip(dir / "secret.zip", {{"fwz.xml", "<FWZ/>", "KWV8"}}));
  TZipReader zip;
  ASSERT_TRUE(zip.Open(dir / "secret.zip"));
  // Only the exact password works: an empty password, a different case, a missing character and a
  // trailing space are all refused.
  for (const std::string password : {"", "kwv8", "KWV", "KWV8 "}) {
    std::string data = "stale", error;
    EXPECT_FALSE(zip.Read(*zip.Find("fwz.xml"), password, data, &error)) << "'" << password << "'";
    EXPECT_TRUE(data.empty());
  }
  std::string data;
  EXPECT_TRUE(zip.Read(*zip.Find("fwz.xml"), "KWV8", data));
  EXPECT_EQ(data, "<FWZ/>");
}

TEST(ZipLimits, OnlyStoredAndDeflatedEntriesAreRead) {
  // Packages and workbooks use these two methods only; other decompressors stay out of reach of outside files.
  TTempDir dir;
  std::string text;
  for (int i = 0; i < 200; ++i) text += "row " + std::to_string(i) + "\n";
  WriteFileText(dir / "a.txt", text);
  // Uses the external zip program to write a bzip2 entry, method 12, which the reader must refuse.
  ASSERT_TRUE(RunProgram({"zip", "-q", "-j", "-X", "-Z", "bzip2", dir / "b.zip", dir / "a.txt"}));
  TZipReader zip;
  ASSERT_TRUE(zip.Open(dir / "b.zip"));
  ASSERT_EQ(zip.Entries().at(0).Method, 12u);
  std::string data = "stale", error;
  EXPECT_FALSE(zip.Read(zip.Entries()[0], "", data, &error));
  EXPECT_TRUE(data.empty());
}

TEST(ZipLimits, NamesWithANulAreNotCutShort) {
  // A name must not pass for a shorter one by hiding the rest behind a NUL.
  TTempDir dir;
  // Twelve bytes with a NUL after "fwz.xml". The reader keeps the whole name, so Find("fwz.xml")
  // matches nothing.
  const std::string name("fwz.xml\0evil", 12);
  ASSERT_TRUE(MakeStoredZip(dir / "nul.zip", {{name, "<FWZ/>", ""}, {"img.bin", "x", ""}}));
  TZipReader zip;
  ASSERT_TRUE(zip.Open(dir / "nul.zip"));
  ASSERT_EQ(zip.Entries().size(), 2u);
  EXPECT_EQ(zip.Entries()[0].Name.size(), name.size());
  EXPECT_EQ(zip.Find("fwz.xml"), nullptr);
  EXPECT_NE(zip.Find("IMG.BIN"), nullptr);
}

TEST(ZipLimits, TooManyEntries) {
  TTempDir dir;
  // The limit itself opens; one entry more is refused with its reason.
  for (const size_t count : {kMaxZipEntries, kMaxZipEntries + 1}) {
    std::vector<TZipFixtureEntry> entries;
    for (size_t i = 0; i < count; ++i) entries.push_back({"e" + std::to_string(i), "", ""});
    const std::string path = dir / ("n" + std::to_string(count) + ".zip");
    ASSERT_TRUE(MakeStoredZip(path, entries));
    TZipReader zip;
    std::string error;
    const bool opens = count <= kMaxZipEntries;
    EXPECT_EQ(zip.Open(path, &error), opens) << count;
    EXPECT_EQ(error.find("too many entries") != std::string::npos, !opens) << error;
  }
}

TEST(ZipLimits, ArchivesThatAreNoRegularFileOrTooLarge) {
  TTempDir dir;
  ASSERT_TRUE(MakeZip(dir / "big.zip", {{"a.txt", "a", ""}}));
  // The archive is valid in its content but one byte over the archive size cap.
  std::filesystem::resize_file(dir / "big.zip", kMaxZipArchiveSize + 1);
  ASSERT_EQ(::mkfifo((dir / "pipe.zip").c_str(), 0600), 0);  // opening it for reading would wait for a writer
  std::filesystem::create_directories(dir / "folder.zip");
  struct Case {
    std::string file, error;
  } cases[] = {
      {"big.zip", "too large"}, {"pipe.zip", "regular file"}, {"folder.zip", "regular file"}, {"none.zip", ""}};
  for (const auto& c : cases) {
    TZipReader zip;
    std::string error;
    EXPECT_FALSE(zip.Open(dir / c.file, &error)) << c.file;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.file << ": " << error;
    EXPECT_TRUE(zip.Entries().empty());
  }
}

TEST(ZipLimits, DeclaredSizesAreCheckedBeforeReading) {
  // The directory claims sizes the data never had: the reader must refuse from the claim alone.
  struct Case {
    uint32_t compressed, size;
    const char* error;
  } cases[] = {
      {static_cast<uint32_t>(kMaxZipEntrySize + 1), static_cast<uint32_t>(kMaxZipEntrySize + 1), "too large"},
      {static_cast<uint32_t>(kZipRatioFloor / kMaxZipRatio), static_cast<uint32_t>(kZipRatioFloor + 1), "ratio"},
      // Within every cap, but more than the archive of about 100 bytes can hold.
      {60000, 60000, "more data than the archive holds"},
      {3, 60000, "more data than the archive holds"},
  };
  TTempDir dir;
  for (const auto& c : cases) {
    ASSERT_TRUE(MakeStoredZip(dir / "claim.zip", {{"a.bin", "abc", ""}}));
    std::string bytes = ReadFileText(dir / "claim.zip");
    const size_t central = bytes.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    // Offsets 20 and 24 of the central directory entry hold the compressed and uncompressed sizes.
    // Open accepts the claim, and Entries reports the claimed size.
    PutLe32(bytes, central + 20, c.compressed);
    PutLe32(bytes, central + 24, c.size);
    WriteFileText(dir / "claim.zip", bytes);
    TZipReader zip;
    std::string data, error;
    ASSERT_TRUE(zip.Open(dir / "claim.zip", &error)) << error;
    EXPECT_EQ(zip.Entries().at(0).Size, c.size);
    EXPECT_FALSE(zip.Read(zip.Entries()[0], "", data, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_TRUE(data.empty());
  }
}

TEST(ZipLimits, DirectoryClaimsAreCheckedBeforeTheDirectoryIsRead) {
  // The end-of-directory record announces more than the limits allow; the reader must refuse from the record
  // alone, with the limit as its reason, before the library reads (and allocates for) the directory.
  auto put = [](std::string& bytes, size_t at, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
  };
  enum class Claim { Entries, DirectorySize, Zip64Entries, NotARecord };
  struct Case {
    const char* what;
    Claim claim;
    std::string data, error;
  } cases[] = {
      {"2000 entries", Claim::Entries, "x", "too many entries"},
      {"a directory larger than the limit", Claim::DirectorySize, std::string(3 << 20, 'x'), "directory is too large"},
      {"1.4 million entries in the ZIP64 record", Claim::Zip64Entries, "x", "too many entries"},
      // Bytes that look like a record inside an entry, but name a second disk: neither the library nor the check
      // takes them for the directory.
      {"a record's signature in the data", Claim::NotARecord,
       std::string("PK\x05\x06\x01\x00\x00\x00\xff\xff\xff\xff\xff\xff\xff\xff\x00\x00\x00\x00\x00\x00", 22), ""},
  };
  TTempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir / "claims.zip";
    ASSERT_TRUE(MakeStoredZip(path, {{"a.bin", c.data, ""}})) << c.what;
    std::string bytes = ReadFileText(path);
    const size_t record = bytes.rfind("PK\x05\x06");
    ASSERT_NE(record, std::string::npos);
    switch (c.claim) {
      case Claim::Entries:
        // In the end-of-directory record, offsets 8 and 10 hold the entry counts on this disk and
        // in total, and offsets 12 and 16 hold the directory's size and offset.
        put(bytes, record + 8, 2000, 2);
        put(bytes, record + 10, 2000, 2);
        break;
      case Claim::DirectorySize:
        // Setting the size to the record's offset and the offset to 0 claims that the directory
        // spans everything before the record. The 3 MiB entry makes that exceed the directory cap.
        put(bytes, record + 12, record, 4);  // from the archive's start up to the record
        put(bytes, record + 16, 0, 4);
        break;
      case Claim::Zip64Entries: {
        // The ZIP64 record is 56 bytes and its locator 20. Setting the classic counts to 0xFFFF
        // sends readers to the ZIP64 counts of 1,400,000, while size and offset are copied from
        // the classic record.
        std::string record64(56, '\0'), locator(20, '\0');
        record64.replace(0, 4, "PK\x06\x06");
        put(record64, 4, 44, 8);  // size of the rest of the record
        put(record64, 24, 1400000, 8);
        put(record64, 32, 1400000, 8);
        put(record64, 40, Le32(bytes, record + 12), 8);
        put(record64, 48, Le32(bytes, record + 16), 8);
        locator.replace(0, 4, "PK\x06\x07");
        // Both are inserted at the old record's offset, so the locator points there, where the
        // ZIP64 record now begins.
        put(locator, 8, record, 8);
        put(locator, 16, 1, 4);  // disks
        put(bytes, record + 8, 0xFFFF, 2);
        put(bytes, record + 10, 0xFFFF, 2);
        bytes.insert(record, record64 + locator);
        break;
      }
      // The forged signature lies inside the entry data. rfind still finds the real record, which
      // comes after the directory.
      case Claim::NotARecord: break;
    }
    WriteFileText(path, bytes);
    // Each case is checked both from the file and from the same bytes in memory.
    for (const bool fromMemory : {false, true}) {
      TZipReader zip;
      std::string error, data;
      const bool opened = fromMemory ? zip.OpenBuffer(bytes, &error) : zip.Open(path, &error);
      if (c.error.empty()) {
        ASSERT_TRUE(opened) << c.what << ": " << error;
        ASSERT_TRUE(zip.Read(zip.Entries().at(0), "", data, &error)) << c.what << ": " << error;
        EXPECT_EQ(data, c.data);
      } else {
        EXPECT_FALSE(opened) << c.what;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
        EXPECT_TRUE(zip.Entries().empty());
      }
    }
  }
}

TEST(ZipLimits, EntryNamesOfAnyLength) {
  TTempDir dir;
  // Names up to the limit are read whole, also past the length the directory reader once assumed; longer ones
  // make the archive unusable with a reason.
  struct Case {
    size_t length;
    bool opens;
  } cases[] = {{255, true}, {256, true}, {1023, true}, {1024, false}, {4000, false}};
  for (const auto& c : cases) {
    // The name is padded with 'n' so that with ".bin" its length is exactly the case's length.
    const std::string name = std::string(c.length - 4, 'n') + ".bin";
    const std::string path = dir / ("long" + std::to_string(c.length) + ".zip");
    ASSERT_TRUE(MakeStoredZip(path, {{"short.txt", "first", ""}, {name, "payload", ""}, {"fwz.xml", "<FWZ/>", ""}}));
    TZipReader zip;
    std::string error, data;
    EXPECT_EQ(zip.Open(path, &error), c.opens) << c.length;
    if (!c.opens) {
      EXPECT_NE(error.find("name"), std::string::npos) << error;
      continue;
    }
    // The entries before and after the long name are still found, so directory parsing stays in
    // step past it.
    ASSERT_EQ(zip.Entries().size(), 3u);
    EXPECT_EQ(zip.Entries()[1].Name, name);
    ASSERT_TRUE(zip.Read(zip.Entries()[1], "", data, &error)) << error;
    EXPECT_EQ(data, "payload");
    ASSERT_TRUE(zip.Read(*zip.Find("FWZ.XML"), "", data, &error)) << error;
    EXPECT_EQ(data, "<FWZ/>");
  }
}

TEST_F(Packages, AnOverLongEntryNameCostsOnlyItsPackage) {
  Package("good.fwz", {{"fwz.xml", Description("0x7000", Fw("01", "010203", "img.bin")), ""},
                       {"img.bin", std::string(100, 'x'), ""}});
  // One entry with a 5000-character name, well past the 1024 limit: this package fails to open,
  // while the good one still sets version 1.2.3.
  ASSERT_TRUE(MakeStoredZip(dir / "evil.fwz", {{std::string(5000, 'A'), "x", ""}}));
  models.LoadFirmwarePackages(dir.path.string(), "KWV8");
  EXPECT_EQ(models.Find(0x7000)->Firmware.Version, 0x010203u);
}
