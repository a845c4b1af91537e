// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How vekcfg-cli prints a result: named columns and rows as an aligned table, as CSV (RFC 4180) or as JSON.
// A cell is a JSON value, so that numbers stay numbers in JSON and print plainly in the table and in CSV.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

enum class TOutputFormat { Table, Csv, Json };

struct TColumn {
  std::string Key;    // snake_case: the JSON field name, stable for scripts
  std::string Title;  // the table's and the CSV's header
};

struct TResultTable {
  std::vector<TColumn> Columns;
  std::vector<std::vector<nlohmann::json>> Rows;  // one cell per column; null prints empty
};

// A cell as text: strings as they are, numbers in their shortest exact form, null empty.
std::string CellText(const nlohmann::json& cell);

// Columns a text takes on a terminal: its UTF-8 characters ("°" is one).
size_t DisplayWidth(const std::string& text);
// text padded with spaces to width columns.
std::string PadRight(const std::string& text, size_t width);

// Aligned columns two spaces apart, the header line first; the last column is not padded.
std::string FormatTable(const TResultTable& table);

// One CSV record (RFC 4180): a field with a comma, a quote or a line break is quoted, its quotes doubled; CRLF ends it.
std::string CsvRecord(const std::vector<std::string>& fields);
std::string CsvHeader(const TResultTable& table);
std::string CsvRow(const std::vector<nlohmann::json>& row);
// The header record, then one record a row.
std::string FormatCsv(const TResultTable& table);

// The rows as an array of objects keyed by the columns' keys.
nlohmann::json JsonRows(const TResultTable& table);
// One JSON document, indented, ending with a line feed.
std::string FormatJson(const nlohmann::json& document);
