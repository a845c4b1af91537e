// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/report/ProjectReport.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <shared_mutex>

#include "core/base/Config.h"
#include "core/base/FileUtil.h"
#include "core/base/MiscRout.h"
#include "core/base/ResourceLibrary.h"
#include "core/base/UiTextHandler.h"
#include "core/base/ZipReader.h"
#include "core/devices/Device.h"
#include "core/devices/Devices.h"
#include "core/devices/Models.h"
#include "core/devices/ModernDevice.h"
#include "core/report/OfficeConverter.h"

namespace fs = std::filesystem;

namespace {

// Every text this file looks up comes from this section of the language files.
constexpr const char* kSection = "Project report";
// What the system says when a library lacks a resource.
constexpr const char* kResourceMissingText = "The specified resource name cannot be found in the image file.";

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// "%s" placeholders of a looked-up text filled in order ("%%" a percent sign); texts from language files are
// never handed to printf.
std::string FillPlaceholders(const std::string& format, const std::vector<std::string>& args) {
  std::string out;
  size_t next = 0;
  // For example, "%s - Version %s" with {"A", "2"} gives "A - Version 2". A "%s" beyond the last
  // argument becomes empty, other "%x" pairs and a trailing '%' are copied unchanged, and "%%"
  // gives one '%'.
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (format[i + 1] == 's') {
        if (next < args.size()) out += args[next++];
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

}  // namespace

// Any code not listed, including an unset one, shows as "-".
std::string ConnectionText(int32_t code) {
  switch (code) {
    case kConn1n1E: return "1N1E";
    case kConn31E: return "3-1E";
    case kConn3n1E: return "3N1E";
    case kConn32E: return "3-2E";
    case kConn33E: return "3-3E";
    case kConn3n3E: return "3N3E";
    default: return "-";
  }
}

// The caller must hold devices.Lock, as BuildProjectReport does, while the list is walked. Model
// fields stay empty when a device has no model.
std::vector<TReportDevice> ReportDevices(const TDevices& devices) {
  std::vector<TReportDevice> rows;
  for (int i = 0; i < devices.Count(); ++i) {
    const TDevice* d = devices.Item(i);
    TReportDevice row;
    row.Name = d->Name;
    if (d->Model) {
      row.ArticleCode = d->Model->Name;
      row.Description = d->Model->Description;
    }
    row.Address = d->AddressText(false);
    row.Connection = d->GetConnection();
    row.Kta = d->GetKta();
    // "Modern" depends on the object's dynamic type, which is later shown as "Standard" versus
    // "Basic" protocol.
    row.Modern = dynamic_cast<const TModernDevice*>(d) != nullptr;
    // A firmware version of 0 leaves Firmware empty, which the table later shows as "-".
    if (d->FwVersion != 0) row.Firmware = TModel::VersionText(d->FwVersion);
    rows.push_back(std::move(row));
  }
  return rows;
}

// When Kind is outside ckModbusRtu..ckBacnet, Known stays false and nothing is written to the
// sheet. kProtocols is indexed by Kind directly.
TReportLine ReportLine(const TModbusClientParams& c, const TUiTextHandler& texts) {
  TReportLine line;
  static const char* const kProtocols[] = {"Modbus RTU", "Modbus TCP", "M-Bus", "BACnet"};
  if (c.Kind < ckModbusRtu || c.Kind > ckBacnet) return line;
  line.Known = true;
  line.Protocol = kProtocols[c.Kind];
  // A TCP line is reported as a gateway with host:port; it has no rate or parity.
  if (c.Kind == ckModbusTcp) {
    line.Gateway = true;
    line.Address = c.Host + ":" + std::to_string(c.Port);
    return line;
  }
  // Each parity has a language-file key and an English default. A parity outside 0..2 leaves the
  // text empty, and a rate of 0 or less leaves the rate empty.
  static const char* const kParities[][2] = {{"ParityNone", "none"}, {"ParityOdd", "odd"}, {"ParityEven", "even"}};
  if (c.BaudRate > 0) line.BaudRate = std::to_string(c.BaudRate);
  if (c.Parity >= 0 && c.Parity <= 2)
    line.Parity = texts.GetText("Search List", kParities[c.Parity][0], kParities[c.Parity][1]);
  // The serial line always runs with one stop bit, so this value is fixed.
  line.StopBits = "1";
  return line;
}

// The result counts days from 1899-12-30, the serial-date origin spreadsheets use. The origin
// itself gives 0, the next day 1, and earlier days give negative numbers.
double WorkbookDate(int year, int month, int day) {
  using namespace std::chrono;
  const sys_days date = year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                       std::chrono::day{static_cast<unsigned>(day)}};
  const sys_days epoch = year_month_day{std::chrono::year{1899}, December, std::chrono::day{30}};
  return static_cast<double>((date - epoch).count());
}

// Uses the local calendar day, not UTC, so the report shows the date the user sees.
double TodayWorkbookDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return WorkbookDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// The logo is fitted inside the box less 2 pixels and centred. For a 100x50 box and a 400x100
// image, the ratio 4 beats 2, so Width is 98, Height int(98/4)=24, Left 1, Top 13. A 200x100 image
// gives 96x48 at Left 2, Top 1.
TLogoPlacement PlaceLogo(int boxWidth, int boxHeight, int imageWidth, int imageHeight) {
  TLogoPlacement p;
  // A box of 2 pixels or less, or an image with no size, returns the placement as
  // default-constructed.
  if (boxWidth <= 2 || boxHeight <= 2 || imageWidth <= 0 || imageHeight <= 0) return p;
  p.Width = boxWidth - 2;
  p.Height = boxHeight - 2;
  const float ratio = static_cast<float>(imageWidth) / static_cast<float>(imageHeight);
  const float boxRatio = static_cast<float>(boxWidth) / static_cast<float>(boxHeight);
  if (ratio > boxRatio)
    p.Height = static_cast<int>(static_cast<float>(p.Width) / ratio);
  else
    p.Width = static_cast<int>(static_cast<float>(p.Height) * ratio);
  p.Left = (boxWidth - p.Width) / 2;
  p.Top = (boxHeight - p.Height) / 2;
  return p;
}

// A missing or unreadable template file is not an error; only a failing resource library or a
// missing resource is.
bool OpenReportTemplate(TXlsxWorkbook& workbook, const std::string& programDir, const std::string& resourceLibrary,
                        std::string* error) {
  // A template beside the program wins; any failure to use it falls back to the built-in one.
  if (workbook.Open((fs::path(programDir) / kReportTemplateFileName).string())) return true;
  TResourceLibrary library;
  if (!library.Open(resourceLibrary)) return Fail(error, kResourceLibraryErrorText);
  const std::optional<std::string> data = library.GetRawData(kReportTemplateResource);
  if (!data) return Fail(error, kResourceMissingText);
  return workbook.OpenMemory(*data, error);
}

bool FillWorkbook(TXlsxWorkbook& wb, const TProjectReportInputs& in, const std::vector<TReportDevice>& rows,
                  const TUiTextHandler& texts, std::string* error) {
  // Language texts are looked up in kSection, with the English default when there is no
  // translation.
  auto text = [&texts](const char* key, const char* defaultText) { return texts.GetText(kSection, key, defaultText); };
  // A missing name sets the error text but does not stop anything itself; callers test the empty
  // optional.
  auto find = [&wb, error](const char* name) -> std::optional<TXlsxRange> {
    auto range = wb.FindName(name);
    if (!range) Fail(error, std::string("the template has no cell named ") + name);
    return range;
  };
  // Fails when the name is missing or the cell cannot be written; error then says which.
  auto set = [&](const char* name, const std::string& value) {
    const auto range = find(name);
    return range && wb.SetText(range->FirstRow, range->FirstCol, value, error);
  };

  // 1. Single cells, in this order.
  const std::pair<const char*, std::string> cells[] = {
      {"PlantName", in.PlantName},
      {"ReportTitle", text("XlsProjectOverview", "Project overview")},
      {"SoftwareId",
       FillPlaceholders(text("XlsSoftwareId", "%s - Version %s"), {in.ClientName, in.ProductVersionText})},
      {"CreationDateTag", text("XlsCreatedOn", "Created on")},
      {"EditorTableTitle", text("XlsEditorTab", "Editor")},
      {"EditorCompanyTag", text("XlsEditorCompany", "Company name")},
      {"EditorCompany", in.EditorCompany},
      {"EditorNameTag", text("XlsEditorName", "Editor name")},
      {"EditorName", in.EditorName},
      {"EditorContactTag", text("XlsEditorContact", "Contact info")},
      {"EditorContact", in.EditorContact},
      {"EditorAddressTag", text("XlsEditorAddress", "Address")},
      {"EditorAddress", in.EditorAddress},
      {"EditorCountryTag", text("XlsEditorCountry", "Country")},
      {"EditorCountry", in.EditorCountry},
      {"RecipientTableTitle", text("XlsRecipientTableTitle", "Recipient")},
      {"RecipientCompanyTag", text("XlsRecipientCompany", "Company name")},
      {"RecipientCompany", in.RecipientCompany},
      {"RecipientNameTag", text("XlsRecipientName", "Recipient name")},
      {"RecipientName", in.RecipientName},
      {"RecipientContactTag", text("XlsRecipientContact", "Contact info")},
      {"RecipientContact", in.RecipientContact},
      {"RecipientAddressTag", text("XlsRecipientAddress", "Address")},
      {"RecipientAddress", in.RecipientAddress},
      {"RecipientCountryTag", text("XlsRecipientCountry", "Country")},
      {"RecipientCountry", in.RecipientCountry},
      {"ClientTableTitle", text("XlsClientTableTitle", "Client IP ethernet device (optional)")},
      {"ClientDescriptionTag", text("XlsClientDescription", "Device description")},
      {"ClientIpAddressTag", text("XlsClientIpAddress", "IP address")},
      {"ClientSubnetMaskTag", text("XlsClientSubnetMask", "Subnet mask")},
      {"ClientGatewayTag", text("XlsClientGateway", "Default gateway")},
      {"GatewayTableTitle", text("XlsGatewayTableTitle", "IP intermediate gateway (optional)")},
      {"GatewayDescriptionTag", text("XlsGatewayDescription", "Device description")},
      {"GatewayIpAddressTag", text("XlsGatewayIpAddress", "IP address")},
      {"GatewaySubnetMaskTag", text("XlsGatewaySubnetMask", "Subnet mask")},
      {"GatewayGatewayTag", text("XlsGatewayGateway", "Default gateway")},
      {"SerialTableTitle", text("XlsSerialTableTitle", "Serial communication settings (optional)")},
      {"SerialProtocolTag", text("XlsSerialProtocol", "Protocol")},
      {"SerialBaudrateTag", text("XlsSerialBaudrate", "Baud rate")},
      {"SerialParityTag", text("XlsSerialParity", "Parity")},
      {"SerialStopBitsTag", text("XlsSerialStopBits", "Stop bits")},
      {"DevicesTableTitle", text("XlsDevicesTableTitle", "List of products")},
      {"DeviceNameTag", text("XlsDeviceName", "Name")},
      {"DeviceArticleCodeTag", text("XlsDeviceArticleCode", "Article code")},
      {"DeviceAddressTag", text("XlsDeviceAddress", "Address")},
      {"DeviceDescriptionTag", text("XlsDeviceDescription", "Description")},
      {"DeviceConnectionTag", text("XlsDeviceConnection", "Network configuration")},
      {"DeviceKtaTag", text("XlsDeviceKta", "CT Ratio")},
      {"DeviceProtocolTag", text("XlsDeviceProtocol", "Protocol")},
  };
  // The first cell that cannot be filled ends the whole fill, with error telling why.
  for (const auto& [name, value] : cells)
    if (!set(name, value)) return false;

  // 2. The logo, centred in its box; any failure leaves it out and the filling goes on.
  if (in.Logo && !in.Logo->Bytes.empty()) {
    // Width and height are summed over every column and row of the named range.
    if (const auto box = wb.FindName("RecipientLogo")) {
      long long widthUnits = 0, heightTwips = 0;
      for (int c = box->FirstCol; c <= box->LastCol; ++c) widthUnits += wb.ColumnWidth(c);
      for (int r = box->FirstRow; r <= box->LastRow; ++r) heightTwips += wb.RowHeight(r);
      // Column widths come in the workbook's own units, and row heights in twips. Both are turned
      // into pixels so PlaceLogo works in one unit.
      const int boxWidth = static_cast<int>(static_cast<double>(widthUnits) / wb.WidthUnitsPerPixel());
      const int boxHeight = static_cast<int>(heightTwips / kTwipsPerPixel);
      const TLogoPlacement p = PlaceLogo(boxWidth, boxHeight, in.Logo->Width, in.Logo->Height);
      // The box's placeholder text is cleared only once the image was really added; AddImage gets
      // no error pointer, so a refused image leaves no message.
      if (p.Width > 0 && p.Height > 0 &&
          wb.AddImage(in.Logo->Bytes, in.Logo->Extension, box->FirstRow, p.Top, box->FirstCol, p.Left, p.Height,
                      p.Width))
        wb.SetText(box->FirstRow, box->FirstCol, "");
    }
  }

  // 3. The creation date as a number; the template's format shows it as a date.
  const auto date = find("CreationDate");
  // The number is a day count (see WorkbookDate); the cell's own format shows it as a date.
  if (!date || !wb.SetNumber(date->FirstRow, date->FirstCol, in.CreationDate, error)) return false;

  // 4. The device rows: the template's row copied below itself once per further device.
  const char* const columnNames[] = {"DeviceName1",       "DeviceArticleCode1", "DeviceAddress1", "DeviceDescription1",
                                     "DeviceConnection1", "DeviceKta1",         "DeviceProtocol1"};
  // All seven column names must exist; the first missing one fails the fill.
  int columns[7] = {};
  for (int k = 0; k < 7; ++k) {
    const auto range = find(columnNames[k]);
    if (!range) return false;
    columns[k] = range->FirstCol;
  }
  // DeviceName1 was already found in the loop above, so the optional holds a value here.
  const int firstRow = wb.FindName("DeviceName1")->FirstRow;
  const auto deviceRow = find("Device1");
  if (!deviceRow) return false;
  // The template row serves the first device, so it is copied rows.size()-1 times below itself.
  // One device needs no copy, and with none the template row stays as it is.
  if (!rows.empty() &&
      !wb.CopyRangeDown(*deviceRow, static_cast<int>(rows.size()) - 1, firstRow + 1, columns[0], error))
    return false;

  // 5. One row per device.
  const int height = wb.RowHeight(firstRow);
  // Both protocol labels are looked up once, outside the loop.
  const std::string standard = text("XlsDeviceProtocolStd", "Standard");
  const std::string basic = text("XlsDeviceProtocolBasic", "Basic");
  for (size_t i = 0; i < rows.size(); ++i) {
    const int row = firstRow + static_cast<int>(i);
    // Copied rows get the template row's height.
    if (i > 0) wb.SetRowHeight(row, height);
    const TReportDevice& d = rows[i];
    // Empty fields and a CT ratio below 1 show as "-".
    const std::string values[7] = {d.Name.empty() ? "-" : d.Name,       d.ArticleCode.empty() ? "-" : d.ArticleCode,
                                   d.Address.empty() ? "-" : d.Address, d.Description.empty() ? "-" : d.Description,
                                   ConnectionText(d.Connection),        d.Kta >= 1 ? std::to_string(d.Kta) : "-",
                                   d.Modern ? standard : basic};
    for (int k = 0; k < 7; ++k)
      if (!wb.SetText(row, columns[k], values[k], error)) return false;
  }

  // 6. What the program knows beyond the device table, where the template has room for it.
  auto setIfNamed = [&wb, error](const char* name, const std::string& value) {
    // A name the template lacks counts as success; only a failed write fails.
    const auto range = wb.FindName(name);
    return !range || wb.SetText(range->FirstRow, range->FirstCol, value, error);
  };
  // The firmware column is filled only when the template names DeviceFirmware1, one cell per
  // device row.
  if (const auto firmware = wb.FindName("DeviceFirmware1")) {
    if (!setIfNamed("DeviceFirmwareTag", text("XlsDeviceFirmware", "Firmware"))) return false;
    for (size_t i = 0; i < rows.size(); ++i)
      if (!wb.SetText(firstRow + static_cast<int>(i), firmware->FirstCol,
                      rows[i].Firmware.empty() ? "-" : rows[i].Firmware, error))
        return false;
  }
  const TReportLine& line = in.Line;
  // A gateway line fills the gateway table, a serial line the serial table, and an unknown line
  // neither.
  if (line.Known && line.Gateway)
    return setIfNamed("GatewayDescription", line.Protocol) && setIfNamed("GatewayIpAddress", line.Address);
  if (line.Known)
    return setIfNamed("SerialProtocol", line.Protocol) && setIfNamed("SerialBaudrate", line.BaudRate) &&
           setIfNamed("SerialParity", line.Parity) && setIfNamed("SerialStopBits", line.StopBits);
  return true;
}

// Only an ".xls" path goes through the office converter; every other extension is saved directly.
bool SaveReport(const TXlsxWorkbook& workbook, const std::string& path, std::string* error,
                const std::string& officeProfile) {
  // The extension is lowered, so ".XLS" is converted too.
  const std::string extension = ToLowerAscii(fs::path(path).extension().string());
  if (extension != ".xls") return workbook.Save(path, error);
  // Excel 97-2003: the .xlsx made in a private folder, converted there, and the result saved in place.
  if (FindOfficeConverter().empty()) return Fail(error, kOfficeMissingText);
  std::string pattern = (fs::temp_directory_path() / "vek-report-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return Fail(error, "cannot make a temporary folder");
  const fs::path work = pattern;
  bool ok = false;
  {
    TOfficeConversion job;
    job.Input = (work / "report.xlsx").string();
    job.Format = "xls";
    job.OutputDir = (work / "out").string();
    job.ProfileDir = officeProfile;
    std::string converted, bytes;
    std::error_code ec;
    fs::create_directories(job.OutputDir, ec);
    // The chain stops at the first failing step, and error keeps that step's reason.
    // AtomicWriteFile writes the bytes to the user's path, and reading is bounded by
    // kMaxZipArchiveSize.
    ok = workbook.Save(job.Input, error) && ConvertWithOffice(job, converted, error) &&
         ReadWholeFile(converted, bytes, kMaxZipArchiveSize, error) && AtomicWriteFile(path, bytes, error);
  }
  std::error_code ec;
  // The folder and everything in it are removed whether the steps succeeded or not.
  fs::remove_all(work, ec);
  return ok;
}

bool BuildProjectReport(TXlsxWorkbook& workbook, TProjectReportInputs inputs, const TDevices& devices,
                        const TConfig& config, const TUiTextHandler& texts, std::string* error) {
  // The template beside the program is looked for in the folder that holds the resource library.
  const std::string programDir = std::filesystem::path(config.ResourceLibraryPath).parent_path().string();
  if (!OpenReportTemplate(workbook, programDir, config.ResourceLibraryPath, error)) return false;
  // inputs is a copy, so these values do not reach the caller's structure.
  inputs.ClientName = config.ClientName;
  inputs.ProductVersionText = config.ProductVersionText;
  inputs.CreationDate = TodayWorkbookDate();
  std::vector<TReportDevice> rows;
  {
    // The device list and channel are copied under a shared lock, so the workbook is filled
    // without holding it.
    std::shared_lock lock(devices.Lock);
    rows = ReportDevices(devices);
    inputs.Line = ReportLine(devices.Channel, texts);
  }
  FillWorkbook(workbook, inputs, rows, texts);
  return true;
}
