// SPDX-License-Identifier: GPL-3.0-or-later
// The generated report read by programs this project did not write: openpyxl, and LibreOffice's converter.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/base/UiTextHandler.h"
#include "core/report/OfficeConverter.h"
#include "core/report/ProjectReport.h"
#include "tests/TestUtil.h"
#include "tests/ZipFixture.h"
#include "tests/core/report/ReportTestSupport.h"

using namespace reporttest;

namespace {

// Checker scripts run by the build's Python interpreter. As called below, each gets the saved
// report's path, the expected number of device rows and, when a logo was placed, its width and
// height in pixels.
const std::string kCheckScript = std::string(VEK_SOURCE_DIR) + "/tests/core/report/check_report.py";
// This checker works on any sheet. As called below, it takes the path, the expected sheet names
// joined by "|", the sheet to inspect, and then one check per argument.
const std::string kCheckSheetScript = std::string(VEK_SOURCE_DIR) + "/tests/core/report/check_sheet.py";

// Fills the built template with the sample inputs and n devices and saves it (as .xls through the converter when
// the path says so).
void MakeReport(const std::string& path, int devices, const TReportImage* logo, const std::string& profile = "") {
  // ASSERT_* in a void helper returns only from the helper. A failure here leaves no file, so the
  // checker run by the calling test fails as well.
  TXlsxWorkbook wb;
  std::string error;
  ASSERT_TRUE(wb.OpenMemory(TemplateBytes(), &error)) << error;
  TProjectReportInputs in = SampleInputs();
  // Only a pointer is stored, so the caller's image must outlive FillWorkbook. nullptr gives a
  // report without a logo, which is what the plain case uses.
  in.Logo = logo;
  TUiTextHandler texts;
  ASSERT_TRUE(FillWorkbook(wb, in, SampleRows(devices), texts, &error)) << error;
  ASSERT_TRUE(SaveReport(wb, path, &error, profile)) << error;
}

}  // namespace

TEST(ReportReaders, OpenpyxlReadsEveryFilledCellTheRowsTheDateAndTheLogo) {
  TTempDir dir;
  const TReportImage logo{MakePng(400, 100), "png", 400, 100};
  MakeReport(dir / "logo.xlsx", 3, &logo);
  EXPECT_TRUE(RunProgram({VEK_PYTHON3, kCheckScript, dir / "logo.xlsx", "3", "400", "100"}));
  // A tall 60x240 picture beside the wide 400x100 one, so both proportions are placed and checked.
  const TReportImage tall{MakePng(60, 240), "png", 60, 240};
  MakeReport(dir / "tall.xlsx", 1, &tall);
  EXPECT_TRUE(RunProgram({VEK_PYTHON3, kCheckScript, dir / "tall.xlsx", "1", "60", "240"}));
  MakeReport(dir / "plain.xlsx", 1, nullptr);
  EXPECT_TRUE(RunProgram({VEK_PYTHON3, kCheckScript, dir / "plain.xlsx", "1"}));
}

TEST(ReportReaders, OpenpyxlReadsASheetAddedToTheReport) {
  TTempDir dir;
  TXlsxWorkbook wb;
  std::string error;
  ASSERT_TRUE(wb.OpenMemory(TemplateBytes(), &error)) << error;
  TUiTextHandler texts;
  ASSERT_TRUE(FillWorkbook(wb, SampleInputs(), SampleRows(2), texts, &error)) << error;
  ASSERT_TRUE(wb.AddSheet("Acceptance & checks", &error)) << error;
  ASSERT_TRUE(wb.SetText(1, 1, "Title", &error)) << error;
  ASSERT_TRUE(wb.SetBold(1, 1, &error)) << error;
  // A text starting with "=" must stay text. The check "B3==not a formula" expects B3 to hold
  // "=not a formula".
  ASSERT_TRUE(wb.SetText(3, 2, "=not a formula", &error)) << error;
  ASSERT_TRUE(wb.SetNumber(4, 3, 2.5, &error)) << error;
  // Widths are in 1/256 of a character, so column 5 (E) gets 90 characters, checked as "E:90".
  ASSERT_TRUE(wb.SetColumnWidth(5, 90 * 256, &error)) << error;
  ASSERT_TRUE(SaveReport(wb, dir / "added.xlsx", &error)) << error;
  // The report's sheet reads as it would without the new one, which reads back cell by cell.
  EXPECT_TRUE(RunProgram({VEK_PYTHON3, kCheckScript, dir / "added.xlsx", "2"}));
  EXPECT_TRUE(RunProgram({VEK_PYTHON3, kCheckSheetScript, dir / "added.xlsx", "Report|Acceptance & checks",
                          "Acceptance & checks", "A1=Title", "A1:bold", "B3==not a formula", "C4=2.5", "A2=", "E:90"}));
}

TEST(ReportReaders, OpenpyxlReadsAReportOf250Devices) {
  TTempDir dir;
  MakeReport(dir / "big.xlsx", 250, nullptr);
  EXPECT_TRUE(RunProgram({VEK_PYTHON3, kCheckScript, dir / "big.xlsx", "250"}));
}

TEST(ReportOffice, ConvertsToPdfAndXlsAndReadsTheValuesBack) {
  if (FindOfficeConverter().empty()) GTEST_SKIP() << "LibreOffice is not installed (scripts/setup-deps installs it)";
  TTempDir dir;
  const std::string profile = dir / "profile";  // one profile for every conversion: only the first start is slow
  const TReportImage logo{MakePng(400, 100), "png", 400, 100};
  MakeReport(dir / "report.xlsx", 3, &logo);

  TOfficeConversion pdf;
  pdf.Input = dir / "report.xlsx";
  pdf.Format = "pdf";
  pdf.OutputDir = dir.path.string();
  pdf.ProfileDir = profile;
  std::string out, error;
  // On success, out holds the converted file's path inside OutputDir, and pdftotext reads that
  // file next.
  ASSERT_TRUE(ConvertWithOffice(pdf, out, &error)) << error;
  ASSERT_TRUE(RunProgram({"pdftotext", "-layout", out, dir / "report.txt"}));
  const std::string text = ReadFileText(dir / "report.txt");
  // "=SUM(1,2)" must appear as written, not as 3, and the creation date from SampleInputs must
  // appear as 14/12/2026.
  for (const char* expected : {"Project overview", "Plant North", "=SUM(1,2)", "Device 3", "3N3E", "Standard", "Basic",
                               "14/12/2026", "List of products"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  // The template names Calibri; the PDF must carry Carlito, which has its metrics, not a fall-back of other widths.
  ASSERT_TRUE(RunProgram({"sh", "-c", "pdffonts \"$0\" > \"$1\"", out, dir / "fonts.txt"}));
  const std::string fonts = ReadFileText(dir / "fonts.txt");
  bool carlitoEmbedded = false;
  // Each line naming Carlito is checked until one is marked embedded. On the last line, find('\n')
  // gives npos and substr takes the rest of the text.
  for (size_t at = fonts.find("Carlito"); at != std::string::npos && !carlitoEmbedded;
       at = fonts.find("Carlito", at + 1)) {
    const std::string line = fonts.substr(at, fonts.find('\n', at) - at);
    carlitoEmbedded = line.find(" yes ") != std::string::npos;  // the "emb" column
  }
  EXPECT_TRUE(carlitoEmbedded) << "scripts/setup-deps installs fonts-crosextra-carlito\n" << fonts;

  // The .xls extension sends the save through the converter, using the same profile as the PDF
  // conversion.
  MakeReport(dir / "report.xls", 3, &logo, profile);
  const std::string xls = ReadFileText(dir / "report.xls");
  ASSERT_GE(xls.size(), 8u);
  EXPECT_EQ(xls.substr(0, 8), std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));  // an Excel 97-2003 file
  // The copy keeps OutputDir and ProfileDir; only the input and the format change.
  TOfficeConversion csv = pdf;
  csv.Input = dir / "report.xls";
  csv.Format = "csv";
  ASSERT_TRUE(ConvertWithOffice(csv, out, &error)) << error;
  const std::string values = ReadFileText(out);
  // These rows follow SampleRows. Device 2 (i = 1) has connection and KTA 0, shown as "-". Device
  // 3 (i = 2) is the legacy row, "Basic", with KTA 5 x 3 = 15.
  for (const char* expected :
       {"Plant North", "=SUM(1,2)", "Device 1,M1,1,Energy meter 1,3N3E,5,Standard",
        "Device 2,M2,2,Energy meter 2,-,-,Standard", "Device 3,M3,3,Energy meter 3,3N3E,15,Basic"})
    EXPECT_NE(values.find(expected), std::string::npos) << expected << "\n" << values;
}
