// SPDX-License-Identifier: GPL-3.0-or-later
// The core services both front ends start from: the product data and the project file.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/Config.h"
#include "core/base/FmtException.h"
#include "core/devices/Devices.h"
#include "core/devices/Models.h"
#include "core/devices/ProductData.h"
#include "core/devices/ProjectFile.h"
#include "tests/TestUtil.h"
#include "tests/ZipFixture.h"

namespace fs = std::filesystem;

// Loads the resource library built into the binary directory, then checks that the product
// identity, a documents folder, the model catalogue and a style all came out of it. The streamed
// error text explains a failed load.
TEST(ProductData, ReadsTheProductsResourceLibrary) {
  const std::string library = std::string(VEK_BIN_DIR) + "/VekCfgR.so";
  TConfig config;
  TModels models;
  std::string style, error;
  // LoadProductData reports failure through its bool result and the error out-parameter, not by
  // throwing. It records the path it was given in config.ResourceLibraryPath.
  ASSERT_TRUE(LoadProductData(library, config, models, &style, &error)) << error;
  EXPECT_EQ(config.ResourceLibraryPath, library);
  EXPECT_EQ(config.PublisherName, "Vek");
  EXPECT_EQ(config.ClientName, "Vek configurator");
  EXPECT_EQ(config.RegistryKeyName, "VekCfg");
  EXPECT_FALSE(config.DocumentsDir.empty());
  // A non-null Find for 0x7000 shows the library's catalogue reached models.
  EXPECT_NE(models.Find(0x7000), nullptr);
  EXPECT_FALSE(style.empty());
}

// Covers two failure kinds: a file that exists but is not a loadable library, and a path with no
// file at all.
TEST(ProductData, AnUnreadableLibrarySaysWhyAndLeavesTheConfigurationAlone) {
  TTempDir dir;
  WriteFileText(dir / "VekCfgR.so", "not an ELF file");
  for (const std::string& library : {dir / "VekCfgR.so", dir / "missing.so"}) {
    TConfig config;
    TModels models;
    // style starts as "kept" so the test can see that a failed load leaves the caller's output
    // untouched. ClientName staying empty shows the same for the configuration.
    std::string style = "kept", error;
    EXPECT_FALSE(LoadProductData(library, config, models, &style, &error)) << library;
    EXPECT_FALSE(error.empty()) << library;
    EXPECT_EQ(config.ClientName, "");
    EXPECT_EQ(style, "kept");
  }
}

// Writes a firmware package under dir/fw whose entries carry the same password as
// config.PackagePassword. Each case sets a configured folder and a given folder, then checks
// whether model 0x7000 ends up with firmware 0x11.
TEST(ProductData, FirmwarePackagesOfTheConfiguredFolderOrAnother) {
  TTempDir dir;
  const std::string xml =
      "<?xml version=\"1.0\"?><FWZ><FWR_packet>020000</FWR_packet><HW ID=\"0x7000\"><FW ID=\"11\"><FW_VER>020000"
      "</FW_VER><NAME>t.mot</NAME></FW></HW></FWZ>";
  ASSERT_TRUE(MakeZip(dir / "fw/tarn.fwz", {{"fwz.xml", xml, "S3cret"}, {"t.mot", "image", "S3cret"}}));
  TConfig config;
  config.PackagePassword = "S3cret";
  struct Case {
    std::string configured, given;
    bool found;
  } cases[] = {{dir / "fw", "", true}, {dir / "none", dir / "fw", true}, {dir / "fw", dir / "none", false}};
  for (const auto& c : cases) {
    TModels models;
    // Each case builds a fresh catalogue, so firmware attached in an earlier case cannot make a
    // later one pass.
    models.LoadCatalogue("objCode;n;d\n7000;Tarn;T\n");
    config.FirmwareDir = c.configured;
    LoadFirmwarePackages(models, config, c.given);
    // The FW element written with ID 11 in fwz.xml is looked up here as 0x11.
    EXPECT_EQ(models.Find(0x7000)->FirmwareFor(0x11) != nullptr, c.found) << c.configured << " " << c.given;
  }
}

namespace {

// Each test gets a temporary directory and a device list bound to a catalogue holding only model
// 0x7000. devices is declared after models because it is built with a reference to it, and member
// order fixes construction order.
struct ProjectFileService : ::testing::Test {
  TTempDir dir;
  TModels models;
  TDevices devices{models};
  void SetUp() override { models.LoadCatalogue("objCode;n;d\n7000;Tarn;T\n"); }
};

// A minimal valid project: a Modbus RTU channel and one device of model 0x7000 at Modbus address
// 5.
const char* const kProject =
    "<?xml version=\"1.0\"?><devices><communication_channel><protocol>modbus-rtu</protocol>"
    "<com_port>/dev/ttyUSB0</com_port></communication_channel>"
    "<item><model>0x7000</model><modbus_addr>5</modbus_addr><name>Meter</name></item></devices>";

// Returns the FmtException message, or an empty string when the load succeeds. Any other exception
// type propagates and fails the test.
std::string LoadError(const std::string& path, TDevices& devices) {
  try {
    LoadProjectFile(path, devices);
  } catch (const FmtException& e) {
    return e.what();
  }
  return "";
}

}  // namespace

// Round trip through real files: load, save under a name without extension, then reload into a
// second list built on the same catalogue.
TEST_F(ProjectFileService, SavedProjectLoadsAgain) {
  WriteFileText(dir / "in.xml", kProject);
  LoadProjectFile(dir / "in.xml", devices);
  ASSERT_EQ(devices.Count(), 1);
  // Modified is set by hand so the test can observe SaveProjectFile clearing it.
  devices.Modified = true;
  // SaveProjectFile returns the path it actually wrote, with .xml added to a name that had none.
  EXPECT_EQ(SaveProjectFile(dir / "out", devices), dir / "out.xml");
  EXPECT_FALSE(devices.Modified);
  const std::string saved = ReadFileText(dir / "out.xml");
  // rfind with position 0 returns 0 only when the text starts with the prefix. Here that prefix is
  // the UTF-8 declaration followed by two-space indented elements.
  EXPECT_EQ(saved.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<devices>\n  <communication_channel>", 0), 0u)
      << saved;
  TDevices again(models);
  LoadProjectFile(dir / "out.xml", again);
  EXPECT_EQ(again.Count(), 1);
  EXPECT_TRUE(again.Loaded);
}

// Only the last path component decides. "a.b/site" still gets .xml despite the dotted folder, and
// any existing extension, even one other than .xml, is kept.
TEST_F(ProjectFileService, DefaultExtensionOnlyWhereTheNameHasNone) {
  struct Case {
    std::string given, written;
  } cases[] = {{"site", "site.xml"}, {"site.xml", "site.xml"}, {"site.project", "site.project"}, {"a.b/site", "a.b/site.xml"}};
  for (const auto& c : cases) EXPECT_EQ(ProjectFilePath(dir / c.given), dir / c.written) << c.given;
}

// Unreadable or malformed files give a message prefixed with the path. A well-formed file lacking
// a <devices> root gives the bare message instead.
TEST_F(ProjectFileService, FailuresCarryTheMessageTheUserSees) {
  WriteFileText(dir / "in.xml", kProject);
  LoadProjectFile(dir / "in.xml", devices);
  WriteFileText(dir / "cut.xml", "<devices><item>");
  WriteFileText(dir / "other.xml", "<project/>");
  EXPECT_EQ(LoadError(dir / "cut.xml", devices).rfind(dir / "cut.xml" + ": ", 0), 0u);
  EXPECT_EQ(LoadError(dir / "missing.xml", devices).rfind(dir / "missing.xml" + ": ", 0), 0u);
  EXPECT_EQ(LoadError(dir / "other.xml", devices), "<devices> node not found");
  // The single device from in.xml must survive all three rejected loads.
  EXPECT_EQ(devices.Count(), 1) << "a rejected file leaves the project as it was";

  // A save that fails throws and leaves what stood there.
  fs::create_directories(dir / "dir.xml");
  // The target is an existing directory named dir.xml. The save must throw and the directory must
  // still be there.
  EXPECT_THROW(SaveProjectFile(dir / "dir.xml", devices), FmtException);
  EXPECT_TRUE(fs::is_directory(dir / "dir.xml"));
  WriteFileText(dir / "ro/site.xml", "yesterday");
  // A folder path with a trailing separator is refused with an exception, and the file already in
  // that folder keeps its content.
  EXPECT_THROW(SaveProjectFile(dir / "ro/", devices), FmtException);
  EXPECT_EQ(ReadFileText(dir / "ro/site.xml"), "yesterday");
}
