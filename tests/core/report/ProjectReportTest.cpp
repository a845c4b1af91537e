// SPDX-License-Identifier: GPL-3.0-or-later
// Filling the report template: named cells, the device rows, the logo's box, the template's origin and saving.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>

#include "core/base/MiscRout.h"
#include "core/base/UiTextHandler.h"
#include "core/devices/CreateDevice.h"
#include "core/devices/Devices.h"
#include "core/devices/Models.h"
#include "core/report/OfficeConverter.h"
#include "core/report/ProjectReport.h"
#include "tests/FakeClock.h"
#include "tests/TestUtil.h"
#include "tests/core/devices/EveryClass.h"
#include "tests/core/report/ReportTestSupport.h"

using namespace reporttest;

namespace {

struct TFilled {
  TXlsxWorkbook Wb;
  bool Ok = false;
  std::string Error;
  int Row(const char* name) { return Wb.FindName(name)->FirstRow; }
  int Col(const char* name) { return Wb.FindName(name)->FirstCol; }
  std::string At(const char* name) { return Wb.CellValue(Row(name), Col(name)); }
};

// ASSERT_TRUE inside a void helper returns only from Fill, so a template that fails to open leaves
// Ok false and the caller's own ASSERT on f.Ok stops the test.
void Fill(TFilled& f, const std::vector<TReportDevice>& rows, const TProjectReportInputs& in = SampleInputs()) {
  ASSERT_TRUE(f.Wb.OpenMemory(TemplateBytes(), &f.Error)) << f.Error;
  TUiTextHandler texts;
  f.Ok = FillWorkbook(f.Wb, in, rows, texts, &f.Error);
}

// Sets PATH for one test and puts it back afterwards.
struct TPathOverride {
  // Old is captured before the constructor body changes PATH. An unset PATH is restored as an
  // empty string rather than left unset.
  std::string Old = std::getenv("PATH") ? std::getenv("PATH") : "";
  explicit TPathOverride(const std::string& path) { setenv("PATH", path.c_str(), 1); }
  ~TPathOverride() { setenv("PATH", Old.c_str(), 1); }
};

}  // namespace

// Each device gets one row, starting at the row of the DeviceName1 name and going down. Every
// column is looked up through its own defined name, so the test holds wherever the template puts
// the columns.
TEST(ProjectReport, ThreeDevicesFillTheirRowsBelowTheTemplateRow) {
  TFilled f;
  Fill(f, SampleRows(3));
  ASSERT_TRUE(f.Ok) << f.Error;
  const int r = f.Row("DeviceName1");
  // Device 2 expects "-" for both connection and the ratio column, which is the placeholder shown
  // when a device has no value there.
  const struct {
    int Row;
    const char* Values[7];
  } expected[] = {
      {r, {"Device 1", "M1", "1", "Energy meter 1", "3N3E", "5", "Standard"}},
      {r + 1, {"Device 2", "M2", "2", "Energy meter 2", "-", "-", "Standard"}},
      {r + 2, {"Device 3", "M3", "3", "Energy meter 3", "3N3E", "15", "Basic"}},
  };
  const char* columns[] = {"DeviceName1",       "DeviceArticleCode1", "DeviceAddress1", "DeviceDescription1",
                           "DeviceConnection1", "DeviceKta1",         "DeviceProtocol1"};
  for (const auto& e : expected)
    for (int k = 0; k < 7; ++k) EXPECT_EQ(f.Wb.CellValue(e.Row, f.Col(columns[k])), e.Values[k]) << e.Row << " " << k;
  // Copied rows must take the template row's height, so that height is compared rather than a
  // fixed number.
  EXPECT_EQ(f.Wb.RowHeight(r + 1), f.Wb.RowHeight(r));
  EXPECT_EQ(f.Wb.RowHeight(r + 2), f.Wb.RowHeight(r));
  EXPECT_NE(f.Wb.RowHeight(r), 300);  // the template's own height, not the default
  // The row after the last device stays empty, which shows the fill writes no extra row.
  EXPECT_EQ(f.Wb.CellValue(r + 3, f.Col("DeviceName1")), "");
}

TEST(ProjectReport, NamedCellsGetTheirTextsAndTheDateANumber) {
  TFilled f;
  Fill(f, SampleRows(1));
  ASSERT_TRUE(f.Ok) << f.Error;
  // Each value is the literal cell text. "=SUM(1,2)" must read back as written, so input text is
  // not evaluated. The date is stored as a day number, not as formatted text.
  const std::pair<const char*, const char*> cells[] = {
      {"PlantName", "Plant North"},
      {"ReportTitle", "Project overview"},
      {"SoftwareId", "Vek configurator - Version 1.2.3"},
      {"CreationDateTag", "Created on"},
      {"EditorCompany", "=SUM(1,2)"},
      {"EditorContact", "+39 02 1234"},
      {"RecipientCountry", "Italy"},
      {"ClientTableTitle", "Client IP ethernet device (optional)"},
      {"SerialStopBitsTag", "Stop bits"},
      {"DeviceKtaTag", "CT Ratio"},
      {"CreationDate", "46370"},
      {"RecipientLogo", "Logo"},  // no logo: the template's placeholder stays
  };
  for (const auto& [name, value] : cells) EXPECT_EQ(f.At(name), value) << name;
  // A single device copies nothing: the row below keeps the template's default height.
  EXPECT_EQ(f.Wb.CellValue(f.Row("DeviceName1") + 1, f.Col("DeviceName1")), "");
}

// The client name is spliced into SoftwareId ahead of " - Version 1.2.3". Percent sequences must
// arrive unchanged, which shows the input is not used as a format string.
TEST(ProjectReport, PercentSignsInInputsAreNotFormats) {
  TProjectReportInputs in = SampleInputs();
  in.ClientName = "%n%s";
  TFilled f;
  Fill(f, SampleRows(1), in);
  ASSERT_TRUE(f.Ok) << f.Error;
  EXPECT_EQ(f.At("SoftwareId"), "%n%s - Version 1.2.3");
}

// The expectations imply a one-unit margin on each side, leaving an inner box of 198x98 in a
// 200x100 box. For 400x100 the width limits: 198 wide, 198*100/400 = 49.5 gives 49 high, left
// (200-198)/2 = 1 and top (100-49)/2 = 25. For 100x400 the height limits: 98 high, 24 wide, left
// 88. A 1x1 picture is scaled up to 8x8. A box 2 wide has no inner width, so every field is 0.
TEST(ProjectReport, LogoIsSizedAndCentredInItsBox) {
  const struct {
    int BoxW, BoxH, W, H;
    TLogoPlacement Expected;
  } cases[] = {
      {200, 100, 400, 100, {198, 49, 1, 25}},                               // wider than the box: full width
      {200, 100, 100, 400, {24, 98, 88, 1}},                                // taller: full height
      {200, 100, 200, 100, {196, 98, 2, 1}},                                // same proportions: the height decides
      {10, 10, 1, 1, {8, 8, 1, 1}},           {2, 10, 1, 1, {0, 0, 0, 0}},  // no room
  };
  for (const auto& c : cases) {
    const TLogoPlacement p = PlaceLogo(c.BoxW, c.BoxH, c.W, c.H);
    EXPECT_EQ(p.Width, c.Expected.Width) << c.W << "x" << c.H;
    EXPECT_EQ(p.Height, c.Expected.Height) << c.W << "x" << c.H;
    EXPECT_EQ(p.Left, c.Expected.Left) << c.W << "x" << c.H;
    EXPECT_EQ(p.Top, c.Expected.Top) << c.W << "x" << c.H;
  }
}

// With a logo the placeholder text is cleared, and the saved package holds the PNG bytes unchanged
// as the first media entry.
TEST(ProjectReport, LogoReplacesThePlaceholder) {
  TReportImage logo{MakePng(400, 100), "png", 400, 100};
  TProjectReportInputs in = SampleInputs();
  in.Logo = &logo;
  TFilled f;
  Fill(f, SampleRows(2), in);
  ASSERT_TRUE(f.Ok) << f.Error;
  EXPECT_EQ(f.At("RecipientLogo"), "");
  std::string bytes;
  ASSERT_TRUE(f.Wb.SaveToMemory(bytes));
  EXPECT_EQ(ZipEntryText(bytes, "xl/media/image1.png"), logo.Bytes);
  // An unusable picture is left out and the rest is filled.
  TReportImage broken{"junk", "bmp", 10, 10};
  in.Logo = &broken;
  TFilled g;
  Fill(g, SampleRows(2), in);
  EXPECT_TRUE(g.Ok) << g.Error;
  EXPECT_EQ(g.At("RecipientLogo"), "Logo");
  EXPECT_EQ(g.At("CreationDate"), "46370");
}

TEST(ProjectReport, AMissingNameEndsTheFillingThere) {
  // The template without "EditorName": what comes before it is filled, nothing after it.
  const std::string tpl = TemplateBytes();
  std::string workbookXml = ZipEntryText(tpl, "xl/workbook.xml");
  const size_t at = workbookXml.find("<definedName name=\"EditorName\">");
  ASSERT_NE(at, std::string::npos);
  // 14 is the length of "</definedName>", so the whole definedName element is removed.
  workbookXml.erase(at, workbookXml.find("</definedName>", at) + 14 - at);
  std::vector<std::pair<std::string, std::string>> files;
  TZipReader zip;
  ASSERT_TRUE(zip.OpenBuffer(tpl));
  for (const auto& e : zip.Entries()) {
    std::string data;
    ASSERT_TRUE(zip.Read(e, "", data));
    files.emplace_back(e.Name, e.Name == "xl/workbook.xml" ? workbookXml : data);
  }
  TXlsxWorkbook wb;
  ASSERT_TRUE(wb.OpenMemory(MakeZip(files)));
  TUiTextHandler texts;
  std::string error;
  // The fill fails, and its error names the defined name it could not find.
  EXPECT_FALSE(FillWorkbook(wb, SampleInputs(), SampleRows(3), texts, &error));
  EXPECT_NE(error.find("EditorName"), std::string::npos) << error;
  auto at2 = [&wb](const char* name) {
    const auto r = wb.FindName(name);
    return wb.CellValue(r->FirstRow, r->FirstCol);
  };
  // EditorNameTag is written before the missing name is reached. EditorContactTag and the device
  // rows come after it and stay empty, so filling stops at the first missing name and does not
  // skip it.
  EXPECT_EQ(at2("EditorNameTag"), "Editor name");
  EXPECT_EQ(at2("EditorContactTag"), "");
  EXPECT_EQ(at2("DeviceName1"), "");
}

TEST(ProjectReport, RowsComeFromTheProjectsDevices) {
  TModels models;
  models.LoadCatalogue(EveryClassCatalogue());
  TDevices devices(models);
  devices.AddDevice(CreateDevice("North", models.Find(0x7000), 7, 0, 0, 0), true);   // modern Tarn
  devices.AddDevice(CreateDevice("South", models.Find(0x7029), 12, 0, 0, 0), true);  // legacy, fixed 1N1E
  // Report rows follow the order in which the devices were added.
  const auto rows = ReportDevices(devices);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Name, "North");
  EXPECT_EQ(rows[0].ArticleCode, "M1");
  EXPECT_EQ(rows[0].Description, "class 1");
  EXPECT_EQ(rows[0].Address, "7");
  EXPECT_TRUE(rows[0].Modern);
  EXPECT_FALSE(rows[1].Modern);
  EXPECT_EQ(ConnectionText(rows[1].Connection), "1N1E");
  // ConnectionText maps only the listed codes. Zero, negative and any other code give "-".
  const std::pair<int32_t, const char*> codes[] = {{0x11, "1N1E"}, {0x31, "3-1E"}, {0x41, "3N1E"},
                                                   {0x32, "3-2E"}, {0x33, "3-3E"}, {0x43, "3N3E"},
                                                   {0, "-"},       {-1, "-"},      {0x42, "-"}};
  for (const auto& [code, text] : codes) EXPECT_EQ(ConnectionText(code), text) << code;
}

// Beside the device table the report tells the line: a gateway's address, or a serial line's settings; and each
// device's firmware where the search read it.
TEST(ProjectReport, TheLineAndTheFirmwareOfEachDevice) {
  // Each case builds the line description from channel parameters and checks the cells for the
  // other kind of line. A TCP gateway leaves SerialProtocol empty, and a serial line leaves
  // GatewayIpAddress empty.
  TUiTextHandler texts;
  struct Case {
    TModbusClientParams Channel;
    std::vector<std::pair<const char*, const char*>> Cells;
  } cases[] = {
      {{ckModbusTcp, "", 0, 0, 0, "192.168.1.10", 502, 1500},
       {{"GatewayDescription", "Modbus TCP"}, {"GatewayIpAddress", "192.168.1.10:502"}, {"SerialProtocol", ""}}},
      {{ckModbusRtu, "/dev/ttyUSB0", 19200, 2, 500},
       {{"SerialProtocol", "Modbus RTU"},
        {"SerialBaudrate", "19200"},
        {"SerialParity", "even"},
        {"SerialStopBits", "1"},
        {"GatewayIpAddress", ""}}},
      {{ckMBus, "/dev/ttyUSB1", 2400, 2}, {{"SerialProtocol", "M-Bus"}, {"SerialBaudrate", "2400"}}},
  };
  for (const Case& c : cases) {
    TProjectReportInputs in = SampleInputs();
    in.Line = ReportLine(c.Channel, texts);
    TFilled f;
    Fill(f, SampleRows(2), in);
    ASSERT_TRUE(f.Ok) << f.Error;
    for (const auto& [name, value] : c.Cells) EXPECT_EQ(f.At(name), value) << name;
    EXPECT_EQ(f.At("DeviceFirmwareTag"), "Firmware");
    EXPECT_EQ(f.At("DeviceFirmware1"), "1.2.0");
    // The second sample row carries no firmware and is shown as "-".
    EXPECT_EQ(f.Wb.CellValue(f.Row("DeviceFirmware1") + 1, f.Col("DeviceFirmware1")), "-");  // not known
  }

  // The firmware a search read comes along into the project; a device from a file has none.
  TModels models;
  models.LoadCatalogue(EveryClassCatalogue());
  TDevices devices(models);
  devices.AddDevice(CreateDevice("North", models.Find(0x7000), 7, 0, 0, 0), true);
  // FwVersion packs one byte each for the three parts, so 0x010203 gives "1.2.3".
  devices.Item(0)->FwVersion = 0x010203;
  devices.AddDevice(CreateDevice("South", models.Find(0x7000), 8, 0, 0, 0), true);
  const auto rows = ReportDevices(devices);
  EXPECT_EQ(rows[0].Firmware, "1.2.3");
  // A device whose version was never set gets an empty Firmware string in its row.
  EXPECT_EQ(rows[1].Firmware, "");
}

TEST(ProjectReport, DatesAreWorkbookDayNumbers) {
  // Day numbers count 1900 as a leap year, as spreadsheet day numbers do, so 1 March 1900 is day
  // 61.
  EXPECT_EQ(WorkbookDate(1900, 3, 1), 61);
  EXPECT_EQ(WorkbookDate(2026, 12, 14), 46370);
  // This only checks that the current date comes out as a plausibly recent day number, since the
  // real clock is used.
  EXPECT_GT(TodayWorkbookDate(), 46000);
}

TEST(ProjectReport, TemplateBesideTheProgramWinsOverTheResource) {
  TTempDir dir;
  const std::string library = std::string(VEK_BIN_DIR) + "/VekCfgR.so";
  TXlsxWorkbook builtIn;
  std::string error;
  // The temporary directory stands for the program's directory. It is empty at first, so the
  // template comes from the library's resource, whose cell (1,6) holds the "Logo" placeholder.
  ASSERT_TRUE(OpenReportTemplate(builtIn, dir.path.string(), library, &error)) << error;
  EXPECT_EQ(builtIn.CellValue(1, 6), "Logo");
  // Another template beside the program.
  TXlsxWorkbook own;
  ASSERT_TRUE(own.OpenMemory(TemplateBytes()));
  ASSERT_TRUE(own.SetText(1, 6, "own template"));
  ASSERT_TRUE(own.Save(dir / kReportTemplateFileName));
  TXlsxWorkbook used;
  ASSERT_TRUE(OpenReportTemplate(used, dir.path.string(), library, &error)) << error;
  EXPECT_EQ(used.CellValue(1, 6), "own template");
  // An unreadable one beside the program is no error: the resource is used.
  WriteFileText(dir / kReportTemplateFileName, "damaged");
  TXlsxWorkbook fallback;
  ASSERT_TRUE(OpenReportTemplate(fallback, dir.path.string(), library, &error)) << error;
  EXPECT_EQ(fallback.CellValue(1, 6), "Logo");
}

TEST(ProjectReport, ResourceFailuresAreTheTextsTheUserIsShown) {
  TTempDir dir;
  TXlsxWorkbook wb;
  std::string error;
  // The library path does not exist, so the error is the fixed text for an unloadable resource
  // library.
  EXPECT_FALSE(OpenReportTemplate(wb, dir.path.string(), dir / "VekCfgR.so", &error));
  EXPECT_EQ(error, kResourceLibraryErrorText);
  // A library without resource 401: the system's message.
  const std::string blob = dir / "res.bin", lib = dir / "NoTemplateR.so";
  WriteFileText(blob, PackResources({{100, kResourceString, "Vek;1;vek"}}));
  std::filesystem::copy_file(std::string(VEK_BIN_DIR) + "/VekCfgR.so", lib);
  // objcopy replaces the library's resource section with one holding only resource 100. The
  // template resource cannot be found, and the error is the system's own message for that.
  ASSERT_TRUE(RunProgram({VEK_OBJCOPY, "--remove-section", ".vekres", lib}));
  ASSERT_TRUE(RunProgram(
      {VEK_OBJCOPY, "--add-section", ".vekres=" + blob, "--set-section-flags", ".vekres=noload,readonly", lib}));
  EXPECT_FALSE(OpenReportTemplate(wb, dir.path.string(), lib, &error));
  EXPECT_EQ(error, "The specified resource name cannot be found in the image file.");
}

TEST(ProjectReport, XlsWithoutTheConverterSaysWhatToInstall) {
  TTempDir dir;
  // PATH holds only the empty temporary directory, so no converter can be found.
  TPathOverride path(dir.path.string());
  EXPECT_EQ(FindOfficeConverter(), "");
  TXlsxWorkbook wb;
  ASSERT_TRUE(wb.OpenMemory(TemplateBytes()));
  std::string error;
  // Saving as .xls needs the converter. Without it the save fails before anything is written, and
  // the message names the package to install.
  EXPECT_FALSE(SaveReport(wb, dir / "r.xls", &error));
  EXPECT_EQ(error, kOfficeMissingText);
  EXPECT_NE(error.find("libreoffice-calc-nogui"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "r.xls"));
  // Any other extension is an .xlsx workbook.
  ASSERT_TRUE(SaveReport(wb, dir / "r.XLSX", &error)) << error;
  // An .xlsx file is a zip archive, so it starts with the "PK" signature. The upper-case extension
  // still counts as .xlsx.
  EXPECT_EQ(ReadFileText(dir / "r.XLSX").substr(0, 2), "PK");
}

TEST(ProjectReport, ConverterOverrunningItsTimeIsStopped) {
  // A converter that never ends (it records its process id and sleeps), under a clock that runs ahead.
  TTempDir dir;
  const std::string pidFile = dir / "pid";
  // exec makes sleep keep the shell's process id, so the recorded id is the process that must be
  // stopped.
  WriteFileText(dir / "bin/soffice", "#!/bin/sh\necho $$ > " + pidFile + "\nexec sleep 600\n");
  ::chmod((dir / "bin/soffice").c_str(), 0755);
  // The fake converter directory comes first in PATH. /usr/bin and /bin remain so that sh and
  // sleep can still be found.
  TPathOverride path((dir / "bin") + ":/usr/bin:/bin");
  TFakeClock clock;
  TOfficeConversion job;
  job.Input = dir / "in.xlsx";
  job.Format = "xls";
  job.OutputDir = dir.path.string();
  job.TimeoutSeconds = 30;
  job.Clock = &clock;
  WriteFileText(job.Input, "x");
  std::string out, error;
  EXPECT_FALSE(ConvertWithOffice(job, out, &error));
  EXPECT_NE(error.find("did not finish within 30 seconds"), std::string::npos) << error;
  // The converter is gone (a process that no longer exists, or a zombie about to be collected).
  const std::string pid = Trim(ReadFileText(pidFile));
  // An empty pid file means the script never got as far as writing it, so there is no process to
  // check.
  if (!pid.empty()) {
    const std::string stat = ReadFileText("/proc/" + pid + "/stat");
    // Field three of /proc/<pid>/stat follows the ") " that closes the command name, and Z marks a
    // zombie. An empty read means the process is gone.
    EXPECT_TRUE(stat.empty() || stat.find(") Z") != std::string::npos) << stat;
  }
}

TEST(ProjectReport, ConverterFailureQuotesItsOutput) {
  TTempDir dir;
  // The fake converter exits with status 0 but writes no file. Failure is therefore judged by the
  // missing output, and the error quotes the converter's stderr.
  WriteFileText(dir / "bin/soffice", "#!/bin/sh\necho 'Error: source file could not be loaded' >&2\nexit 0\n");
  ::chmod((dir / "bin/soffice").c_str(), 0755);
  TPathOverride path((dir / "bin") + ":/usr/bin:/bin");
  TOfficeConversion job;
  job.Input = dir / "in.xlsx";
  job.Format = "pdf";
  job.OutputDir = dir.path.string();
  std::string out, error;
  EXPECT_FALSE(ConvertWithOffice(job, out, &error));
  EXPECT_NE(error.find("made no pdf file"), std::string::npos) << error;
  EXPECT_NE(error.find("source file could not be loaded"), std::string::npos) << error;
}
