// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The "Acceptance" sheet of an acceptance run: when and by whom it ran, every check with its result, the summary.
#include <string>

#include "core/acceptance/SiteAcceptance.h"
#include "core/report/XlsxWorkbook.h"

class TUiTextHandler;

struct TAcceptanceSheetInputs {
  std::string PlantName;
  std::string EditorCompany, EditorName;  // who ran it: the report's editor fields
  std::string DateTime;                   // "2026-12-14 13:40", local time
};

// The local time now as the sheet writes it.
std::string AcceptanceDateTime();

// Adds the sheet after the workbook's last one, named by its title (numbered when a sheet has that name already);
// false with the reason.
bool AddAcceptanceSheet(TXlsxWorkbook& workbook, const TAcceptanceRun& run, const TAcceptanceSheetInputs& inputs,
                        const TUiTextHandler& texts, std::string* error = nullptr);
// A workbook (.xlsx) holding the sheet alone, saved atomically; false with the reason.
bool SaveAcceptanceWorkbook(const std::string& path, const TAcceptanceRun& run, const TAcceptanceSheetInputs& inputs,
                            const TUiTextHandler& texts, std::string* error = nullptr);
