// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/acceptance/AcceptanceSheet.h"

#include <ctime>
#include <vector>

#include "core/base/MiscRout.h"
#include "core/base/UiTextHandler.h"

namespace {

constexpr const char* kSection = "Site acceptance";
// Column widths in characters: device, address, check, result, reason.
constexpr int kColumnWidths[] = {24, 10, 22, 22, 90};

// The sheet's name: its title, numbered when the workbook has a sheet of that name already.
std::string FreeSheetName(const TXlsxWorkbook& workbook, const std::string& title) {
  const std::vector<std::string> names = workbook.SheetNames();
  const auto taken = [&](const std::string& name) {
    for (const std::string& n : names)
      if (EqualsNoCase(n, name)) return true;
    return false;
  };
  std::string name = title;
  // Names compare without regard to case. With "Acceptance" and "acceptance (2)" taken, the loop
  // tries 2, then 3, and returns "Acceptance (3)".
  for (int n = 2; taken(name); ++n) name = title + " (" + std::to_string(n) + ")";
  return name;
}

}  // namespace

std::string AcceptanceDateTime() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // localtime_r fills a tm owned here instead of a shared static one. The format gives 16
  // characters, well inside the 32-byte buffer.
  localtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
  return text;
}

bool AddAcceptanceSheet(TXlsxWorkbook& workbook, const TAcceptanceRun& run, const TAcceptanceSheetInputs& in,
                        const TUiTextHandler& texts, std::string* error) {
  const auto t = [&](const char* key, const char* text) { return texts.GetText(kSection, key, text); };
  if (!workbook.AddSheet(FreeSheetName(workbook, t("SheetTitle", "Acceptance")), error)) return false;
  // r is the last row written, and row() increments it before writing, so the title lands in row
  // 1. Columns are 1-based as well.
  int r = 0;
  const auto row = [&](const std::vector<std::string>& cells, bool bold) {
    ++r;
    for (size_t c = 0; c < cells.size(); ++c) {
      const int col = static_cast<int>(c) + 1;
      // A cell that fails ends the row at once, and the && chain below then writes nothing more,
      // so *error keeps the reason of the first failure.
      if (!workbook.SetText(r, col, cells[c], error) || (bold && !workbook.SetBold(r, col, error))) return false;
    }
    return true;
  };
  std::string editor = in.EditorCompany;
  // Company and name are joined by ", " only when both are set. Either one alone stands by itself,
  // and both empty leave the cell empty.
  if (!in.EditorName.empty()) editor += (editor.empty() ? "" : ", ") + in.EditorName;
  bool ok = row({t("SheetTitle", "Acceptance")}, true) && row({t("SheetDate", "Date and time"), in.DateTime}, false) &&
            row({t("SheetEditor", "Editor"), editor}, false) && row({t("SheetPlant", "Plant"), in.PlantName}, false) &&
            row({t("SheetSummary", "Summary"), AcceptanceSummary(run, texts)}, false);
  // Rows 1 to 5 hold the header and row 6 stays blank. The bold table headings go to row 7, and
  // checks follow from row 8 in run order.
  ++r;  // a blank row before the table
  ok = ok && row({t("SheetDevice", "Device"), t("SheetAddress", "Address"), t("SheetCheck", "Check"),
                  t("SheetResult", "Result"), t("SheetReason", "Reason")},
                 true);
  for (const TAcceptanceRow& check : run.Rows)
    ok = ok && row({check.Device, std::to_string(check.Unit), check.Check, AcceptanceResultText(check.Result, texts),
                    check.Reason},
                   false);
  for (int c = 0; ok && c < static_cast<int>(std::size(kColumnWidths)); ++c)
    ok = workbook.SetColumnWidth(c + 1, kColumnWidths[c] * 256, error);
  return ok;
}

bool SaveAcceptanceWorkbook(const std::string& path, const TAcceptanceRun& run, const TAcceptanceSheetInputs& inputs,
                            const TUiTextHandler& texts, std::string* error) {
  TXlsxWorkbook workbook;
  workbook.Create();
  // The workbook is saved only once the sheet was built; a failed sheet means this call writes no
  // file.
  return AddAcceptanceSheet(workbook, run, inputs, texts, error) && workbook.Save(path, error);
}
