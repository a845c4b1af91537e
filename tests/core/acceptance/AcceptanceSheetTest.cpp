// SPDX-License-Identifier: GPL-3.0-or-later
// The acceptance sheet, alone in a workbook of its own and added to the report's.
#include <gtest/gtest.h>

#include "core/acceptance/AcceptanceSheet.h"
#include "core/base/UiTextHandler.h"
#include "tests/TestUtil.h"
#include "tests/core/report/ReportTestSupport.h"

namespace {

TAcceptanceRun SampleRun() {
  TAcceptanceRun run;
  run.Rows = {{"Incomer", 1, "Present", arPass, "answers at its address"},
              {"Incomer", 1, "Voltage", arFail, "V2 180.0 V below 207 V"},
              {"Old", 5, "Firmware", arWarning, "no package"}};
  run.Passed = run.Warnings = run.Failures = 1;
  return run;
}

// The four inputs reach the sheet as B4 (the first), B3 (the second and third joined with ", ")
// and B2 (the fourth).
TAcceptanceSheetInputs SampleInputs() { return {"Plant North", "Vek Service", "Eva Rossi", "2026-12-14 13:40"}; }

// The sheet as TXlsxWorkbook reads it back: its cells row by row, columns A to E.
void ExpectSheet(const TXlsxWorkbook& wb, const TAcceptanceRun& run) {
  // Rows 1 to 5 hold the title and four values in column B; row 6 stays empty and row 7 holds the
  // table header, so the data starts at row 8.
  EXPECT_EQ(wb.CellValue(1, 1), "Acceptance");
  EXPECT_EQ(wb.CellValue(2, 2), "2026-12-14 13:40");
  EXPECT_EQ(wb.CellValue(3, 2), "Vek Service, Eva Rossi");
  EXPECT_EQ(wb.CellValue(4, 2), "Plant North");
  // "3 checks" is the number of rows, while the other three numbers come from Passed, Warnings and
  // Failures as SampleRun sets them by hand.
  EXPECT_EQ(wb.CellValue(5, 2), "3 checks: 1 passed, 1 warnings, 1 failed");
  EXPECT_EQ(wb.CellValue(6, 1), "");
  EXPECT_EQ(wb.CellValue(7, 5), "Reason");
  for (size_t i = 0; i < run.Rows.size(); ++i) {
    const int r = 8 + static_cast<int>(i);
    EXPECT_EQ(wb.CellValue(r, 1), run.Rows[i].Device);
    // The unit number reads back as its decimal text, so 5 becomes "5".
    EXPECT_EQ(wb.CellValue(r, 2), std::to_string(run.Rows[i].Unit));
    EXPECT_EQ(wb.CellValue(r, 3), run.Rows[i].Check);
    EXPECT_EQ(wb.CellValue(r, 5), run.Rows[i].Reason);
  }
  // Column D holds each result as a lower-case word; this checks the first two rows.
  EXPECT_EQ(wb.CellValue(8, 4), "pass");
  EXPECT_EQ(wb.CellValue(9, 4), "fail");
  // The three rows fill rows 8 to 10, so row 11 must be empty because nothing is written after the
  // table.
  EXPECT_EQ(wb.CellValue(11, 1), "");
  // Column E holds the reasons and is widened to 90 * 256.
  EXPECT_EQ(wb.ColumnWidth(5), 90 * 256);
}

}  // namespace

TEST(AcceptanceSheet, AddedToTheReportAfterItsSheetAndNumberedWhenTheNameIsTaken) {
  TXlsxWorkbook wb;
  std::string error;
  // The report template opens from memory with its single sheet "Report", and the acceptance
  // sheets are added to it.
  ASSERT_TRUE(wb.OpenMemory(reporttest::TemplateBytes(), &error)) << error;
  const TUiTextHandler texts;
  const TAcceptanceRun run = SampleRun();
  ASSERT_TRUE(AddAcceptanceSheet(wb, run, SampleInputs(), texts, &error)) << error;
  ExpectSheet(wb, run);
  // Adding the same run a second time finds "Acceptance" taken. It names the new sheet "Acceptance
  // (2)" and places it after the earlier one.
  ASSERT_TRUE(AddAcceptanceSheet(wb, run, SampleInputs(), texts, &error)) << error;
  EXPECT_EQ(wb.SheetNames(), (std::vector<std::string>{"Report", "Acceptance", "Acceptance (2)"}));
  std::string bytes;
  ASSERT_TRUE(wb.SaveToMemory(bytes, &error)) << error;
  // Titles and the table's header are bold, through one style added to the template's.
  const std::string sheet = reporttest::ZipEntryText(bytes, "xl/worksheets/sheet2.xml");
  // Returns the cell's s attribute, or "" when the cell is absent or its tag closes before any s=.
  // The quote after the reference keeps "A1" from matching "A10".
  const auto styleOf = [&](const std::string& ref) {
    const size_t cell = sheet.find("<c r=\"" + ref + "\"");
    const size_t end = sheet.find('>', cell), s = sheet.find(" s=\"", cell);
    return cell == std::string::npos || s > end ? std::string() : sheet.substr(s + 4, sheet.find('"', s + 4) - s - 4);
  };
  const std::string bold = styleOf("A1");
  ASSERT_FALSE(bold.empty()) << sheet;
  for (const char* ref : {"A7", "C7", "E7"}) EXPECT_EQ(styleOf(ref), bold) << ref;
  for (const char* ref : {"A2", "B2", "A8", "E10"}) EXPECT_EQ(styleOf(ref), "") << ref;
  const std::string styles = reporttest::ZipEntryText(bytes, "xl/styles.xml");
  // The bold style is stored in styles.xml as a font with <b/>.
  EXPECT_NE(styles.find("<b/>"), std::string::npos);
}

TEST(AcceptanceSheet, WorkbookOfItsOwn) {
  TTempDir dir;
  const TUiTextHandler texts;
  const TAcceptanceRun run = SampleRun();
  std::string error;
  ASSERT_TRUE(SaveAcceptanceWorkbook(dir / "acceptance.xlsx", run, SampleInputs(), texts, &error)) << error;
  TXlsxWorkbook wb;
  ASSERT_TRUE(wb.Open(dir / "acceptance.xlsx", &error)) << error;
  EXPECT_EQ(wb.SheetNames(), std::vector<std::string>{"Acceptance"});
  ExpectSheet(wb, run);
  // A folder that does not exist makes the save fail and fills error.
  EXPECT_FALSE(SaveAcceptanceWorkbook(dir / "missing/acceptance.xlsx", run, SampleInputs(), texts, &error));
  EXPECT_FALSE(error.empty());
}
