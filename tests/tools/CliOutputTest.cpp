// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's output layer: the same rows as a table, as CSV and as JSON, and the options every command shares.
#include <gtest/gtest.h>

#include "tools/CliCommon.h"
#include "tools/CliOutput.h"

namespace {

// Cells mix a string, a double, a bool and null. The first name holds a comma and quotes and the
// second a line break, so each format's escaping is exercised.
TResultTable Sample() {
  TResultTable t;
  t.Columns = {{"name", "Name"}, {"voltage_l1", "Voltage L1 [V]"}, {"valid", "Valid"}};
  t.Rows = {{"Tarn, \"east\"", 230.5, true}, {"line\nbreak", 1e-7, nullptr}, {"plain", 42, false}};
  return t;
}

}  // namespace

// Quotes appear only around fields with a comma, quote, CR or LF, and inner quotes are doubled.
// Blanks at either end and empty fields stay bare, and every record ends in CRLF. FormatCsv writes
// the column titles as the header, null as an empty field, 1e-7 as 1e-07 and bools as true or
// false.
TEST(CliOutput, CsvQuotesOnlyWhatNeedsIt) {
  struct Case {
    std::vector<std::string> fields;
    std::string record;
  } cases[] = {
      {{"a", "b"}, "a,b\r\n"},
      {{"a,b"}, "\"a,b\"\r\n"},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\"\r\n"},
      {{"two\nlines", ""}, "\"two\nlines\",\r\n"},
      {{"cr\r"}, "\"cr\r\"\r\n"},
      {{" spaces kept "}, " spaces kept \r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(CsvRecord(c.fields), c.record);
  EXPECT_EQ(FormatCsv(Sample()),
            "Name,Voltage L1 [V],Valid\r\n\"Tarn, \"\"east\"\"\",230.5,true\r\n\"line\nbreak\",1e-07,\r\nplain,42,false\r\n");
}

// Each column but the last is padded to its longest cell plus two blanks. "12345678-1" (10 chars)
// and "Tarn R6X L" both give a width of 12. The null Model in row two becomes 12 blanks, and the
// empty last cell adds no padding.
TEST(CliOutput, TableAlignsColumnsAndLeavesTheLastUnpadded) {
  TResultTable t;
  t.Columns = {{"a", "Address"}, {"m", "Model"}, {"n", "Name"}};
  t.Rows = {{1, "Tarn R6X L", "x"}, {"12345678-1", nullptr, ""}};
  EXPECT_EQ(FormatTable(t),
            "Address     Model       Name\n"
            "1           Tarn R6X L  x\n"
            "12345678-1              \n");
}

// Rows are keyed by column key, not title. Numbers stay JSON numbers and null stays null, and the
// formatted text ends in a newline and parses back to the same rows.
TEST(CliOutput, JsonKeepsNumbersAsNumbers) {
  const nlohmann::json rows = JsonRows(Sample());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[0]["voltage_l1"].is_number());
  EXPECT_EQ(rows[0]["voltage_l1"].get<double>(), 230.5);
  EXPECT_TRUE(rows[1]["valid"].is_null());
  EXPECT_EQ(rows[2]["name"], "plain");
  const std::string text = FormatJson({{"rows", rows}});
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(nlohmann::json::parse(text)["rows"], rows);
  // A device's text that is not UTF-8 does not end the run.
  EXPECT_NO_THROW(FormatJson({{"name", std::string("\xff\xfe")}}));
}

// --format (given as "JSON") and --quiet are removed, while the other arguments keep their order.
// The error texts are compared whole.
TEST(CliOptions, CommonOptionsAreTakenOutWhereverTheyStand) {
  std::vector<std::string> args = {"--rtu", "x", "--format", "JSON", "--unit", "3", "--quiet"};
  TCommonOptions common;
  std::string error;
  ASSERT_TRUE(TakeCommonOptions(args, common, &error)) << error;
  EXPECT_EQ(common.Format, TOutputFormat::Json);
  EXPECT_TRUE(common.Quiet);
  EXPECT_EQ(args, (std::vector<std::string>{"--rtu", "x", "--unit", "3"}));

  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {{{"--format"}, "--format needs a value"}, {{"--format", "xml"}, "bad format: xml (table, csv or json)"}};
  for (auto& c : cases) {
    TCommonOptions other;
    EXPECT_FALSE(TakeCommonOptions(c.args, other, &error));
    EXPECT_EQ(error, c.error);
  }
}

// Every argument is taken by the channel. "all" as baud rate is accepted only when Finish is told
// the command is the search, giving BaudRate -1; otherwise it is refused with the allowed range.
TEST(CliOptions, EveryCombinationIsForTheSearchOnly) {
  const std::vector<std::string> args = {"--rtu", "/dev/ttyS0", "--baud", "all"};
  TChannelArguments channel;
  std::string error;
  for (size_t i = 0; i < args.size(); ++i) ASSERT_EQ(channel.Take(args, i, &error), TChannelArguments::Taken);
  ASSERT_TRUE(channel.Finish(true, &error));
  EXPECT_EQ(channel.Finish(true, &error)->BaudRate, -1);
  EXPECT_FALSE(channel.Finish(false, &error));
  EXPECT_EQ(error, "bad baud rate: all (300 to 115200)");
}
