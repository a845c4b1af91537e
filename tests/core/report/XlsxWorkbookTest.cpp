// SPDX-License-Identifier: GPL-3.0-or-later
// The .xlsx template engine on the built template and on small workbooks.
#include <gtest/gtest.h>

#include "core/report/XlsxWorkbook.h"
#include "tests/TestUtil.h"
#include "tests/core/report/ReportTestSupport.h"

namespace {

using reporttest::MakeZip;
using reporttest::ZipEntryText;

// A minimal workbook whose one sheet has the given cell table and extra sheet XML.
std::string SmallWorkbook(const std::string& sheetData, const std::string& names = "",
                          const std::string& afterData = "") {
  const std::string ws =
      "<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/"
      "2006/main\"><sheetFormatPr defaultRowHeight=\"15\"/><cols><col min=\"2\" max=\"3\" "
      "width=\"20\" customWidth=\"1\"/></cols><sheetData>" +
      sheetData + "</sheetData>" + afterData + "</worksheet>";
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
  for (const char* bad : {"", "1", "A", "A0", "XFE1", "A1048577", "A1B", "ABCD1", "A-1"}) {
    int row = 0, col = 0;
    EXPECT_FALSE(ParseCellRef(bad, row, col)) << bad;
  }
}

TEST(XlsxWorkbook, NamesOfTheTemplateAreFoundInAnyCase) {
  TXlsxWorkbook wb;
  std::string error;
  ASSERT_TRUE(wb.OpenMemory(reporttest::TemplateBytes(), &error)) << error;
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
  ASSERT_TRUE(wb.OpenMemory(SmallWorkbook("<row r=\"2\"><c r=\"B2\" s=\"7\"><f>1+1</f><v>2</v></c></row>")));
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
  EXPECT_EQ(back.CellValue(1, 5), "46370");
  // The formula is gone with its value, the style stays.
  const std::string sheet = ZipEntryText(bytes, "xl/worksheets/sheet1.xml");
  EXPECT_EQ(sheet.find("<f>"), std::string::npos);
  EXPECT_NE(sheet.find("<c r=\"B2\" s=\"7\" t=\"inlineStr\">"), std::string::npos) << sheet;
}

TEST(XlsxWorkbook, WidthsAndHeights) {
  TXlsxWorkbook wb;
  ASSERT_TRUE(wb.OpenMemory(SmallWorkbook("<row r=\"3\" ht=\"30\" customHeight=\"1\"/><row r=\"4\" hidden=\"1\"/>")));
  EXPECT_EQ(wb.ColumnWidth(2), 20 * 256);
  EXPECT_EQ(wb.ColumnWidth(1), 2340);  // 8 digits plus padding, 64 pixels
  EXPECT_DOUBLE_EQ(wb.WidthUnitsPerPixel(), 256.0 / 7);
  EXPECT_EQ(wb.RowHeight(3), 600);
  EXPECT_EQ(wb.RowHeight(4), 0);
  EXPECT_EQ(wb.RowHeight(9), 300);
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
  TXlsxRange range{"S 1", 2, 2, 2, 4};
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
  for (const char* merge : {"C3:D3", "C4:D4", "C5:D5"}) EXPECT_NE(sheet.find(merge), std::string::npos) << merge;
  EXPECT_NE(sheet.find("<mergeCells count=\"4\">"), std::string::npos);
  EXPECT_NE(sheet.find("<c r=\"D5\" s=\"4\"/>"), std::string::npos) << sheet;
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
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(wb.CopyRangeDown(c.range, c.times, 2, 1, &error), c.copies) << c.what;
    EXPECT_EQ(error, c.copies ? "" : "the copy would write too many cells") << c.what;
  }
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
  EXPECT_NE(dr.find("<xdr:from><xdr:col>1</xdr:col><xdr:colOff>47625</xdr:colOff><xdr:row>1</xdr:row>"
                    "<xdr:rowOff>28575</xdr:rowOff></xdr:from>"),
            std::string::npos)
      << dr;
  EXPECT_NE(dr.find("<xdr:to><xdr:col>2</xdr:col><xdr:colOff>142875</xdr:colOff><xdr:row>3</xdr:row>"),
            std::string::npos)
      << dr;
  EXPECT_NE(dr.find("cx=\"1428750\" cy=\"381000\""), std::string::npos);
  EXPECT_EQ(ZipEntryText(bytes, "xl/media/image1.png"), png);
  EXPECT_EQ(ZipEntryText(bytes, "xl/media/image2.png"), png);
  EXPECT_NE(ZipEntryText(bytes, "xl/drawings/_rels/drawing1.xml.rels").find("../media/image2.png"), std::string::npos);
}

TEST(XlsxWorkbook, RefusesWhatIsNotAWorkbook) {
  TTempDir dir;
  WriteFileText(dir / "x.xlsx", "not a zip");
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
  for (const Case& c : cases) {
    TXlsxWorkbook wb;
    std::string error;
    EXPECT_EQ(wb.OpenMemory(SmallWorkbook(c.sheetData), &error), c.opens) << c.what;
    if (!c.opens) {
      EXPECT_EQ(error, "the active sheet has a row past its last one") << c.what;
    }
  }
  TXlsxWorkbook wb;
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
  std::string data(15u << 20, 'x');
  uint32_t seed = 12345;
  for (size_t i = 0; i < data.size(); i += 40) {
    seed = seed * 1103515245u + 12345u;
    data[i] = static_cast<char>('a' + (seed >> 16) % 26);
  }
  std::vector<TZipFixtureEntry> entries;
  for (int i = 0; i < 5; ++i) entries.push_back({"part" + std::to_string(i) + ".bin", data, ""});
  ASSERT_TRUE(MakeZip(dir / "big.xlsx", entries));
  TXlsxWorkbook wb;
  std::string error;
  EXPECT_FALSE(wb.Open(dir / "big.xlsx", &error));
  EXPECT_EQ(error, "the workbook is too large");
}
