// SPDX-License-Identifier: GPL-3.0-or-later
// The report's workbook template, opened from memory and filled as the project report fills it (named cells,
// the logo, the date, device rows copied down), then saved to memory and opened again.
// Input: flags, then the payload. With flag bit 0 the payload is the .xlsx file as it is; otherwise the harness
// packs the parts itself (see FuzzZip.h: "[Content_Types].xml" first, then "name\ncontents" parts, deflated
// with bit 1), so the workbook's XML parts are reached. Bits 2-3: how many device rows (0-3); bit 4: a logo.
#include <string>
#include <vector>

#include "core/base/UiTextHandler.h"
#include "core/report/ProjectReport.h"
#include "fuzz/FuzzZip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  const std::string payload(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string file = (flags & 1) ? payload : BuildZip(SplitMembers(payload, "[Content_Types].xml"), flags & 2, "");
  TXlsxWorkbook workbook;
  if (!workbook.OpenMemory(file)) return 0;

  const TReportImage logo{"\x89PNG\r\n\x1a\n", "png", 40, 20};
  TProjectReportInputs inputs;
  inputs.PlantName = "Plant";
  inputs.EditorName = "=1+1";
  inputs.Logo = (flags & 0x10) ? &logo : nullptr;
  inputs.CreationDate = WorkbookDate(2026, 12, 14);
  const std::vector<TReportDevice> rows((flags >> 2) & 3, TReportDevice{"Meter", "A1", "1", "d", 1, 5, true});
  TUiTextHandler texts;
  FillWorkbook(workbook, inputs, rows, texts);
  workbook.CellValue(1, 1);

  std::string saved;
  if (workbook.SaveToMemory(saved)) {
    TXlsxWorkbook again;
    again.OpenMemory(saved);
  }
  return 0;
}
