// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A small .xlsx template engine: the workbook's parts are held in memory, the parts it changes (the active sheet,
// relationships, content types, drawings, added sheets) are edited as XML and everything else is written back byte
// for byte. Rows and columns are numbered from 1.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct TXlsxRange {
  std::string Sheet;
  int FirstRow = 0, FirstCol = 0, LastRow = 0, LastCol = 0;
};

// Excel's pixel conversions at 96 dots per inch: 15 twentieths of a point make a pixel, 9525 EMU a pixel.
inline constexpr int kTwipsPerPixel = 15;
inline constexpr int kEmuPerPixel = 9525;
// Width in pixels of the widest digit of the workbook's default font (Calibri 11 and Arial 10 both give 7): column
// widths are counted in 1/256 of it.
inline constexpr int kMaxDigitWidthPixels = 7;

// All parts of a workbook together, unpacked (each part is also held to the ZIP reader's limits).
inline constexpr uint64_t kMaxWorkbookBytes = 64ull << 20;
// Cells one CopyRangeDown may write (range cells times copies): a template's device row copied once per device,
// with room to spare; a range of half the sheet would otherwise be held in memory cell by cell.
inline constexpr long long kMaxCopiedCells = 1 << 16;

class TXlsxWorkbook {
public:
  TXlsxWorkbook();
  ~TXlsxWorkbook();
  TXlsxWorkbook(const TXlsxWorkbook&) = delete;
  TXlsxWorkbook& operator=(const TXlsxWorkbook&) = delete;

  // False with a reason when the file is not a workbook this engine can fill (or exceeds the archive limits).
  bool Open(const std::string& path, std::string* error = nullptr);
  bool OpenMemory(const std::string& data, std::string* error = nullptr);
  // A new workbook without a sheet yet (AddSheet makes the first): the package's frame and a plain style sheet.
  void Create();

  // Adds an empty worksheet named name after the last sheet; the cell, width and height calls act on it from then on
  // (the workbook still opens on the sheet it opened on). False when the name is not one a sheet can have or another
  // sheet has it already (ignoring case).
  bool AddSheet(const std::string& name, std::string* error = nullptr);
  // The sheets' names in the workbook's order.
  std::vector<std::string> SheetNames() const;

  // A defined name of the workbook (global or of any sheet), its first area. Names compare ignoring case.
  std::optional<TXlsxRange> FindName(const std::string& name) const;

  // Cells of the active sheet; the cell keeps its style. A text is always stored as text, never as a formula.
  bool SetText(int row, int col, const std::string& text, std::string* error = nullptr);
  bool SetNumber(int row, int col, double value, std::string* error = nullptr);
  // The cell's value as stored (text, or the number as written); empty when the cell has none.
  std::string CellValue(int row, int col) const;

  // Column width in 1/256 of a character; column-width units per pixel; row height in twentieths of a point.
  int ColumnWidth(int col) const;
  double WidthUnitsPerPixel() const { return 256.0 / kMaxDigitWidthPixels; }
  int RowHeight(int row) const;
  void SetRowHeight(int row, int twentieths);
  // Column width in 1/256 of a character, as ColumnWidth gives it.
  bool SetColumnWidth(int col, int width, std::string* error = nullptr);
  // The cell's font becomes bold, the rest of its format kept (the style sheet gets the bold style it lacks).
  bool SetBold(int row, int col, std::string* error = nullptr);

  // Copies the cells of range (values, styles, merged areas) times times downward, the first copy's top left
  // corner at (destRow, destCol), the next ones below it. Nothing is inserted: the copies overwrite what is there.
  bool CopyRangeDown(const TXlsxRange& range, int times, int destRow, int destCol, std::string* error = nullptr);

  // Places a picture (PNG, JPEG or GIF bytes, extension "png", "jpeg" or "gif") on the active sheet, its top left
  // corner offset by (rowOffset, colOffset) pixels from the top left of (row, col); it moves and resizes with its
  // cells.
  bool AddImage(const std::string& bytes, const std::string& extension, int row, int rowOffset, int col, int colOffset,
                int height, int width, std::string* error = nullptr);

  // The workbook as an .xlsx archive.
  bool SaveToMemory(std::string& data, std::string* error = nullptr) const;
  // Saved atomically: a failed save leaves an existing file as it was.
  bool Save(const std::string& path, std::string* error = nullptr) const;

private:
  struct TImpl;
  static bool HasSheet(const TImpl& impl, std::string* error);
  std::unique_ptr<TImpl> Impl;
};

// "B12" -> row 12, column 2; false when the text is not a cell reference ("$" signs allowed).
bool ParseCellRef(const std::string& ref, int& row, int& col);
std::string CellRef(int row, int col);
