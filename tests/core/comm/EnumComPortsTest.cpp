// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/base/InputRules.h"
#include "core/comm/ModbusClient.h"
#include "core/platform/ComPorts.h"
#include "tests/core/comm/CommTestSupport.h"

namespace fs = std::filesystem;

namespace {

// Creates the parent folders first, so a file deep inside a fresh temporary tree can be written in
// one call; the stream truncates any file already there.
void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A tty class entry; device: a folder the "device" link points at, with a "driver" link when a driver is named.
void AddTty(const fs::path& root, const std::string& name, const std::string& dev, const std::string& driver,
            const char* type = nullptr) {
  // Mirrors the sysfs layout: class/tty/<name> holds a "dev" file with the major:minor number, an
  // optional "type" file, and a "device" link that is added only when a driver is named.
  fs::path entry = root / "class/tty" / name;
  fs::create_directories(entry);
  WriteText(entry / "dev", dev + "\n");
  if (type) WriteText(entry / "type", std::string(type) + "\n");
  // An empty driver leaves the entry without a "device" link, which is how the console tty0 below
  // is built.
  if (driver.empty()) return;
  fs::path device = root / "devices" / name;
  fs::create_directories(device);
  fs::create_directories(root / "drivers" / driver);
  // The device's "driver" link points at drivers/<driver>; the expected results show that the
  // enumeration takes that folder's name as the description when there is no udev model.
  fs::create_directory_symlink(root / "drivers" / driver, device / "driver");
  fs::create_directory_symlink(device, entry / "device");
}

}  // namespace

TEST(EnumComPorts, ListsRealLinesWithTheirDescriptions) {
  TTempDir dir;
  fs::path root = dir.Path();
  AddTty(root, "ttyUSB0", "188:0", "ftdi_sio");
  // The udev data file is named "c" plus the dev number. The expected "ttyUSB0=FT232 Serial (UART)
  // IC" shows that the model from the database wins over ID_VENDOR, and "ttyACM0=RS485_Adapter"
  // that ID_MODEL does the same.
  WriteText(root / "udev/c188:0", "S:serial/by-id/x\nE:ID_VENDOR=FTDI\nE:ID_MODEL_FROM_DATABASE=FT232 Serial (UART) IC\n");
  AddTty(root, "ttyACM0", "166:0", "cdc_acm");
  WriteText(root / "udev/c166:0", "E:ID_MODEL=RS485_Adapter\nE:ID_VENDOR=Vek\n");
  AddTty(root, "ttyS1", "4:65", "serial8250", "4");
  AddTty(root, "ttyS0", "4:64", "serial8250", "0");  // registered, but no UART behind it
  AddTty(root, "tty0", "4:0", "");                   // a console: no device link

  std::vector<std::string> list;
  ASSERT_TRUE(EnumComPorts(list, (root / "class/tty").string(), (root / "udev").string()));
  // Directory order is unspecified, so the list is sorted before it is compared. ttyS1 has no udev
  // file, so its driver name, serial8250, becomes its description.
  std::sort(list.begin(), list.end());
  EXPECT_EQ(list, (std::vector<std::string>{"ttyACM0=RS485_Adapter", "ttyS1=serial8250",
                                            "ttyUSB0=FT232 Serial (UART) IC"}));
}

TEST(EnumComPorts, NoTtyClassGivesFalse) {
  std::vector<std::string> list;
  // A missing tty class folder gives false and adds nothing to the list.
  EXPECT_FALSE(EnumComPorts(list, "/nonexistent/class/tty", "/nonexistent"));
  EXPECT_TRUE(list.empty());
}

// Linux 6.x: tty -> serial-base "port" -> serial-base "ctrl" -> the UART's device; the UART's driver describes it.
TEST(EnumComPorts, LooksAboveTheSerialCoresOwnDevices) {
  TTempDir dir;
  fs::path root = dir.Path();
  // The nested folders uart/ctrl/port make the walk upward from the port reach ctrl and then the
  // UART, as in the chain described above.
  const fs::path uart = root / "devices/00:00", ctrl = uart / "00:00:0", port = ctrl / "00:00:0.0";
  fs::create_directories(port);
  for (const char* d : {"bus/serial-base/drivers/port", "bus/serial-base/drivers/ctrl", "bus/pnp/drivers/serial"})
    fs::create_directories(root / d);
  fs::create_directory_symlink(root / "bus/serial-base/drivers/port", port / "driver");
  fs::create_directory_symlink(root / "bus/serial-base/drivers/ctrl", ctrl / "driver");
  fs::create_directory_symlink(root / "bus/pnp/drivers/serial", uart / "driver");
  const fs::path entry = root / "class/tty/ttyS0";
  WriteText(entry / "dev", "4:64\n");
  WriteText(entry / "type", "4\n");
  // The tty points at the lowest of the three devices. The expected "ttyS0=serial" is the pnp
  // driver of the UART; the two serial-base drivers in between are passed over.
  fs::create_directory_symlink(port, entry / "device");

  std::vector<std::string> list;
  ASSERT_TRUE(EnumComPorts(list, (root / "class/tty").string(), (root / "udev").string()));
  EXPECT_EQ(list, (std::vector<std::string>{"ttyS0=serial"}));
}

// The stable names of /dev/serial/by-id, with the port each stands for; listed after the ports, ports by number.
TEST(EnumComPorts, StableNamesAndNaturalOrder) {
  // Uses a folder named after the process id under the system temp folder, so parallel runs do not
  // meet. The remove_all first clears anything a previous run left behind.
  const fs::path root = fs::temp_directory_path() / ("vek-byid-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "by-id");
  // Relative targets like those in /dev/serial/by-id; the expected entries show that the last part
  // of the target is taken as the port a link stands for.
  fs::create_symlink("../../ttyUSB10", root / "by-id" / "usb-FTDI_FT232R_A50285BI-if00-port0");
  fs::create_symlink("../../ttyUSB2", root / "by-id" / "usb-Silicon_Labs_CP2102-if00-port0");
  // The list already holds port entries. EnumComPortLinks appends to it and keeps them, each link
  // entry being the link's full path, "=", and its port.
  std::vector<std::string> list = {"ttyUSB10=FT232R USB UART", "ttyS0=16550A", "ttyUSB2=CP2102"};
  ASSERT_TRUE(EnumComPortLinks(list, (root / "by-id").string()));
  // The expected order puts ports before links and compares port numbers as numbers, so ttyUSB2
  // comes before ttyUSB10.
  SortComPorts(list);
  const std::string byId = (root / "by-id").string() + "/";
  EXPECT_EQ(list, (std::vector<std::string>{"ttyS0=16550A", "ttyUSB2=CP2102", "ttyUSB10=FT232R USB UART",
                                            byId + "usb-FTDI_FT232R_A50285BI-if00-port0=ttyUSB10",
                                            byId + "usb-Silicon_Labs_CP2102-if00-port0=ttyUSB2"}));
  std::vector<std::string> none;
  // A missing by-id folder gives false and leaves the list empty.
  EXPECT_FALSE(EnumComPortLinks(none, (root / "missing").string()));
  EXPECT_TRUE(none.empty());
  fs::remove_all(root);
}
