// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/ReportCommand.h"

#include <filesystem>

#include "core/base/Config.h"
#include "core/base/FileUtil.h"
#include "core/base/FmtException.h"
#include "core/base/UiTextHandler.h"
#include "core/devices/Devices.h"
#include "core/devices/Models.h"
#include "core/devices/ProjectFile.h"
#include "core/report/XlsxWorkbook.h"

namespace {

// 16 << 20 bytes is 16 MiB, the largest logo file read.
constexpr size_t kMaxLogoBytes = 16u << 20;  // as an entry of a workbook may be

// error may be null, and the reason is then dropped.
std::optional<TReportOptions> Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return std::nullopt;
}

// The report dialog's fields by their option.
std::string* Field(TReportOptions& o, const std::string& option) {
  // The pointers point into o, so a returned field is valid only as long as o is; an unknown
  // option gives nullptr.
  TProjectReportInputs& i = o.Inputs;
  const std::pair<const char*, std::string*> fields[] = {
      {"--plant", &i.PlantName},
      {"--recipient-company", &i.RecipientCompany},
      {"--recipient-name", &i.RecipientName},
      {"--recipient-contact", &i.RecipientContact},
      {"--recipient-address", &i.RecipientAddress},
      {"--recipient-country", &i.RecipientCountry},
      {"--editor-company", &i.EditorCompany},
      {"--editor-name", &i.EditorName},
      {"--editor-contact", &i.EditorContact},
      {"--editor-address", &i.EditorAddress},
      {"--editor-country", &i.EditorCountry},
      {"--project", &o.Project},
      {"--out", &o.Out},
      {"--logo", &o.Logo},
      {"--language", &o.Language},
  };
  for (const auto& [name, field] : fields)
    if (option == name) return field;
  return nullptr;
}

// The caller must keep at + 3 inside b: the bytes 00 00 01 F4 give 500.
uint32_t BigEndian32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 | static_cast<unsigned char>(b[at + 3]);
}

}  // namespace

// Each known option takes the next argument, and a repeat overwrites the earlier value. --project
// and --out are required unless help is asked for.
std::optional<TReportOptions> ParseReportArguments(const std::vector<std::string>& arguments, std::string* error) {
  TReportOptions options;
  std::vector<std::string> args = arguments;
  if (!TakeCommonOptions(args, options, error)) return std::nullopt;
  if (options.Help) return options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string* field = Field(options, args[i]);
    if (!field) return Fail(error, "unknown argument " + args[i]);
    if (i + 1 >= args.size()) return Fail(error, args[i] + " needs a value");
    *field = args[++i];
  }
  if (options.Project.empty()) return Fail(error, "--project is needed");
  if (options.Out.empty()) return Fail(error, "--out is needed");
  // As the report dialog does: a name without an extension is saved as a workbook.
  options.Out = WithDefaultExtension(options.Out, ".xlsx");
  return options;
}

std::optional<TReportImage> LoadPngLogo(const std::string& path, std::string* error) {
  std::string bytes, why;
  if (!ReadWholeFile(path, bytes, kMaxLogoBytes, &why)) {
    if (error) *error = "the logo cannot be read: " + why;
    return std::nullopt;
  }
  // Signature, then the IHDR chunk with the width and the height.
  static const char kSignature[] = "\x89PNG\r\n\x1a\n";
  // At least 24 bytes are needed: the 8-byte signature, the 4-byte chunk length, "IHDR", then the
  // width at offset 16 and the height at 20, both big-endian. Only this header is checked.
  if (bytes.size() < 24 || bytes.compare(0, 8, kSignature, 8) != 0 || bytes.compare(12, 4, "IHDR") != 0) {
    if (error) *error = "the logo is not a PNG picture: " + path;
    return std::nullopt;
  }
  TReportImage logo;
  // Each size is capped at 1 << 20 (1048576), so the cast to int cannot overflow.
  logo.Width = static_cast<int>(std::min<uint32_t>(BigEndian32(bytes, 16), 1u << 20));
  logo.Height = static_cast<int>(std::min<uint32_t>(BigEndian32(bytes, 20), 1u << 20));
  logo.Bytes = std::move(bytes);
  logo.Extension = "png";
  return logo;
}

int RunReportCommand(const std::vector<std::string>& args) {
  std::string error;
  std::optional<TReportOptions> parsed = ParseReportArguments(args, &error);
  if (!parsed) {
    PrintError(error);
    return kUsage;
  }
  TReportOptions& options = *parsed;
  std::optional<TReportImage> logo;
  if (!options.Logo.empty()) {
    logo = LoadPngLogo(options.Logo, &error);
    if (!logo) {
      PrintError(error);
      return kFailure;
    }
    // Inputs.Logo points into the local optional, so it is valid only until this function returns.
    options.Inputs.Logo = &*logo;
  }
  TModels models;
  TConfig config;
  if (!LoadProgramProductData(config, models)) return kFailure;
  TUiTextHandler texts;
  // Languages are loaded only when --language is given, from the configured directory and the
  // program's own directory; an exception while loading ends the run with kFailure.
  if (!options.Language.empty()) {
    try {
      texts.LoadLanguages(config.LanguageDir, std::filesystem::path(ProgramFilePath()).parent_path().string());
    } catch (const std::exception& e) {
      PrintError(std::string("the languages cannot be read: ") + e.what());
      return kFailure;
    }
    // A true result from SetLanguage is reported, and the report goes on.
    if (texts.SetLanguage(options.Language, false)) PrintError("no texts for the language " + options.Language + ": English kept");
  }
  TDevices devices(models);
  try {
    // Only FmtException is caught here.
    LoadProjectFile(options.Project, devices);
  } catch (const FmtException& e) {
    PrintError(e.what());
    return kFailure;
  }
  TProgress progress(options.Quiet);
  progress.Status("writing the report");
  TXlsxWorkbook workbook;
  // && stops at the first failure: nothing is saved when building fails, and error holds the
  // reason from whichever step failed.
  const bool ok = BuildProjectReport(workbook, options.Inputs, devices, config, texts, &error) &&
                  SaveReport(workbook, options.Out, &error);
  progress.Clear();
  if (!ok) {
    PrintError("the report cannot be written: " + error);
    return kFailure;
  }
  TResultTable table;
  table.Columns = {{"report", "Report"}, {"devices", "Devices"}};
  // One row: the output file name and the count of loaded devices.
  table.Rows = {{options.Out, devices.Count()}};
  switch (options.Format) {
    case TOutputFormat::Table: PrintOut(FormatTable(table)); break;
    case TOutputFormat::Csv: PrintOut(FormatCsv(table)); break;
    // JSON gets the single row as an object, not as an array: {"report": "plant.xlsx", "devices":
    // 3}.
    case TOutputFormat::Json: PrintOut(FormatJson(JsonRows(table)[0])); break;
  }
  return kFound;
}
