// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/CliOutput.h"

#include <algorithm>

std::string CellText(const nlohmann::json& cell) {
  // JSON null gives an empty cell and a string gives its text without quotes; any other value
  // gives its JSON text, so 12 gives "12" and true gives "true".
  if (cell.is_null()) return "";
  if (cell.is_string()) return cell.get<std::string>();
  return cell.dump();
}

size_t DisplayWidth(const std::string& text) {
  size_t n = 0;
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), that is, code points. "°C"
  // is 3 bytes but width 2.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

std::string PadRight(const std::string& text, size_t width) {
  const size_t w = DisplayWidth(text);
  return w >= width ? text : text + std::string(width - w, ' ');
}

std::string FormatTable(const TResultTable& table) {
  std::vector<std::vector<std::string>> lines(1);
  for (const TColumn& c : table.Columns) lines[0].push_back(c.Title);
  for (const auto& row : table.Rows) {
    lines.emplace_back();
    for (const auto& cell : row) lines.back().push_back(CellText(cell));
  }
  std::vector<size_t> widths(table.Columns.size(), 0);
  for (const auto& line : lines)
    for (size_t c = 0; c < line.size() && c < widths.size(); ++c) widths[c] = std::max(widths[c], DisplayWidth(line[c]));
  std::string text;
  for (const auto& line : lines) {
    for (size_t c = 0; c < line.size(); ++c)
      text += c + 1 < line.size() ? PadRight(line[c], widths[c] + 2) : line[c];
    text += '\n';
  }
  return text;
}

// A field holding a comma, quote, CR or LF is quoted, with each inner quote doubled: a"b,c becomes
// "a""b,c". Every record ends with CRLF.
std::string CsvRecord(const std::vector<std::string>& fields) {
  std::string record;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) record += ',';
    const std::string& f = fields[i];
    if (f.find_first_of(",\"\r\n") == std::string::npos) {
      record += f;
      continue;
    }
    record += '"';
    for (char c : f) record += c == '"' ? std::string("\"\"") : std::string(1, c);
    record += '"';
  }
  return record + "\r\n";
}

std::string CsvHeader(const TResultTable& table) {
  std::vector<std::string> titles;
  for (const TColumn& c : table.Columns) titles.push_back(c.Title);
  return CsvRecord(titles);
}

std::string CsvRow(const std::vector<nlohmann::json>& row) {
  std::vector<std::string> fields;
  for (const auto& cell : row) fields.push_back(CellText(cell));
  return CsvRecord(fields);
}

std::string FormatCsv(const TResultTable& table) {
  std::string text = CsvHeader(table);
  for (const auto& row : table.Rows) text += CsvRow(row);
  return text;
}

nlohmann::json JsonRows(const TResultTable& table) {
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& row : table.Rows) {
    nlohmann::json object = nlohmann::json::object();
    // Each row becomes an object keyed by the column keys. Short rows get null for their missing
    // cells, and cells beyond the columns are dropped.
    for (size_t c = 0; c < table.Columns.size(); ++c) object[table.Columns[c].Key] = c < row.size() ? row[c] : nullptr;
    rows.push_back(std::move(object));
  }
  return rows;
}

std::string FormatJson(const nlohmann::json& document) {
  // Texts from devices may hold bytes that are not UTF-8: they are replaced rather than ending the run.
  return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}
