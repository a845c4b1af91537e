// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <clocale>
#include <sstream>

#include "core/base/XmlUtil.h"
#include "core/devices/CreateDevice.h"
#include "core/devices/Devices.h"
#include "core/devices/Models.h"
#include "tests/core/devices/EveryClass.h"

namespace {

// This fixture works on parsed XML documents rather than files. The catalogue text has a header
// line, then one semicolon-separated line per model with its code in hex, so 7000 is found as
// 0x7000.
struct ProjectFile : ::testing::Test {
  TModels models;
  TDevices devices{models};
  void SetUp() override { models.LoadCatalogue("objCode;n;d\n7000;Tarn;T\n7029;R1;R\n7118;GW;G\n"); }

  // An ASSERT inside a void helper returns only from the helper, so a parse failure is reported
  // but the calling test keeps running.
  void Load(const std::string& xml) {
    pugi::xml_document doc;
    ASSERT_TRUE(LoadXmlBuffer(xml, doc));
    devices.LoadFromXml(doc);
  }
  // Catches any std::exception, which is how LoadFromXml reports rejected content. An empty result
  // means the load succeeded.
  std::string LoadError(const std::string& xml) {
    try {
      Load(xml);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  // Serialises with two-space indent and no declaration, so tests can compare element text
  // directly.
  std::string Save() {
    pugi::xml_document doc;
    devices.SaveToXml(doc);
    std::ostringstream out;
    doc.save(out, "  ", pugi::format_indent | pugi::format_no_declaration);
    return out.str();
  }
};

// Wraps a channel body in a project that has no items.
std::string Channel(const std::string& inner) {
  return "<devices><communication_channel>" + inner + "</communication_channel></devices>";
}

// Wraps one item in a project whose channel is M-Bus, so item tests run under the M-Bus address
// rules.
std::string Item(const std::string& inner) {
  return "<devices><communication_channel><protocol>m-bus</protocol></communication_channel><item>" + inner +
         "</item></devices>";
}

}  // namespace

// Each case must throw exactly its listed message and leave the device loaded first in place.
// Protocol names are matched case-sensitively, so "Modbus-RTU" is refused. A Modbus address must
// be present and lie between 1 and 255. Negative M-Bus addresses and those above 250 are refused,
// as are secondary addresses that are non-hex or all F. Model 0x7118 is in the catalogue yet
// refused as unsupported.
TEST_F(ProjectFile, RejectionsLeaveTheProjectAsItWas) {
  Load("<devices><item><model>0x7000</model><modbus_addr>3</modbus_addr></item></devices>");
  ASSERT_EQ(devices.Count(), 1);
  struct Case {
    std::string xml, message;
  } cases[] = {
      {"<project/>", "<devices> node not found"},
      {"<devices><communication_channel><protocol>bacnet</protocol></communication_channel></devices>",
       "Invalid protocol"},
      {"<devices><communication_channel><protocol>Modbus-RTU</protocol></communication_channel></devices>",
       "Invalid protocol"},
      {Item("<model>0x1234</model><modbus_addr>1</modbus_addr>"), "Undefined device model (0x1234)"},
      {Item("<model>abc</model><modbus_addr>1</modbus_addr>"), "Undefined device model (abc)"},
      {Item("<model>0x7000</model>"), "Invalid Modbus address ()"},
      {Item("<model>0x7000</model><modbus_addr>0</modbus_addr>"), "Invalid Modbus address (0)"},
      {Item("<model>0x7000</model><modbus_addr>256</modbus_addr>"), "Invalid Modbus address (256)"},
      {Item("<model>0x7000</model><modbus_addr>x</modbus_addr>"), "Invalid Modbus address (x)"},
      {Item("<model>0x7000</model><modbus_addr>1</modbus_addr><mbus_addr>251</mbus_addr>"),
       "Invalid M-Bus address (251)"},
      {Item("<model>0x7000</model><modbus_addr>1</modbus_addr><mbus_addr>300</mbus_addr>"),
       "Invalid M-Bus address (300)"},
      {Item("<model>0x7000</model><modbus_addr>1</modbus_addr><mbus_addr>-1</mbus_addr>"),
       "Invalid M-Bus address (-1)"},
      {Item("<model>0x7000</model><modbus_addr>1</modbus_addr><mbus_secaddr>FFFFFFFF</mbus_secaddr>"),
       "Invalid M-Bus secondary address (FFFFFFFF)"},
      {Item("<model>0x7000</model><modbus_addr>1</modbus_addr><mbus_secaddr>12G4</mbus_secaddr>"),
       "Invalid M-Bus secondary address (12G4)"},
      {Item("<model>0x7118</model><modbus_addr>1</modbus_addr>"), "Unsupported device model (0x7118)"},
  };
  // Keeping Count at 1 after each case shows a rejected project never leaves a partly replaced
  // list.
  for (const auto& c : cases) {
    EXPECT_EQ(LoadError(c.xml), c.message) << c.xml;
    EXPECT_EQ(devices.Count(), 1) << c.xml;
  }
}

// 28672 is 0x7000 written in decimal, so the model field accepts decimal as well as 0x-prefixed
// hex. 255 and 250 are the highest accepted Modbus and M-Bus addresses.
TEST_F(ProjectFile, AcceptsBoundaryValuesAndDecimalModel) {
  Load(Item("<model>28672</model><modbus_addr>255</modbus_addr><mbus_addr>250</mbus_addr><name>A</name>"));
  ASSERT_EQ(devices.Count(), 1);
  EXPECT_EQ(devices.Item(0)->Model->ObjectCode, 0x7000);
  EXPECT_EQ(devices.Item(0)->MBusAddress, 250);
  // For Modbus address 255 the bit set is 254, so bits are counted from unit 1.
  EXPECT_TRUE(devices.UsedUnitIds.test(254));
  EXPECT_EQ(devices.Channel.Kind, ckMBus);
  // The M-Bus channel built by Item gives no baudrate, and the loaded channel ends up at 2400.
  EXPECT_EQ(devices.Channel.BaudRate, 2400);
  EXPECT_TRUE(devices.Loaded);
  EXPECT_FALSE(devices.Modified);
}

// The expected text fixes the layout. Channel fields come first. Each item then holds its model in
// 0x hex, its address and the default name "Device #" plus the address. An empty element follows
// for each saved variable of the model, even with no value read.
TEST_F(ProjectFile, SaveWritesChannelAndItemsInOrder) {
  devices.Channel.Kind = ckModbusRtu;
  devices.Channel.ComPort = "/dev/ttyUSB0";
  devices.Channel.BaudRate = 19200;
  devices.Channel.Parity = 2;
  devices.Channel.Timeout = 500;
  devices.AddDevice(CreateDevice("", models.Find(0x7000), 5, 0, 0, 0), true);
  EXPECT_TRUE(devices.Modified);
  EXPECT_EQ(Save(),
            "<devices>\n"
            "  <communication_channel>\n"
            "    <protocol>modbus-rtu</protocol>\n"
            "    <com_port>/dev/ttyUSB0</com_port>\n"
            "    <baudrate>19200</baudrate>\n"
            "    <parity>2</parity>\n"
            "    <timeout>500</timeout>\n"
            "  </communication_channel>\n"
            "  <item>\n"
            "    <model>0x7000</model>\n"
            "    <modbus_addr>5</modbus_addr>\n"
            "    <name>Device #5</name>\n"
            "    <Ext_input_Cfg></Ext_input_Cfg>\n"
            "    <Connection></Connection>\n"
            "    <MD_calc_settings></MD_calc_settings>\n"
            "    <KTA></KTA>\n"
            "    <KTV></KTV>\n"
            "    <Run_hours_Thrsh></Run_hours_Thrsh>\n"
            "  </item>\n"
            "</devices>\n");
  // SaveToXml itself clears Modified, not only the file-level save.
  EXPECT_FALSE(devices.Modified);
}

TEST_F(ProjectFile, MBusRoundTrip) {
  devices.Channel.Kind = ckMBus;
  devices.Channel.ComPort = "/dev/ttyUSB1";
  devices.Channel.BaudRate = 2400;
  devices.Channel.SecondaryAddressing = true;
  // A double meter's part goes with its addresses.
  models.LoadCatalogue("objCode;n;d\n7000;Tarn;T\n7114;NxD;double\n");
  // "Left" uses the double model with a secondary address and part 1; "Right" uses model 0x7000.
  devices.AddDevice(CreateDevice("Left", models.Find(0x7114), 253, 253, 0x12345678, 1), true);
  devices.AddDevice(CreateDevice("Right", models.Find(0x7000), 10, 10, 0, 2), true);
  std::string xml = Save();
  // The secondary address is written as eight hex digits without a 0x prefix.
  EXPECT_NE(xml.find("<mbus_secaddr>12345678</mbus_secaddr>"), std::string::npos);
  EXPECT_NE(xml.find("<mbus_addr>10</mbus_addr>"), std::string::npos);
  // Loading replaces the list, so the values checked below come only from the saved text.
  Load(xml);
  ASSERT_EQ(devices.Count(), 2);
  EXPECT_EQ(devices.Item(0)->MBusSecondaryAddress, 0x12345678u);
  EXPECT_EQ(devices.Item(0)->Part, 1);
  EXPECT_EQ(devices.Item(1)->Name, "Right");
  EXPECT_TRUE(devices.Channel.SecondaryAddressing);
  EXPECT_EQ(devices.Channel.ComPort, "/dev/ttyUSB1");
}

// Each serial protocol carried over TCP is saved under its name with "-tcp" appended, together
// with host and port. The channel is reset between save and load, so every value checked came from
// the XML.
TEST_F(ProjectFile, LinesThroughATransparentGatewayRoundTrip) {
  struct TCase {
    TChannelKind Kind;
    const char* Protocol;
    int32_t Baud;
  };
  for (const TCase& c : {TCase{ckModbusRtu, "modbus-rtu-tcp", 9600}, TCase{ckMBus, "m-bus-tcp", 2400}}) {
    // Clearing before each case keeps the one-device count meaningful per case.
    devices.ClearDevices(true);
    devices.Channel = {};
    devices.Channel.Kind = c.Kind;
    devices.Channel.OverTcp = true;
    devices.Channel.Host = "10.1.2.3";
    devices.Channel.Port = 4001;
    devices.Channel.BaudRate = c.Baud;
    devices.Channel.Parity = 2;
    devices.Channel.Timeout = 700;
    devices.AddDevice(CreateDevice("", models.Find(0x7000), 5, 5, 0, 0), true);
    const std::string xml = Save();
    EXPECT_NE(xml.find(std::string("<protocol>") + c.Protocol + "</protocol>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<ip_address>10.1.2.3</ip_address>"), std::string::npos) << xml;
    devices.Channel = {};
    Load(xml);
    EXPECT_EQ(devices.Channel.Kind, c.Kind) << c.Protocol;
    EXPECT_TRUE(devices.Channel.OverTcp) << c.Protocol;
    EXPECT_EQ(devices.Channel.Host, "10.1.2.3");
    EXPECT_EQ(devices.Channel.Port, 4001);
    EXPECT_EQ(devices.Channel.BaudRate, c.Baud);
    // Only Modbus RTU is required to keep its timeout through the round trip.
    if (c.Kind == ckModbusRtu) {
      EXPECT_EQ(devices.Channel.Timeout, 700);
    }
    ASSERT_EQ(devices.Count(), 1);
  }
  // The serial protocols stay what they were.
  Load("<devices><communication_channel><protocol>modbus-rtu</protocol></communication_channel></devices>");
  // A plain serial protocol name loads with OverTcp false, even right after a TCP case.
  EXPECT_FALSE(devices.Channel.OverTcp);
}

// SetFromSearch builds devices from search entries. A double-model entry yields two devices with
// consecutive unit IDs and parts 1 and 2. The gateway and the conflicting entry yield none.
TEST_F(ProjectFile, SetFromSearchBuildsDevicesPerEntry) {
  models.LoadCatalogue("objCode;n;d\n7000;Tarn;T\n7114;NxD;double\n7118;GW;G\n");
  TFieldStructure found;
  found.Channel.Kind = ckMBus;
  found.Channel.ComPort = "/dev/ttyUSB3";
  found.Count = 4;
  found.Entries[0] = TFieldDevice{fkModern, 0, 10, 0, 0x7114, 0x11112222, "NxD-1", models.Find(0x7114)};
  found.Entries[1] = TFieldDevice{fkModern, 0, 20, 0, 0x7000, 0, "Tarn-9", models.Find(0x7000)};
  found.Entries[2] = TFieldDevice{fkModern, 0, 30, 0, 0x7118, 0, "GW", models.Find(0x7118)};
  found.Entries[3] = TFieldDevice{fkConflict, 0, 40, 0, 0, 0, "-", nullptr};
  found.Entries[3].Status = ssConflict;
  // A version read (state 2) comes along for the report; one that could not be read does not.
  found.Entries[1].Flags = 2;
  found.Entries[1].FwVersion = 0x010203;
  found.Entries[0].Flags = 3;
  found.Entries[0].FwVersion = 0x010203;
  devices.SetFromSearch(found, true);
  ASSERT_EQ(devices.Count(), 3);  // the double meter twice, the gateway (class 0) and the conflict not at all
  EXPECT_EQ(devices.Item(0)->UnitId, 10);
  EXPECT_EQ(devices.Item(1)->UnitId, 11);
  EXPECT_EQ(devices.Item(0)->Part, 1u);
  EXPECT_EQ(devices.Item(1)->Part, 2u);
  // The second part of the double meter takes the first part's M-Bus address (10) and gets the
  // entry's identification number as IdCode.
  EXPECT_EQ(devices.Item(1)->MBusAddress, 10);
  EXPECT_EQ(devices.Item(1)->IdCode, 0x11112222u);
  // DisplayModel shows the name found in the search, "Tarn-9", rather than the catalogue name.
  EXPECT_EQ(devices.Item(2)->DisplayModel(), "Tarn-9");
  EXPECT_EQ(devices.Item(2)->FwVersion, 0x010203u);
  EXPECT_EQ(devices.Item(0)->FwVersion, 0u);
  // Counting bits from unit 1, bit 39 is address 40. The conflicting entry reserves its address
  // even though it is not added.
  EXPECT_TRUE(devices.UsedUnitIds.test(39));
  EXPECT_TRUE(devices.Modified);
  // A list built from a search is Modified but not Loaded, and it takes over the searched channel.
  EXPECT_FALSE(devices.Loaded);
  EXPECT_EQ(devices.Channel.ComPort, "/dev/ttyUSB3");

  // A second search uses secondary addressing with primary address 0 and replaces the list. The
  // double meter's parts get unit IDs 253 and 254, and both use M-Bus address 253.
  found.Channel.SecondaryAddressing = true;
  found.Count = 1;
  found.Entries[0].Address = 0;
  found.Entries[0].IdentificationNo = 0x12345678;
  devices.SetFromSearch(found, true);
  ASSERT_EQ(devices.Count(), 2);
  EXPECT_EQ(devices.Item(0)->UnitId, 253);
  EXPECT_EQ(devices.Item(1)->UnitId, 254);
  EXPECT_EQ(devices.Item(1)->MBusAddress, 253);
  EXPECT_EQ(devices.Item(1)->MBusSecondaryAddress, 0x12345678u);
  // AddressText(true) appends the part to the secondary address: 0x12345678, part 2, gives
  // "12345678-2".
  EXPECT_EQ(devices.Item(1)->AddressText(true), "12345678-2");
}

// The second argument of FindByName makes the match case-sensitive, so "pump" finds "Pump" only
// when it is false.
TEST_F(ProjectFile, NamesAndPollModes) {
  devices.AddDevice(CreateDevice("Pump", models.Find(0x7000), 1, 0, 0, 0), true);
  devices.AddDevice(CreateDevice("Boiler", models.Find(0x7000), 2, 0, 0, 0), true);
  EXPECT_EQ(devices.FindByName("pump", false), devices.Item(0));
  EXPECT_EQ(devices.FindByName("pump", true), nullptr);
  // With nullptr the mode is applied without naming a device, and device 1 is checked to have it.
  // A call naming device 1 gives it 0xFFFF, after which device 0 reads 0.
  devices.SetPollMode(nullptr, 0x0100);
  EXPECT_EQ(devices.Item(1)->PollMode, 0x0100);
  devices.SetPollMode(devices.Item(1), 0xFFFF);
  EXPECT_EQ(devices.Item(0)->PollMode, 0);
  EXPECT_EQ(devices.Item(1)->PollMode, 0xFFFF);
}

// Numbers must be saved with a point and two decimals even when LC_NUMERIC uses a comma. The
// previous locale is restored before the assertion, so a failure cannot leave it changed.
TEST_F(ProjectFile, SavedValuesUseAPointUnderACommaLocale) {
  devices.AddDevice(CreateDevice("", models.Find(0x7000), 5, 0, 0, 0), true);
  devices.Item(0)->FindVariable("Run hours Thrsh")->SetValue(12.5);
  // The name is copied into a std::string because the buffer setlocale returns may be overwritten
  // by the next call.
  const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  if (!std::setlocale(LC_NUMERIC, "it_IT.UTF-8")) GTEST_SKIP() << "it_IT.UTF-8 is not installed (scripts/setup-deps)";
  const std::string xml = Save();
  std::setlocale(LC_NUMERIC, previous.c_str());
  EXPECT_NE(xml.find("<Run_hours_Thrsh>12.50</Run_hours_Thrsh>"), std::string::npos) << xml;
}

// A project opened and saved again without reading its devices keeps the configuration it recorded; a value
// read from the device since wins, and elements that are no saved variable of the model stay ignored.
TEST_F(ProjectFile, SavedVariablesOfADeviceNotReadSinceAreKept) {
  Load(Item("<model>0x7000</model><modbus_addr>5</modbus_addr><mbus_addr>3</mbus_addr><name>A</name>"
            "<Run_hours_Thrsh>12.50</Run_hours_Thrsh><Not_a_variable>1</Not_a_variable>"));
  const std::string saved = Save();
  EXPECT_NE(saved.find("<Run_hours_Thrsh>12.50</Run_hours_Thrsh>"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("Not_a_variable"), std::string::npos) << saved;
  // A value set on the variable replaces the one kept from the file and is saved with two
  // decimals.
  devices.Item(0)->FindVariable("Run hours Thrsh")->SetValue(20.0);
  const std::string again = Save();
  EXPECT_NE(again.find("<Run_hours_Thrsh>20.00</Run_hours_Thrsh>"), std::string::npos) << again;
}

// 255 is what a missing M-Bus address means, and no address the loader takes: saving such a device leaves the
// address out, so that the file loads again (found by fuzz_project_xml).
TEST_F(ProjectFile, MBusDeviceWithoutAddressSavesAFileThatLoadsAgain) {
  Load("<devices><communication_channel><protocol>m-bus</protocol><secondary_addressing>0</secondary_addressing>"
       "</communication_channel><item><model>0x7000</model><modbus_addr>7</modbus_addr><name>Double</name>"
       "</item></devices>");
  // On an M-Bus channel, an item with no mbus_addr loads as 255.
  ASSERT_EQ(devices.Item(0)->MBusAddress, 255);
  const std::string saved = Save();
  EXPECT_EQ(saved.find("mbus_addr"), std::string::npos) << saved;
  EXPECT_EQ(LoadError(saved), "");
  ASSERT_EQ(devices.Count(), 1);
  EXPECT_EQ(devices.Item(0)->MBusAddress, 255);
  // A second save gives identical text, so the load and save cycle is stable.
  EXPECT_EQ(Save(), saved);
}

// Off M-Bus the address is always 0, even when the file gives one. The default name uses the M-Bus
// address on M-Bus and the Modbus address elsewhere. AddressText pads to three digits, so address
// 7 on M-Bus gives "Device #7" and "007".
TEST_F(ProjectFile, MissingMBusAddressMeans255OnlyOnMBusChannels) {
  struct Case {
    std::string protocol, item;
    int mbus;
    std::string name, address;
  } cases[] = {
      {"modbus-rtu", "", 0, "Device #5", "005"},
      {"modbus-tcp", "", 0, "Device #5", "005"},
      {"modbus-rtu", "<mbus_addr>7</mbus_addr>", 0, "Device #5", "005"},  // no M-Bus addresses off M-Bus
      {"m-bus", "", 255, "Device #255", "255"},
      {"m-bus", "<mbus_addr>7</mbus_addr>", 7, "Device #7", "007"},
  };
  for (const auto& c : cases) {
    Load("<devices><communication_channel><protocol>" + c.protocol +
         "</protocol></communication_channel><item><model>0x7000</model><modbus_addr>5</modbus_addr>" + c.item +
         "</item></devices>");
    ASSERT_EQ(devices.Count(), 1);
    EXPECT_EQ(devices.Item(0)->MBusAddress, c.mbus) << c.protocol << c.item;
    EXPECT_EQ(devices.Item(0)->Name, c.name) << c.protocol << c.item;
    EXPECT_EQ(devices.Item(0)->AddressText(true), c.address) << c.protocol << c.item;
  }
  // The channel decides also when it comes after the items.
  Load("<devices><item><model>0x7000</model><modbus_addr>5</modbus_addr></item><communication_channel>"
       "<protocol>modbus-tcp</protocol></communication_channel></devices>");
  // The items are read before the channel, yet modbus-tcp still yields M-Bus address 0.
  EXPECT_EQ(devices.Item(0)->MBusAddress, 0);
}

// kEveryClass supplies one model per device class. Only dcVelaNxStandard keeps <part>2</part>;
// every other class loads it as 0 and saves no <part>.
TEST_F(ProjectFile, OnlyClassesWithDoubleModelsTakeAPart) {
  models.LoadCatalogue(EveryClassCatalogue());
  for (const auto& m : kEveryClass) {
    Load(Item("<model>" + Format("0x%04X", m.Code) + "</model><modbus_addr>9</modbus_addr><part>2</part>"));
    ASSERT_EQ(devices.Count(), 1);
    const bool takesPart = m.Class == dcVelaNxStandard;
    EXPECT_EQ(devices.Item(0)->Part, takesPart ? 2u : 0u) << "class " << m.Class;
    EXPECT_EQ(Save().find("<part>") != std::string::npos, takesPart) << "class " << m.Class;
  }
}

// For every class, primary M-Bus address 12 and secondary address 0x12345678 survive a save and
// reload. AddressText() without an argument shows the secondary address as eight hex digits.
TEST_F(ProjectFile, EveryFamilyKeepsItsMBusAddresses) {
  models.LoadCatalogue(EveryClassCatalogue());
  for (const auto& m : kEveryClass) {
    Load(Item("<model>" + Format("0x%04X", m.Code) + "</model><modbus_addr>9</modbus_addr><mbus_addr>12</mbus_addr>"));
    ASSERT_EQ(devices.Count(), 1);
    EXPECT_EQ(devices.Item(0)->MBusAddress, 12) << "class " << m.Class;
    EXPECT_EQ(devices.Item(0)->Name, "Device #12") << "class " << m.Class;
    Load(Save());  // and the saved project reaches it again
    EXPECT_EQ(devices.Item(0)->MBusAddress, 12) << "class " << m.Class;

    Load(Item("<model>" + Format("0x%04X", m.Code) + "</model><modbus_addr>253</modbus_addr>"
              "<mbus_secaddr>12345678</mbus_secaddr>"));
    EXPECT_EQ(devices.Item(0)->MBusSecondaryAddress, 0x12345678u) << "class " << m.Class;
    Load(Save());
    EXPECT_EQ(devices.Item(0)->MBusSecondaryAddress, 0x12345678u) << "class " << m.Class;
    EXPECT_EQ(devices.Item(0)->AddressText(), "12345678") << "class " << m.Class;
  }
}

// A legacy meter found by secondary address with primary address 0 gets M-Bus address 253. Its
// default name is the identification number in hex, so 0x55500012 gives "Device #55500012".
TEST_F(ProjectFile, LegacyMeterFoundBySecondaryAddressKeepsItsNumber) {
  TFieldStructure found;
  found.Channel.Kind = ckMBus;
  found.Channel.SecondaryAddressing = true;
  found.Count = 1;
  found.Entries[0] = TFieldDevice{fkLegacy, 0, 0, 0, 0x7029, 0, "R1", models.Find(0x7029)};
  found.Entries[0].IdentificationNo = 0x55500012;
  devices.SetFromSearch(found, true);
  ASSERT_EQ(devices.Count(), 1);
  EXPECT_EQ(devices.Item(0)->MBusAddress, 253);
  EXPECT_EQ(devices.Item(0)->MBusSecondaryAddress, 0x55500012u);
  EXPECT_EQ(devices.Item(0)->Name, "Device #55500012");
  EXPECT_NE(Save().find("<mbus_secaddr>55500012</mbus_secaddr>"), std::string::npos);
}

// Numbers too large for 32 bits are refused with their original text kept in the message. Baud
// rates come from a fixed set: 12345 and 0 are refused, 300 and 115200 accepted. Parity 3 is
// refused, and 0 and 2 accepted. Timeout 9 and 5001 are refused, 5000 accepted. Port 0 and 65536
// are refused, 65535 accepted. read_timeout -5 and 20001 are refused, 10 accepted.
TEST_F(ProjectFile, ChannelValuesTheProgramCannotUseAreRefused) {
  Load("<devices><item><model>0x7000</model><modbus_addr>3</modbus_addr></item></devices>");
  struct Case {
    std::string channel, message;
  } cases[] = {
      {"<protocol>modbus-rtu</protocol><baudrate>18446744073709551615</baudrate>",
       "Invalid baudrate (18446744073709551615)"},
      {"<protocol>modbus-rtu</protocol><baudrate>4294967295</baudrate>", "Invalid baudrate (4294967295)"},
      {"<protocol>modbus-rtu</protocol><baudrate>12345</baudrate>", "Invalid baudrate (12345)"},
      {"<protocol>m-bus</protocol><baudrate>0</baudrate>", "Invalid baudrate (0)"},
      {"<protocol>modbus-rtu</protocol><parity>-2147483648</parity>", "Invalid parity (-2147483648)"},
      {"<protocol>m-bus</protocol><parity>3</parity>", "Invalid parity (3)"},
      {"<protocol>modbus-rtu</protocol><timeout>-1</timeout>", "Invalid timeout (-1)"},
      {"<protocol>modbus-rtu</protocol><timeout>9</timeout>", "Invalid timeout (9)"},
      {"<protocol>modbus-rtu</protocol><timeout>5001</timeout>", "Invalid timeout (5001)"},
      {"<protocol>modbus-tcp</protocol><port>4294967295</port>", "Invalid port (4294967295)"},
      {"<protocol>modbus-tcp</protocol><port>0</port>", "Invalid port (0)"},
      {"<protocol>modbus-tcp</protocol><port>65536</port>", "Invalid port (65536)"},
      {"<protocol>modbus-tcp</protocol><read_timeout>20001</read_timeout>", "Invalid read_timeout (20001)"},
      {"<protocol>modbus-tcp</protocol><read_timeout>-5</read_timeout>", "Invalid read_timeout (-5)"},
  };
  // Every refused channel leaves the single device loaded before in place.
  for (const auto& c : cases) {
    EXPECT_EQ(LoadError(Channel(c.channel)), c.message) << c.channel;
    EXPECT_EQ(devices.Count(), 1) << c.channel;
  }
  // The bounds themselves are usable.
  Load(Channel("<protocol>modbus-rtu</protocol><baudrate>115200</baudrate><parity>0</parity><timeout>5000</timeout>"));
  EXPECT_EQ(devices.Channel.BaudRate, 115200);
  EXPECT_EQ(devices.Channel.Timeout, 5000);
  Load(Channel("<protocol>m-bus</protocol><baudrate>300</baudrate><parity>2</parity>"));
  EXPECT_EQ(devices.Channel.BaudRate, 300);
  Load(Channel("<protocol>modbus-tcp</protocol><port>65535</port><read_timeout>10</read_timeout>"));
  EXPECT_EQ(devices.Channel.Port, 65535);
  EXPECT_EQ(devices.Channel.ReadTimeout, 10);
}

// name, com_port and ip_address must be valid UTF-8, and the message names the element that
// failed. Each refusal keeps the earlier device.
TEST_F(ProjectFile, TextsThatAreNotUtf8AreRefused) {
  Load("<devices><item><model>0x7000</model><modbus_addr>3</modbus_addr></item></devices>");
  struct Case {
    std::string xml, message;
  } cases[] = {
      {Item("<model>0x7000</model><modbus_addr>1</modbus_addr><name>Pump \xC3</name>"),
       "Invalid name (not UTF-8 text)"},
      {Item("<model>0x7000</model><modbus_addr>1</modbus_addr><name>\xED\xA0\x80</name>"),  // a surrogate
       "Invalid name (not UTF-8 text)"},
      {Item("<model>0x7000</model><modbus_addr>1</modbus_addr><name>\xC0\xAF</name>"),  // overlong "/"
       "Invalid name (not UTF-8 text)"},
      {Channel("<protocol>m-bus</protocol><com_port>/dev/tty\xFF</com_port>"), "Invalid com_port (not UTF-8 text)"},
      {Channel("<protocol>modbus-tcp</protocol><ip_address>gw\x80</ip_address>"),
       "Invalid ip_address (not UTF-8 text)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LoadError("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + c.xml), c.message);
    EXPECT_EQ(devices.Count(), 1);
  }
  // A name made of valid multibyte sequences is kept byte for byte.
  Load(Item("<model>0x7000</model><modbus_addr>1</modbus_addr><name>Pompa \xC3\xA8 \xE2\x82\xAC \xF0\x9F\x94\x8C</name>"));
  EXPECT_EQ(devices.Item(0)->Name, "Pompa \xC3\xA8 \xE2\x82\xAC \xF0\x9F\x94\x8C");
}

// The loop runs kMaxProjectDevices + 1 times (i from 0 up to and including the cap), one item past
// the limit. The message states the cap.
TEST_F(ProjectFile, NumberOfDevicesIsCapped) {
  std::string many = "<devices><communication_channel><protocol>modbus-tcp</protocol></communication_channel>";
  for (size_t i = 0; i <= kMaxProjectDevices; ++i) many += "<item><model>0x7000</model><modbus_addr>1</modbus_addr></item>";
  many += "</devices>";
  Load("<devices><item><model>0x7000</model><modbus_addr>3</modbus_addr></item></devices>");
  EXPECT_EQ(LoadError(many), Format("Too many devices in the project (more than %d)", static_cast<int>(kMaxProjectDevices)));
  EXPECT_EQ(devices.Count(), 1);
  // The cap itself loads.
  const size_t last = many.rfind("<item>");
  Load(many.substr(0, last) + "</devices>");
  EXPECT_EQ(devices.Count(), static_cast<int>(kMaxProjectDevices));
}
