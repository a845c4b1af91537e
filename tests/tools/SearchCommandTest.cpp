// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's search arguments and result table, without running a search.
#include <gtest/gtest.h>

#include <sstream>

#include "core/comm/CommLog.h"
#include "core/comm/ModbusClientParams.h"
#include "core/devices/Models.h"
#include "tools/SearchCommand.h"

namespace {

// Splits on runs of whitespace, so empty text gives no words at all; the "" case of RefusalsSayWhy
// depends on this to reach "no channel given". Quotes are not honoured, so a word can never
// contain a space.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

}  // namespace

// Each row gives the arguments and the channel kind, baud rate, parity, time-out and the first and
// last scanned address that should result. "ALL" and "all" both give -1 for the rate and parity.
// --from alone gives a one-address range (20 to 20). --all-addresses spans 1 to 255 for Modbus and
// 1 to 250 for M-Bus. BACnet defaults to the single address 127.
TEST(SearchArguments, DefaultsAreThoseOfTheSearchPage) {
  struct Case {
    std::string args;
    int kind, baud, parity, timeout, from, to;
  } cases[] = {
      {"--rtu ttyUSB0", ckModbusRtu, 19200, 2, 500, 1, 15},
      {"--rtu ttyUSB0 --baud ALL --parity all --timeout 80", ckModbusRtu, -1, -1, 80, 1, 15},
      {"--mbus ttyUSB0 --parity none --from 20", ckMBus, 2400, 2, 500, 20, 20},
      {"--bacnet ttyUSB0", ckBacnet, 9600, 0, 500, 127, 127},
      {"--tcp 10.0.0.9 --all-addresses", ckModbusTcp, 19200, 2, 500, 1, 255},
      {"--mbus ttyUSB0 --all-addresses", ckMBus, 2400, 2, 500, 1, 250},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto options = ParseSearchArguments(Split(c.args), &error);
    // ASSERT rather than EXPECT, because the lines below read through options, which is empty on a
    // refusal; the parser's reason is printed with the arguments.
    ASSERT_TRUE(options) << c.args << ": " << error;
    const TModbusClientParams& ch = options->Params.Channel;
    EXPECT_EQ(ch.Kind, c.kind) << c.args;
    EXPECT_EQ(ch.BaudRate, c.baud) << c.args;
    EXPECT_EQ(ch.Parity, c.parity) << c.args;
    EXPECT_EQ(ch.Timeout, c.timeout) << c.args;
    // Checked before front() and back(), since both are undefined on an empty vector.
    ASSERT_FALSE(options->Params.Addresses.empty()) << c.args;
    EXPECT_EQ(options->Params.Addresses.front(), c.from) << c.args;
    EXPECT_EQ(options->Params.Addresses.back(), c.to) << c.args;
  }
}

// Port 0 in a row marks a plain serial line. For those, OverTcp must be false. For gateway rows
// the port is the number after the colon of host:port.
TEST(SearchArguments, SerialLinesThroughATransparentGateway) {
  struct Case {
    std::string args;
    int kind, baud, parity, port;
    bool rs485;
  } cases[] = {
      {"--rtu-tcp 10.0.0.9:4001", ckModbusRtu, 19200, 2, 4001, false},
      {"--rtu-tcp gw:4001 --baud 9600 --parity none", ckModbusRtu, 9600, 0, 4001, false},
      {"--mbus-tcp 10.0.0.9:10001", ckMBus, 2400, 2, 10001, false},
      {"--rtu ttyUSB0 --rs485", ckModbusRtu, 19200, 2, 0, true},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto options = ParseSearchArguments(Split(c.args), &error);
    ASSERT_TRUE(options) << c.args << ": " << error;
    const TModbusClientParams& ch = options->Params.Channel;
    EXPECT_EQ(ch.Kind, c.kind) << c.args;
    EXPECT_EQ(ch.OverTcp, c.port != 0) << c.args;
    EXPECT_EQ(ch.Port, c.port) << c.args;
    EXPECT_EQ(ch.BaudRate, c.baud) << c.args;
    EXPECT_EQ(ch.Parity, c.parity) << c.args;
    EXPECT_EQ(ch.Rs485, c.rs485) << c.args;
  }
  // A transparent gateway has no standard port; its rate is set on the gateway, not scanned; RS-485 is serial.
  for (const char* bad : {"--rtu-tcp 10.0.0.9", "--rtu-tcp 10.0.0.9:4001 --baud all", "--tcp 10.0.0.9 --rs485",
                          "--mbus-tcp gw:1 --rs485"}) {
    // A refusal must always come with a reason, not just an empty result.
    std::string error;
    EXPECT_FALSE(ParseSearchArguments(Split(bad), &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

TEST(SearchArguments, EverythingElseIsKept) {
  const auto options = ParseSearchArguments(
      Split("--tcp 10.0.0.9:1502 --read-timeout 300 --project site --quiet --from 3 --to 4"), nullptr);
  ASSERT_TRUE(options);
  EXPECT_EQ(options->Params.Channel.Host, "10.0.0.9");
  EXPECT_EQ(options->Params.Channel.Port, 1502);
  EXPECT_EQ(options->Params.Channel.ReadTimeout, 300);
  EXPECT_EQ(options->Project, "site");
  EXPECT_TRUE(options->Quiet);
  EXPECT_EQ(options->Params.Addresses, (std::vector<uint8_t>{3, 4}));
  // --secondary replaces the address range with the single entry 0.
  const auto secondary = ParseSearchArguments(Split("--mbus ttyS0 --secondary"), nullptr);
  ASSERT_TRUE(secondary);
  EXPECT_TRUE(secondary->Params.Channel.SecondaryAddressing);
  EXPECT_EQ(secondary->Params.Addresses, (std::vector<uint8_t>{0}));
  // --help counts alone, wherever it stands after valid arguments.
  const auto help = ParseSearchArguments(Split("--rtu x --help --bogus"), nullptr);
  ASSERT_TRUE(help);
  EXPECT_TRUE(help->Help);
}

// Messages are compared word for word. For "--bacnet a --to 128" the message reports the range as
// 127 to 128, so the BACnet default start appears in it. Unlike Modbus RTU, an M-Bus line refuses
// "--baud all".
TEST(SearchArguments, RefusalsSayWhy) {
  struct Case {
    std::string args, error;
  } cases[] = {
      {"", "no channel given"},
      {"--rtu", "--rtu needs a value"},
      {"--rtu a --tcp b", "give one channel"},
      {"--tcp :502", "bad gateway address: :502"},
      {"--rtu a --parity space", "bad parity: space"},
      {"--rtu a --baud fast", "bad baud rate: fast (300 to 115200)"},
      {"--mbus a --baud all", "bad baud rate: all (300 to 115200)"},
      {"--rtu a --from 9 --to 3", "bad address range 9 to 3 (1 to 255)"},
      {"--rtu a --from 0", "bad address: 0 (1 to 255)"},
      {"--bacnet a --to 128", "bad address range 127 to 128 (1 to 127)"},
      {"--bacnet a --project x.xml", "a project cannot hold a BACnet line; search without --project"},
      {"--rtu a --secondary", "--secondary is for M-Bus lines (--mbus)"},
      {"--rtu a --timeout 5", "bad time-out: 5 (10 to 60000)"},
      {"--rtu a --firmware /nonexistent/folder", "no firmware folder /nonexistent/folder"},
      {"--rtu a --bogus", "unknown argument --bogus"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseSearchArguments(Split(c.args), &error)) << c.args;
    EXPECT_EQ(error, c.error) << c.args;
  }
}

// The summary counts found, identified and upgradable devices, then appends the collected
// communication notes after a semicolon.
TEST(SearchTable, TheSummaryNamesWhatTheLineDid) {
  TFieldStructure results;
  results.Count = 1;
  results.IdentifiedCount = 1;
  TModbusClientParams asked;
  asked.BaudRate = 19200;
  // The notes are kept outside the result and outlive a test. They are cleared first so that notes
  // from earlier tests cannot show up here.
  ClearCommNotes();
  EXPECT_EQ(ResultSummary(results, asked), "1 found, 1 identified, 0 with a firmware upgrade");
  CommNote("the adapter echoes what it sends");
  CommNote("the adapter echoes what it sends");  // said once
  EXPECT_EQ(ResultSummary(results, asked),
            "1 found, 1 identified, 0 with a firmware upgrade; the adapter echoes what it sends");
  // Cleared again so that later tests start with no notes.
  ClearCommNotes();
}

TEST(SearchTable, ColumnsLineUpAndMBusShowsTheMeterNumber) {
  TModels models;
  // The catalogue is parsed from semicolon-separated text with a header row. The row "7000" is
  // then found by Find(0x7000).
  models.LoadCatalogue("objCode;n;d\n7000;Tarn;Tarn meter\n");
  TFieldStructure results;
  results.Channel.Kind = ckMBus;
  results.Count = 2;
  TFieldDevice& meter = results.Entries[0];
  meter.Kind = fkModern;
  meter.Address = 7;
  meter.IdentificationNo = 0x12345678;
  meter.Model = models.Find(0x7000);
  meter.FwVersion = 0x010203;
  meter.Flags = 2 | ffUpToDate;
  meter.Status = ssIdentified;
  TFieldDevice& other = results.Entries[1];
  other.Kind = fkNotIdentified;
  other.Address = 12;
  other.Text = "answers";
  other.Status = ssUnidentifiable;
  // Every column but the last is padded to its widest cell plus two spaces. For example,
  // "Unidentifiable device" is 21 characters, so the Result column is 23 wide. That padding is why
  // the second row ends in two spaces before an empty Firmware cell. The identifier prints as the
  // hex digits of 0x12345678, FwVersion 0x010203 prints as 1.2.3, and ffUpToDate adds "(up to
  // date)".
  EXPECT_EQ(ResultTable(results),
            "Address  Model  Name        Identifier  Result                 Firmware\n"
            "7        Tarn   Tarn meter  12345678    Identified             1.2.3 (up to date)\n"
            "12       -      answers     -           Unidentifiable device  \n");
  results.IdentifiedCount = 1;
  TModbusClientParams asked = results.Channel;
  EXPECT_EQ(ResultSummary(results, asked), "2 found, 1 identified, 0 with a firmware upgrade");
  // rfind with position 0 only checks the start of the string, so this asserts a prefix. The
  // summary then names the channel combination that answered.
  asked.BaudRate = -1;  // every combination tried: which one answered
  EXPECT_EQ(ResultSummary(results, asked).rfind("2 found, 1 identified, 0 with a firmware upgrade at Modbus RTU over M-Bus", 0), 0u)
      << ResultSummary(results, asked);
}
