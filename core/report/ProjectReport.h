// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The project report: the template workbook filled with the plant, the editor and the recipient, the program, the
// date and one row per device of the project.
#include <cstdint>
#include <string>
#include <vector>

#include "core/comm/ModbusClientParams.h"
#include "core/report/XlsxWorkbook.h"

class TDevices;
class TUiTextHandler;
struct TConfig;

// The template's file name beside the program, and its resource in the resource library.
inline constexpr const char* kReportTemplateFileName = "ReprtTpl.xlsx";
inline constexpr uint32_t kReportTemplateResource = 401;
inline constexpr const char* kResourceLibraryErrorText =
    "An error occured reading resource DLL.\nPlease retry or reinstall the software";

// A picture ready for the workbook: its bytes, their format ("png", "jpeg", "gif") and its size in pixels.
struct TReportImage {
  std::string Bytes;
  std::string Extension = "png";
  int Width = 0, Height = 0;
};

// What the report tells of the project's line: the gateway of a Modbus TCP line, or the settings of a serial one.
struct TReportLine {
  bool Known = false;
  bool Gateway = false;  // Address holds the gateway's host:port
  std::string Protocol, Address, BaudRate, Parity, StopBits;
};

struct TProjectReportInputs {
  std::string PlantName;
  std::string RecipientCompany, RecipientName, RecipientContact, RecipientAddress, RecipientCountry;
  std::string EditorCompany, EditorName, EditorContact, EditorAddress, EditorCountry;
  const TReportImage* Logo = nullptr;  // null: no logo (or it could not be loaded)
  std::string ClientName, ProductVersionText;
  double CreationDate = 0;  // a workbook date number (days since 1899-12-30)
  TReportLine Line;
};

// One row of the device table.
struct TReportDevice {
  std::string Name, ArticleCode, Address, Description;
  int32_t Connection = 0;
  int32_t Kta = 0;
  bool Modern = false;
  std::string Firmware;  // the version the search read; empty when not known (a project from a file)
};

// The rows of the project's devices in their stored order.
std::vector<TReportDevice> ReportDevices(const TDevices& devices);

// The project's line as the report tells it, its parity in the language of texts.
TReportLine ReportLine(const TModbusClientParams& channel, const TUiTextHandler& texts);

// Connection code as the report writes it ("3N3E"); "-" for a code it does not name.
std::string ConnectionText(int32_t code);

// Workbook date number of a calendar day, and of today in local time.
double WorkbookDate(int year, int month, int day);
double TodayWorkbookDate();

// The logo's place in a box of boxWidth x boxHeight pixels: one pixel of margin on each side, the picture's
// proportions kept, centred.
struct TLogoPlacement {
  int Width = 0, Height = 0, Left = 0, Top = 0;
};
TLogoPlacement PlaceLogo(int boxWidth, int boxHeight, int imageWidth, int imageHeight);

// Opens the template: the file beside the program when it opens, otherwise resource 401 of the resource library.
// False with the reason a user is shown when neither works.
bool OpenReportTemplate(TXlsxWorkbook& workbook, const std::string& programDir, const std::string& resourceLibrary,
                        std::string* error = nullptr);

// Fills the template's named cells. The first failure ends the filling there (false, with the reason); what was
// filled until then stays. A logo that cannot be placed is left out. The line's cells and the firmware column are
// filled where the template has them (a template of an older program has not).
bool FillWorkbook(TXlsxWorkbook& workbook, const TProjectReportInputs& inputs, const std::vector<TReportDevice>& rows,
                  const TUiTextHandler& texts, std::string* error = nullptr);

// The project's report as the report dialog makes it: the template opened (the file beside the resource library,
// else its resource), the program's name and version and today's date added to inputs, the devices' rows taken
// under the project's lock, the named cells filled. False with the reason when the template cannot be opened;
// filling errors are not reported (the report is saved as far as it was filled).
bool BuildProjectReport(TXlsxWorkbook& workbook, TProjectReportInputs inputs, const TDevices& devices,
                        const TConfig& config, const TUiTextHandler& texts, std::string* error = nullptr);

// Saves in the format the extension names: ".xls" through the office converter (officeProfile: its profile folder,
// "" for a temporary one), anything else as .xlsx.
bool SaveReport(const TXlsxWorkbook& workbook, const std::string& path, std::string* error = nullptr,
                const std::string& officeProfile = "");
