// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/acceptance/AcceptanceSheet.h"

#include <zip.h>

#include <ctime>
#include <utility>
#include <vector>

#include "core/base/FileUtil.h"
#include "core/base/UiTextHandler.h"
#include "core/report/XlsxWorkbook.h"

namespace {

constexpr const char* kSection = "Site acceptance";

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

std::string Escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // Control characters other than tab and line feed are not allowed in XML.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n') out += c;
    }
  }
  return out;
}

// One row of inline strings (style 1: bold for titles).
std::string Row(int row, const std::vector<std::string>& cells, bool bold = false) {
  std::string xml = "<row r=\"" + std::to_string(row) + "\">";
  for (size_t c = 0; c < cells.size(); ++c)
    xml += "<c r=\"" + CellRef(row, static_cast<int>(c) + 1) + "\" t=\"inlineStr\"" + (bold ? " s=\"1\"" : "") +
           "><is><t xml:space=\"preserve\">" + Escape(cells[c]) + "</t></is></c>";
  return xml + "</row>";
}

std::string SheetXml(const TAcceptanceRun& run, const TAcceptanceSheetInputs& in, const TUiTextHandler& texts) {
  const auto t = [&](const char* key, const char* text) { return texts.GetText(kSection, key, text); };
  std::string editor = in.EditorCompany;
  if (!in.EditorName.empty()) editor += (editor.empty() ? "" : ", ") + in.EditorName;
  int r = 0;
  std::string rows = Row(++r, {t("SheetTitle", "Acceptance")}, true);
  rows += Row(++r, {t("SheetDate", "Date and time"), in.DateTime});
  rows += Row(++r, {t("SheetEditor", "Editor"), editor});
  rows += Row(++r, {t("SheetPlant", "Plant"), in.PlantName});
  rows += Row(++r, {t("SheetSummary", "Summary"), AcceptanceSummary(run, texts)});
  ++r;
  rows += Row(++r,
              {t("SheetDevice", "Device"), t("SheetAddress", "Address"), t("SheetCheck", "Check"),
               t("SheetResult", "Result"), t("SheetReason", "Reason")},
              true);
  for (const TAcceptanceRow& row : run.Rows)
    rows += Row(++r,
                {row.Device, std::to_string(row.Unit), row.Check, AcceptanceResultText(row.Result, texts), row.Reason});
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
         "<cols><col min=\"1\" max=\"1\" width=\"24\" customWidth=\"1\"/><col min=\"2\" max=\"2\" width=\"10\" "
         "customWidth=\"1\"/><col min=\"3\" max=\"4\" width=\"22\" customWidth=\"1\"/><col min=\"5\" max=\"5\" "
         "width=\"90\" customWidth=\"1\"/></cols><sheetData>" +
         rows + "</sheetData></worksheet>";
}

// The parts of a workbook of one sheet named name.
std::vector<std::pair<std::string, std::string>> Parts(const std::string& name, const std::string& sheet) {
  return {
      {"[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
       "<Override PartName=\"/xl/workbook.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
       "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
       "<Override PartName=\"/xl/styles.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/></Types>"},
      {"_rels/.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
       "Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
       "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
       "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
       "<sheet name=\"" +
           Escape(name) + "\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
       "Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
       "Target=\"styles.xml\"/></Relationships>"},
      {"xl/styles.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
       "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
       "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
       "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
       "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
       "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
       "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
       "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
       "<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
       "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/></cellXfs>"
       "</styleSheet>"},
      {"xl/worksheets/sheet1.xml", sheet},
  };
}

// The parts as a ZIP archive in memory.
bool Zip(const std::vector<std::pair<std::string, std::string>>& parts, std::string& data, std::string* error) {
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &ze);
  if (!buffer) {
    zip_error_fini(&ze);
    return Fail(error, "out of memory");
  }
  zip_source_keep(buffer);
  zip_t* zip = zip_open_from_source(buffer, ZIP_TRUNCATE, &ze);
  zip_error_fini(&ze);
  if (!zip) {
    zip_source_free(buffer);
    return Fail(error, "cannot create the archive");
  }
  bool ok = true;
  for (const auto& [name, bytes] : parts) {
    zip_source_t* s = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
    if (!s || zip_file_add(zip, name.c_str(), s, ZIP_FL_ENC_UTF_8) < 0) {
      if (s) zip_source_free(s);
      ok = false;
      break;
    }
  }
  if (!ok || zip_close(zip) != 0) {
    zip_discard(zip);
    zip_source_free(buffer);
    return Fail(error, "cannot write the archive");
  }
  zip_stat_t st;
  zip_stat_init(&st);
  ok = zip_source_stat(buffer, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && zip_source_open(buffer) == 0;
  if (ok) {
    data.resize(st.size);
    ok = zip_source_read(buffer, data.data(), st.size) == static_cast<zip_int64_t>(st.size);
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  return ok || Fail(error, "cannot write the archive");
}

}  // namespace

std::string AcceptanceDateTime() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
  return text;
}

bool SaveAcceptanceWorkbook(const std::string& path, const TAcceptanceRun& run, const TAcceptanceSheetInputs& inputs,
                            const TUiTextHandler& texts, std::string* error) {
  std::string data;
  return Zip(Parts(texts.GetText(kSection, "SheetTitle", "Acceptance"), SheetXml(run, inputs, texts)), data, error) &&
         AtomicWriteFile(path, data, error);
}
