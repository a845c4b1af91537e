// SPDX-License-Identifier: GPL-3.0-or-later
// The .xlsx template engine on the built template and on small workbooks.
#include <gtest/gtest.h>

#include <set>

#include "core/base/ZipReader.h"
#include "core/report/XlsxWorkbook.h"
#include "tests/TestUtil.h"
#include "tests/core/report/ReportTestSupport.h"

namespace {

using reporttest::MakeZip;
using reporttest::ZipEntryText;

// A minimal workbook whose one sheet has the given cell table and extra sheet XML.
std::string SmallWorkbook(const std::string& sheetData, const std::string& names = "",
                          const std::string& afterData = "") {
  // The sheet's default row is 15 points high, and columns B and C are 20 characters wide; the
  // width and picture tests below rely on both. afterData goes after sheetData, where merges,
  // margins and table parts belong.
  const std::string ws =
      "<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/"
      "2006/main\"><sheetFormatPr defaultRowHeight=\"15\"/><cols><col min=\"2\" max=\"3\" "
      "width=\"20\" customWidth=\"1\"/></cols><sheetData>" +
      sheetData + "</sheetData>" + afterData + "</worksheet>";
  // Five parts make the smallest package these tests open: content types, the package relationship
  // to xl/workbook.xml, the workbook with its one sheet "S 1" and the given defined names, the
  // workbook's relationships, and the sheet itself.
  return MakeZip({
      {"[Content_Types].xml",
       "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>"},
      {"_rels/.rels",
       "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
       "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml",
       "<?xml version=\"1.0\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
       "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets><sheet name=\"S 1\" "
       "sheetId=\"1\" r:id=\"rId1\"/></sheets><definedNames>" +
           names + "</definedNames></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
       "worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
      {"xl/worksheets/sheet1.xml", ws},
  });
}

}  // namespace

// Columns count in base 26 from A = 1, so AA = 26 + 1 = 27 and XFD = 24 x 676 + 6 x 26 + 4 =
// 16384, the last column. CellRef writes the reference back without the $ signs.
TEST(XlsxWorkbook, CellReferences) {
  const struct {
    const char* Ref;
    int Row, Col;
    const char* Plain;
  } good[] = {{"A1", 1, 1, "A1"},
              {"$B$12", 12, 2, "B12"},
              {"Z3", 3, 26, "Z3"},
              {"AA1", 1, 27, "AA1"},
              {"XFD1048576", 1048576, 16384, "XFD1048576"}};
  for (const auto& c : good) {
    int row = 0, col = 0;
    ASSERT_TRUE(ParseCellRef(c.Ref, row, col)) << c.Ref;
    EXPECT_EQ(row, c.Row) << c.Ref;
    EXPECT_EQ(col, c.Col) << c.Ref;
    EXPECT_EQ(CellRef(row, col), c.Plain);
  }
  // Refused inputs: empty, letters alone, digits alone, row 0, column XFE one past XFD, row
  // 1048577 one past the last, trailing letters, four letters, and a sign.
  for (const char* bad : {"", "1", "A", "A0", "XFE1", "A1048577", "A1B", "ABCD1", "A-1"}) {
    int row = 0, col = 0;
    EXPECT_FALSE(ParseCellRef(bad, row, col)) << bad;
  }
}

TEST(XlsxWorkbook, NamesOfTheTemplateAreFoundInAnyCase) {
  TXlsxWorkbook wb;
  std::string error;
  ASSERT_TRUE(wb.OpenMemory(reporttest::TemplateBytes(), &error)) << error;
  // The name is asked for in lower case and is still found.
  const auto logo = wb.FindName("recipientlogo");
  ASSERT_TRUE(logo.has_value());
  EXPECT_EQ(logo->Sheet, "Report");
  EXPECT_EQ(logo->FirstRow, 1);
  EXPECT_EQ(logo->LastRow, 4);
  EXPECT_EQ(logo->LastCol - logo->FirstCol, 2);
  EXPECT_FALSE(wb.FindName("NoSuchName").has_value());
}

TEST(XlsxWorkbook, NamesWithQuotedSheetsAndSeveralAreas) {
  TXlsxWorkbook wb;
  std::string error;
  // Q lists two areas, the first with its corners swapped. The expected bounds B2:C4 come from
  // that first area alone, put in order, with the quotes around the sheet name dropped. L is local
  // to sheet 0 and has no $ signs; its column D is 4.
  ASSERT_TRUE(wb.OpenMemory(SmallWorkbook("",
                                          "<definedName name=\"Q\">'S 1'!$C$4:$B$2,'S 1'!$A$1</definedName>"
                                          "<definedName name=\"L\" localSheetId=\"0\">'S 1'!D5</definedName>"),
                            &error))
      << error;
  const auto q = wb.FindName("Q");
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->Sheet, "S 1");
  EXPECT_EQ(q->FirstRow, 2);
  EXPECT_EQ(q->FirstCol, 2);
  EXPECT_EQ(q->LastRow, 4);
  EXPECT_EQ(q->LastCol, 3);
  ASSERT_TRUE(wb.FindName("L").has_value());
  EXPECT_EQ(wb.FindName("L")->FirstCol, 4);
}

TEST(XlsxWorkbook, TextsStayTextsAndCellsKeepTheirStyle) {
  TXlsxWorkbook wb;
  // B2 starts as a formula with a cached value and style 7.
  ASSERT_TRUE(wb.OpenMemory(SmallWorkbook("<row r=\"2\"><c r=\"B2\" s=\"7\"><f>1+1</f><v>2</v></c></row>")));
  // All of these are expected back unchanged except "a\x01\x02b": its control characters are
  // dropped, so it reads back as "ab".
  const std::string texts[] = {"=1+1",
                               "+39 02",
                               "@x",
                               " padded ",
                               "a\x01\x02"
                               "b",
                               "line\nbreak",
                               "ünïcode"};
  int row = 3;
  for (const std::string& t : texts) ASSERT_TRUE(wb.SetText(row++, 2, t));
  // Overwriting the formula cell with text that starts with "=" must replace both the formula and
  // its cached value.
  ASSERT_TRUE(wb.SetText(2, 2, "=A1"));
  ASSERT_TRUE(wb.SetNumber(1, 5, 46370));
  std::string bytes;
  ASSERT_TRUE(wb.SaveToMemory(bytes));
  TXlsxWorkbook back;
  std::string error;
  ASSERT_TRUE(back.OpenMemory(bytes, &error)) << error;
  row = 3;
  for (const std::string& t : texts)
    EXPECT_EQ(back.CellValue(row++, 2), t == "a\x01\x02"
                                             "b"
                                            ? "ab"
                                            : t);
  EXPECT_EQ(back.CellValue(2, 2), "=A1");
  // A number reads back as its decimal text.
  EXPECT_EQ(back.CellValue(1, 5), "46370");
  // The formula is gone with its value, the style stays.
  const std::string sheet = ZipEntryText(bytes, "xl/worksheets/sheet1.xml");
  // No <f> is left, and B2 keeps s="7" while its type becomes an inline string.
  EXPECT_EQ(sheet.find("<f>"), std::string::npos);
  EXPECT_NE(sheet.find("<c r=\"B2\" s=\"7\" t=\"inlineStr\">"), std::string::npos) << sheet;
}

TEST(XlsxWorkbook, WidthsAndHeights) {
  TXlsxWorkbook wb;
  ASSERT_TRUE(wb.OpenMemory(SmallWorkbook("<row r=\"3\" ht=\"30\" customHeight=\"1\"/><row r=\"4\" hidden=\"1\"/>")));
  // Widths are in 1/256 of a character, so B's 20 characters give 5120.
  EXPECT_EQ(wb.ColumnWidth(2), 20 * 256);
  EXPECT_EQ(wb.ColumnWidth(1), 2340);  // 8 digits plus padding, 64 pixels
  // There are 256 / 7 width units per pixel, about 36.6, so A's default 2340 is 2340 x 7 / 256,
  // about 64 pixels.
  EXPECT_DOUBLE_EQ(wb.WidthUnitsPerPixel(), 256.0 / 7);
  // Heights are in twentieths of a point. The 30-point row 3 gives 600, the hidden row 4 gives 0,
  // and the unlisted row 9 gets the 15-point default, 300.
  EXPECT_EQ(wb.RowHeight(3), 600);
  EXPECT_EQ(wb.RowHeight(4), 0);
  EXPECT_EQ(wb.RowHeight(9), 300);
  // Setting a height works both on a row the sheet does not list (9) and on one with its own
  // height (3).
  wb.SetRowHeight(9, 450);
  wb.SetRowHeight(3, 360);
  EXPECT_EQ(wb.RowHeight(9), 450);
  EXPECT_EQ(wb.RowHeight(3), 360);
}

TEST(XlsxWorkbook, CopyDownOverwritesWithoutInserting) {
  TXlsxWorkbook wb;
  ASSERT_TRUE(wb.OpenMemory(
      SmallWorkbook("<row r=\"2\"><c r=\"B2\" s=\"3\" t=\"inlineStr\"><is><t>n</t></is></c><c r=\"D2\" s=\"4\"/></row>"
                    "<row r=\"4\"><c r=\"A4\"><v>1</v></c><c r=\"C4\"><v>9</v></c><c r=\"E4\"><v>5</v></c></row>"
                    "<row r=\"6\"><c r=\"B6\"><v>66</v></c></row>",
                    "", "<mergeCells count=\"1\"><mergeCell ref=\"C2:D2\"/></mergeCells>")));
  // Range B2:D2 of sheet S 1, given as sheet, first row, first column, last row, last column.
  TXlsxRange range{"S 1", 2, 2, 2, 4};
  // Three copies starting at row 3 overwrite rows 3 to 5 in columns B to D. Nothing is inserted,
  // so the rows below keep their place.
  ASSERT_TRUE(wb.CopyRangeDown(range, 3, 3, 2));
  for (int row = 3; row <= 5; ++row) {
    EXPECT_EQ(wb.CellValue(row, 2), "n") << row;
    EXPECT_EQ(wb.CellValue(row, 3), "") << row;  // empty in the source: emptied
  }
  EXPECT_EQ(wb.CellValue(4, 1), "1");   // left of the range: untouched
  EXPECT_EQ(wb.CellValue(4, 5), "5");   // right of it too
  EXPECT_EQ(wb.CellValue(6, 2), "66");  // below the copies: not moved
  std::string bytes;
  ASSERT_TRUE(wb.SaveToMemory(bytes));
  const std::string sheet = ZipEntryText(bytes, "xl/worksheets/sheet1.xml");
  // The merge C2:D2 is repeated on each copied row, so the count grows from 1 to 4.
  for (const char* merge : {"C3:D3", "C4:D4", "C5:D5"}) EXPECT_NE(sheet.find(merge), std::string::npos) << merge;
  EXPECT_NE(sheet.find("<mergeCells count=\"4\">"), std::string::npos);
  // The empty, styled D2 is copied as an empty cell that keeps style 4.
  EXPECT_NE(sheet.find("<c r=\"D5\" s=\"4\"/>"), std::string::npos) << sheet;
  // Zero copies are accepted. Two copies from row 1048576 would reach row 1048577, past the
  // sheet's last row, so they are refused.
  EXPECT_TRUE(wb.CopyRangeDown(range, 0, 3, 2));
  EXPECT_FALSE(wb.CopyRangeDown(range, 2, 1048576, 2));
}

TEST(XlsxWorkbook, CopiesOfMoreCellsThanTheCapAreRefused) {
  TXlsxWorkbook wb;
  ASSERT_TRUE(wb.OpenMemory(SmallWorkbook("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>")));
  struct Case {
    const char* what;
    TXlsxRange range;
    int times;
    bool copies;
  } cases[] = {
      // A template whose device row names most of the sheet: 976 rows of 16 383 cells.
      {"a range of most of the sheet", {"S 1", 25, 1, 1000, 16383}, 1, false},
      {"copied too often", {"S 1", 1, 1, 1, 256}, 257, false},
      {"at the cap", {"S 1", 1, 1, 1, 256}, 256, true},
  };
  // Cells written = range cells x copies, checked against kMaxCopiedCells = 65536. 976 x 16383
  // once is far over; 256 x 257 = 65792 is over by 256; 256 x 256 is exactly the cap and is
  // allowed.
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(wb.CopyRangeDown(c.range, c.times, 2, 1, &error), c.copies) << c.what;
    EXPECT_EQ(error, c.copies ? "" : "the copy would write too many cells") << c.what;
  }
  // The accepted case's 256 copies of A1 start at row 2 and so reach row 257.
  EXPECT_EQ(wb.CellValue(257, 1), "1");
  EXPECT_EQ(kMaxCopiedCells, 256 * 256);
}

TEST(XlsxWorkbook, ImageGetsDrawingRelationshipsAndContentTypes) {
  TXlsxWorkbook wb;
  ASSERT_TRUE(wb.OpenMemory(SmallWorkbook("", "",
                                          "<pageMargins left=\"1\" right=\"1\" top=\"1\" bottom=\"1\" "
                                          "header=\"0\" footer=\"0\"/><tableParts count=\"0\"/>")));
  const std::string png = reporttest::MakePng(10, 10);
  std::string error;
  // Columns B and C are 140 pixels wide: 150 pixels from 5 in B end 15 pixels into C.
  ASSERT_TRUE(wb.AddImage(png, "png", 2, 3, 2, 5, 40, 150, &error)) << error;
  ASSERT_TRUE(wb.AddImage(png, "PNG", 8, 0, 1, 0, 10, 10, &error)) << error;
  EXPECT_FALSE(wb.AddImage(png, "bmp", 1, 0, 1, 0, 10, 10));
  EXPECT_FALSE(wb.AddImage(png, "png", 1, 0, 1, 0, 0, 10));
  std::string bytes;
  ASSERT_TRUE(wb.SaveToMemory(bytes));
  const std::string sheet = ZipEntryText(bytes, "xl/worksheets/sheet1.xml");
  // The drawing element must come after pageMargins and before tableParts, the order the worksheet
  // schema sets.
  const size_t drawing = sheet.find("<drawing r:id=\"rId1\"/>");
  ASSERT_NE(drawing, std::string::npos) << sheet;
  EXPECT_LT(sheet.find("<pageMargins"), drawing);
  EXPECT_LT(drawing, sheet.find("<tableParts"));
  EXPECT_NE(ZipEntryText(bytes, "xl/worksheets/_rels/sheet1.xml.rels").find("../drawings/drawing1.xml"),
            std::string::npos);
  const std::string types = ZipEntryText(bytes, "[Content_Types].xml");
  EXPECT_NE(types.find("Extension=\"png\""), std::string::npos);
  EXPECT_NE(types.find("/xl/drawings/drawing1.xml"), std::string::npos);
  const std::string dr = ZipEntryText(bytes, "xl/drawings/drawing1.xml");
  // Offsets are in EMU, 9525 per pixel, so 5 pixels give 47625 and 3 give 28575. Rows and columns
  // count from 0 here, so B2 is col 1, row 1.
  EXPECT_NE(dr.find("<xdr:from><xdr:col>1</xdr:col><xdr:colOff>47625</xdr:colOff><xdr:row>1</xdr:row>"
                    "<xdr:rowOff>28575</xdr:rowOff></xdr:from>"),
            std::string::npos)
      << dr;
  // The bottom edge lies 3 + 40 = 43 pixels below the top of row 2. With 20-pixel rows (15
  // points), row 2 takes 17 and row 3 takes 20, so the edge ends 6 pixels into row 4, index 3.
  EXPECT_NE(dr.find("<xdr:to><xdr:col>2</xdr:col><xdr:colOff>142875</xdr:colOff><xdr:row>3</xdr:row>"),
            std::string::npos)
      << dr;
  // The extent is 150 x 9525 = 1428750 wide and 40 x 9525 = 381000 high.
  EXPECT_NE(dr.find("cx=\"1428750\" cy=\"381000\""), std::string::npos);
  // Equal bytes still give two media parts, and the second picture's relationship points at
  // image2.
  EXPECT_EQ(ZipEntryText(bytes, "xl/media/image1.png"), png);
  EXPECT_EQ(ZipEntryText(bytes, "xl/media/image2.png"), png);
  EXPECT_NE(ZipEntryText(bytes, "xl/drawings/_rels/drawing1.xml.rels").find("../media/image2.png"), std::string::npos);
}

TEST(XlsxWorkbook, RefusesWhatIsNotAWorkbook) {
  TTempDir dir;
  WriteFileText(dir / "x.xlsx", "not a zip");
  // Four inputs that are not workbooks: plain text, no content types part, XML that never closes,
  // and a workbook with no sheet. Each must be refused with an error text.
  const std::pair<std::string, std::string> cases[] = {
      {"text", "not a zip"},
      {"no content types", MakeZip({{"xl/workbook.xml", "<workbook/>"}})},
      {"bad xml", MakeZip({{"[Content_Types].xml", "<Types/>"}, {"xl/workbook.xml", "<workbook"}})},
      {"no sheet", MakeZip({{"[Content_Types].xml", "<Types/>"}, {"xl/workbook.xml", "<workbook/>"}})},
  };
  for (const auto& [what, bytes] : cases) {
    TXlsxWorkbook wb;
    std::string error;
    EXPECT_FALSE(wb.OpenMemory(bytes, &error)) << what;
    EXPECT_FALSE(error.empty()) << what;
  }
  TXlsxWorkbook wb;
  // Opening from a path refuses both a file that is not a ZIP and a missing file.
  EXPECT_FALSE(wb.Open(dir / "x.xlsx"));
  EXPECT_FALSE(wb.Open(dir / "missing.xlsx"));
}

TEST(XlsxWorkbook, RowsPastTheLastRowOfTheSheetAreRefused) {
  struct Case {
    const char* what;
    std::string sheetData;
    bool opens;
  } cases[] = {
      {"last row, then one without a number", "<row r=\"1048576\"><c r=\"A1048576\"/></row><row><c/></row>", false},
      {"a number past any int, then one without", "<row r=\"9999999999\"/><row><c/></row>", false},
      {"a number past the last row", "<row r=\"1048577\"/>", false},
      {"rows counted on from one before the last", "<row r=\"1048575\"/><row><c/></row>", true},
  };
  // A row without r takes the number after the row before it, so after 1048576 it would be
  // 1048577, past the last row. A number too big for an int is refused too, while 1048575 followed
  // by an unnumbered row ends exactly on the last row.
  for (const Case& c : cases) {
    TXlsxWorkbook wb;
    std::string error;
    EXPECT_EQ(wb.OpenMemory(SmallWorkbook(c.sheetData), &error), c.opens) << c.what;
    if (!c.opens) {
      EXPECT_EQ(error, "the active sheet has a row past its last one") << c.what;
    }
  }
  TXlsxWorkbook wb;
  // The unnumbered row becomes 1048576 and its cell without an address becomes column A, so 7
  // reads back there.
  ASSERT_TRUE(wb.OpenMemory(SmallWorkbook("<row r=\"1048575\"/><row><c><v>7</v></c></row>")));
  EXPECT_EQ(wb.CellValue(1048576, 1), "7");
}

TEST(XlsxWorkbook, SaveReplacesTheFileOrLeavesItAsItWas) {
  TTempDir dir;
  TXlsxWorkbook wb;
  ASSERT_TRUE(wb.OpenMemory(SmallWorkbook("")));
  ASSERT_TRUE(wb.SetText(1, 1, "first"));
  ASSERT_TRUE(wb.Save(dir / "r.xlsx"));
  TXlsxWorkbook back;
  ASSERT_TRUE(back.Open(dir / "r.xlsx"));
  EXPECT_EQ(back.CellValue(1, 1), "first");
  std::string error;
  EXPECT_FALSE(wb.Save(dir / "missing-folder/r.xlsx", &error));
  EXPECT_FALSE(error.empty());
}

TEST(XlsxWorkbook, RefusesWorkbooksThatUnpackBeyondTheCap) {
  // Five parts of 15 MiB that pack about 30:1: each within the ZIP reader's limits, together over the workbook's.
  TTempDir dir;
  // 15 MiB of 'x' with every 40th byte replaced by a letter from a linear congruential sequence,
  // so the part does not pack down to almost nothing.
  std::string data(15u << 20, 'x');
  uint32_t seed = 12345;
  for (size_t i = 0; i < data.size(); i += 40) {
    seed = seed * 1103515245u + 12345u;
    data[i] = static_cast<char>('a' + (seed >> 16) % 26);
  }
  std::vector<TZipFixtureEntry> entries;
  for (int i = 0; i < 5; ++i) entries.push_back({"part" + std::to_string(i) + ".bin", data, ""});
  // The five parts add up to 75 MiB unpacked, so opening must stop with the size error.
  ASSERT_TRUE(MakeZip(dir / "big.xlsx", entries));
  TXlsxWorkbook wb;
  std::string error;
  EXPECT_FALSE(wb.Open(dir / "big.xlsx", &error));
  EXPECT_EQ(error, "the workbook is too large");
}

TEST(XlsxWorkbook, AddedSheetLeavesEveryOtherPartOfTheTemplateAsItWas) {
  const std::string original = reporttest::TemplateBytes();
  TXlsxWorkbook wb;
  std::string error;
  ASSERT_TRUE(wb.OpenMemory(original, &error)) << error;
  // After AddSheet, the cell, width and value calls act on the new sheet, as the reads just below
  // show.
  ASSERT_TRUE(wb.AddSheet("Acceptance", &error)) << error;
  ASSERT_TRUE(wb.SetText(1, 1, "Checked", &error)) << error;
  ASSERT_TRUE(wb.SetNumber(2, 3, 4.5, &error)) << error;
  ASSERT_TRUE(wb.SetColumnWidth(2, 30 * 256, &error)) << error;
  EXPECT_EQ(wb.CellValue(1, 1), "Checked");
  EXPECT_EQ(wb.ColumnWidth(2), 30 * 256);
  EXPECT_EQ(wb.SheetNames(), (std::vector<std::string>{"Report", "Acceptance"}));
  std::string bytes;
  ASSERT_TRUE(wb.SaveToMemory(bytes, &error)) << error;

  // Only the lists of parts, sheets and relationships change; the report's sheet and the rest keep their bytes.
  const std::set<std::string> changed = {"[Content_Types].xml", "xl/workbook.xml", "xl/_rels/workbook.xml.rels"};
  TZipReader zip;
  ASSERT_TRUE(zip.OpenBuffer(original, &error)) << error;
  for (const TZipEntry& e : zip.Entries()) {
    if (changed.count(e.Name)) continue;
    EXPECT_EQ(ZipEntryText(bytes, e.Name), ZipEntryText(original, e.Name)) << e.Name;
  }
  EXPECT_NE(ZipEntryText(bytes, "[Content_Types].xml").find("PartName=\"/xl/worksheets/sheet2.xml\""),
            std::string::npos);
  EXPECT_NE(ZipEntryText(bytes, "xl/_rels/workbook.xml.rels").find("Target=\"worksheets/sheet2.xml\""),
            std::string::npos);
  const std::string sheet = ZipEntryText(bytes, "xl/worksheets/sheet2.xml");
  // The new width, 30 x 256, is written as a single-column entry of width 30 placed before
  // sheetData.
  EXPECT_NE(sheet.find("<cols><col min=\"2\" max=\"2\" width=\"30\" customWidth=\"1\"/></cols><sheetData>"),
            std::string::npos)
      << sheet;

  TXlsxWorkbook back;
  ASSERT_TRUE(back.OpenMemory(bytes, &error)) << error;
  EXPECT_EQ(back.SheetNames(), (std::vector<std::string>{"Report", "Acceptance"}));
  // It still opens on the report, its names intact.
  ASSERT_TRUE(back.FindName("PlantName"));
  EXPECT_EQ(back.FindName("PlantName")->Sheet, "Report");
  TXlsxWorkbook template_;
  ASSERT_TRUE(template_.OpenMemory(original));
  // Once reopened, the workbook reads row 1 from the report sheet again, not from the added one.
  for (int col = 1; col <= 3; ++col) EXPECT_EQ(back.CellValue(1, col), template_.CellValue(1, col)) << col;
  EXPECT_NE(back.CellValue(1, 1), "Checked");
}

TEST(XlsxWorkbook, SheetNamesAreCheckedAndEveryAddedSheetGetsItsOwnPart) {
  TXlsxWorkbook wb;
  ASSERT_TRUE(wb.OpenMemory(SmallWorkbook("")));
  // Sheet names must have 1 to 31 characters, counted as characters and not bytes. They may
  // contain none of / [ ] ?, may not be wrapped in quotes, and may not equal an existing sheet
  // ignoring case. The characters & and < are allowed.
  const std::pair<std::string, bool> cases[] = {
      {"", false},
      {std::string(32, 'x'), false},
      {std::string(31, 'x'), true},
      {"Collaudo \xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8"
       "\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8",
       true},  // 31 characters in 53 bytes
      {"a/b", false},
      {"a[1]", false},
      {"what?", false},
      {"'quoted'", false},
      {"s 1", false},  // the sheet there already, in another case
      {"S 2 & <more>", true},
  };
  for (const auto& [name, valid] : cases) EXPECT_EQ(wb.AddSheet(name), valid) << name;
  std::string bytes;
  ASSERT_TRUE(wb.SaveToMemory(bytes));
  TXlsxWorkbook back;
  ASSERT_TRUE(back.OpenMemory(bytes));
  const std::vector<std::string> names = back.SheetNames();
  // S 1 plus the three accepted names gives four sheets. The last has sheetId 4, and each added
  // sheet has its own part, sheet2 to sheet4.
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[3], "S 2 & <more>");
  const std::string workbook = ZipEntryText(bytes, "xl/workbook.xml");
  EXPECT_NE(workbook.find("sheetId=\"4\""), std::string::npos) << workbook;
  for (const char* part : {"xl/worksheets/sheet2.xml", "xl/worksheets/sheet3.xml", "xl/worksheets/sheet4.xml"})
    EXPECT_NE(ZipEntryText(bytes, part).find("<sheetData"), std::string::npos) << part;
}

TEST(XlsxWorkbook, AddedSheetIsListedInTheDocumentProperties) {
  // Extended properties listing one worksheet, S 1, and one named range, Total, in both
  // HeadingPairs and TitlesOfParts.
  const std::string app =
      "<?xml version=\"1.0\"?><Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/"
      "extended-properties\" xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
      "<HeadingPairs><vt:vector size=\"4\" baseType=\"variant\"><vt:variant><vt:lpstr>Worksheets</vt:lpstr>"
      "</vt:variant><vt:variant><vt:i4>1</vt:i4></vt:variant><vt:variant><vt:lpstr>Named Ranges</vt:lpstr>"
      "</vt:variant><vt:variant><vt:i4>1</vt:i4></vt:variant></vt:vector></HeadingPairs><TitlesOfParts>"
      "<vt:vector size=\"2\" baseType=\"lpstr\"><vt:lpstr>S 1</vt:lpstr><vt:lpstr>Total</vt:lpstr></vt:vector>"
      "</TitlesOfParts></Properties>";
  TZipReader zip;
  const std::string small = SmallWorkbook("");
  ASSERT_TRUE(zip.OpenBuffer(small));
  std::vector<std::pair<std::string, std::string>> parts;
  for (const TZipEntry& e : zip.Entries()) {
    std::string data = ZipEntryText(small, e.Name);
    // The package relationships link the properties part as rId2, so the workbook can find it.
    if (e.Name == "_rels/.rels")
      data.insert(data.find("</Relationships>"),
                  "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                  "relationships/extended-properties\" Target=\"docProps/app.xml\"/>");
    parts.emplace_back(e.Name, data);
  }
  parts.emplace_back("docProps/app.xml", app);
  TXlsxWorkbook wb;
  std::string error;
  ASSERT_TRUE(wb.OpenMemory(MakeZip(parts), &error)) << error;
  ASSERT_TRUE(wb.AddSheet("Acceptance", &error)) << error;
  std::string bytes;
  ASSERT_TRUE(wb.SaveToMemory(bytes));
  const std::string props = ZipEntryText(bytes, "docProps/app.xml");
  // After the sheet is added, the worksheet count goes from 1 to 2 and the titles grow from 2 to
  // 3. The new sheet comes after S 1 and before the range Total.
  EXPECT_NE(props.find("<vt:lpstr>Worksheets</vt:lpstr></vt:variant><vt:variant><vt:i4>2</vt:i4>"), std::string::npos)
      << props;
  EXPECT_NE(props.find("<vt:vector size=\"3\" baseType=\"lpstr\"><vt:lpstr>S 1</vt:lpstr><vt:lpstr>Acceptance"
                       "</vt:lpstr><vt:lpstr>Total</vt:lpstr>"),
            std::string::npos)
      << props;
}

TEST(XlsxWorkbook, ColumnWidthsSplitTheRangesTheyFallIn) {
  TXlsxWorkbook wb;
  ASSERT_TRUE(wb.OpenMemory(SmallWorkbook("")));  // columns B and C are 20 characters wide
  // Setting C splits the B–C entry: B keeps 20 and C gets 12.
  ASSERT_TRUE(wb.SetColumnWidth(3, 12 * 256));
  ASSERT_TRUE(wb.SetColumnWidth(1, 5 * 256));
  // 40 x 256 + 128 = 10368 units, which is 40.5 characters, written as width="40.5".
  ASSERT_TRUE(wb.SetColumnWidth(7, 40 * 256 + 128));
  EXPECT_FALSE(wb.SetColumnWidth(0, 256));
  EXPECT_FALSE(wb.SetColumnWidth(2, -1));
  // Columns D to F have no entry and read the default 2340; no entry is written for them.
  const int expected[] = {5 * 256, 20 * 256, 12 * 256, 2340, 2340, 2340, 40 * 256 + 128};
  for (int col = 1; col <= 7; ++col) EXPECT_EQ(wb.ColumnWidth(col), expected[col - 1]) << col;
  std::string bytes;
  ASSERT_TRUE(wb.SaveToMemory(bytes));
  const std::string sheet = ZipEntryText(bytes, "xl/worksheets/sheet1.xml");
  EXPECT_NE(sheet.find("<cols><col min=\"1\" max=\"1\" width=\"5\" customWidth=\"1\"/><col min=\"2\" max=\"2\" "
                       "width=\"20\" customWidth=\"1\"/><col min=\"3\" max=\"3\" width=\"12\" customWidth=\"1\"/>"
                       "<col min=\"7\" max=\"7\" width=\"40.5\" customWidth=\"1\"/></cols>"),
            std::string::npos)
      << sheet;
}

TEST(XlsxWorkbook, NewWorkbookGetsItsSheetsAndOneBoldStyle) {
  TXlsxWorkbook wb;
  // Create starts with no sheet, so writing a cell fails until AddSheet is called.
  wb.Create();
  std::string error;
  EXPECT_FALSE(wb.SetText(1, 1, "no sheet yet", &error));
  EXPECT_EQ(error, "the workbook has no sheet");
  ASSERT_TRUE(wb.AddSheet("Acceptance", &error)) << error;
  ASSERT_TRUE(wb.SetText(1, 1, "Title"));
  ASSERT_TRUE(wb.SetBold(1, 1));
  // One bold font and one bold cell format serve all three SetBold calls. With the defaults, that
  // gives two fonts and two formats.
  ASSERT_TRUE(wb.SetBold(1, 1));  // bold already: nothing more
  ASSERT_TRUE(wb.SetBold(2, 2));
  ASSERT_TRUE(wb.SetText(2, 2, "Header"));  // the value keeps the bold style
  std::string bytes;
  ASSERT_TRUE(wb.SaveToMemory(bytes, &error)) << error;
  const std::string styles = ZipEntryText(bytes, "xl/styles.xml");
  EXPECT_NE(styles.find("<fonts count=\"2\">"), std::string::npos) << styles;
  EXPECT_NE(styles.find("<font><b/><sz val=\"11\"/>"), std::string::npos) << styles;
  EXPECT_NE(styles.find("<cellXfs count=\"2\">"), std::string::npos) << styles;
  const std::string sheet = ZipEntryText(bytes, "xl/worksheets/sheet1.xml");
  // The attribute order follows the order of calls. A1 got its text first, so t comes before s. B2
  // was made bold before it got its text, and the text kept s="1".
  EXPECT_NE(sheet.find("<c r=\"A1\" t=\"inlineStr\" s=\"1\">"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("<c r=\"B2\" s=\"1\" t=\"inlineStr\">"), std::string::npos) << sheet;
  TXlsxWorkbook back;
  ASSERT_TRUE(back.OpenMemory(bytes, &error)) << error;
  EXPECT_EQ(back.SheetNames(), std::vector<std::string>{"Acceptance"});
  EXPECT_EQ(back.CellValue(2, 2), "Header");
}
