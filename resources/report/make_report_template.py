#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Builds the project report template ReprtTpl.xlsx (resource 401 of the resource library).

The layout, fonts, fixed texts and number formats of the report live here; the program fills the named cells
(texts in the language of the user) and copies the device row "Device1" once per further device.
Usage: make_report_template.py OUTPUT.xlsx
"""
import datetime
import sys

from openpyxl import Workbook
from openpyxl.styles import Alignment, Border, Font, PatternFill, Side
from openpyxl.workbook.defined_name import DefinedName


# Every font names the report's typeface: a font without a name is drawn in LibreOffice's own default (a serif), one
# naming Calibri in Carlito, which has Calibri's metrics, so the converted report keeps its layout.
def font(**kw):
    return Font(name="Calibri", **kw)


SHEET = "Report"
COLUMN_WIDTHS = {"A": 2, "B": 22, "C": 16, "D": 10, "E": 30, "F": 16, "G": 10, "H": 14, "I": 12}
ROW_HEIGHTS = {1: 30, 2: 22, 3: 15, 4: 15, 5: 8, 12: 8, 18: 8, 24: 8, 26: 30, 27: 26}

DARK = "1F4E79"
LIGHT = "DDEBF7"
thin = Side(style="thin", color="8EA9C1")
BOX = Border(left=thin, right=thin, top=thin, bottom=thin)
TITLE = dict(font=font(bold=True, color="FFFFFF", size=11), fill=PatternFill("solid", fgColor=DARK),
             alignment=Alignment(vertical="center"))
TAG = dict(font=font(bold=True, size=10), fill=PatternFill("solid", fgColor=LIGHT), border=BOX,
           alignment=Alignment(vertical="center", wrap_text=True))
VALUE = dict(font=font(size=10), border=BOX, alignment=Alignment(vertical="center", wrap_text=True))

wb = Workbook()
ws = wb.active
ws.title = SHEET
# Fixed stamps keep the built template the same from one build to the next.
wb.properties.creator = "Vek configurator"
wb.properties.created = wb.properties.modified = datetime.datetime(2024, 1, 1)

for column, width in COLUMN_WIDTHS.items():
    ws.column_dimensions[column].width = width
for row, height in ROW_HEIGHTS.items():
    ws.row_dimensions[row].height = height


def name(defined, ref):
    """A workbook-wide name for a cell or an area of the report sheet."""
    wb.defined_names.append(DefinedName(defined, attr_text="'%s'!%s" % (SHEET, ref)))


def styled(ref, value=None, **style):
    cell = ws[ref]
    if value is not None:
        cell.value = value
    for key, v in style.items():
        setattr(cell, key, v)
    return cell


def area(first, last, **style):
    """Style every cell of an area (merged cells keep their borders this way) and merge it."""
    for row in ws[first + ":" + last]:
        for cell in row:
            for key, v in style.items():
                setattr(cell, key, v)
    if first != last:
        ws.merge_cells(first + ":" + last)


# Heading: title, plant, program and date; the recipient's logo at the right.
area("B1", "E1", font=font(bold=True, size=18, color=DARK), alignment=Alignment(vertical="center"))
name("ReportTitle", "$B$1")
area("B2", "E2", font=font(bold=True, size=14), alignment=Alignment(vertical="center"))
name("PlantName", "$B$2")
area("B3", "E3", font=font(italic=True, size=9, color="595959"))
name("SoftwareId", "$B$3")
styled("B4", font=font(bold=True, size=10))
name("CreationDateTag", "$B$4")
styled("C4", font=font(size=10), number_format="dd/mm/yyyy", alignment=Alignment(horizontal="left"))
name("CreationDate", "$C$4")
area("F1", "H4", font=font(italic=True, color="A6A6A6"), alignment=Alignment(horizontal="center", vertical="center"))
ws["F1"] = "Logo"
name("RecipientLogo", "$F$1:$H$4")


def block(title_row, tag_col, value_first, value_last, title_last, title_name, rows):
    """A titled table: one row per (tag name, value name); a value name of None leaves a blank to fill by hand."""
    area("%s%d" % (tag_col, title_row), "%s%d" % (title_last, title_row), **TITLE)
    name(title_name, "$%s$%d" % (tag_col, title_row))
    for i, (tag, value) in enumerate(rows):
        row = title_row + 1 + i
        styled("%s%d" % (tag_col, row), **TAG)
        name(tag, "$%s$%d" % (tag_col, row))
        area("%s%d" % (value_first, row), "%s%d" % (value_last, row), **VALUE)
        if value:
            name(value, "$%s$%d" % (value_first, row))


block(6, "B", "C", "D", "D", "EditorTableTitle",
      [("Editor%sTag" % k, "Editor%s" % k) for k in ("Company", "Name", "Contact", "Address", "Country")])
block(6, "E", "F", "H", "H", "RecipientTableTitle",
      [("Recipient%sTag" % k, "Recipient%s" % k) for k in ("Company", "Name", "Contact", "Address", "Country")])
block(13, "B", "C", "D", "D", "ClientTableTitle",
      [("Client%sTag" % k, None) for k in ("Description", "IpAddress", "SubnetMask", "Gateway")])
# The program fills what it knows of the project's line: the gateway's address, or the serial settings.
block(13, "E", "F", "H", "H", "GatewayTableTitle",
      [("Gateway%sTag" % k, "Gateway%s" % k if k in ("Description", "IpAddress") else None)
       for k in ("Description", "IpAddress", "SubnetMask", "Gateway")])
block(19, "B", "C", "D", "D", "SerialTableTitle",
      [("Serial%sTag" % k, "Serial%s" % k) for k in ("Protocol", "Baudrate", "Parity", "StopBits")])

# The device table: a title, the column captions and one device row that the program copies downward.
area("B25", "I25", **TITLE)
name("DevicesTableTitle", "$B$25")
DEVICE_COLUMNS = ["Name", "ArticleCode", "Address", "Description", "Connection", "Kta", "Protocol", "Firmware"]
for i, column in enumerate(DEVICE_COLUMNS):
    letter = "BCDEFGHI"[i]
    centred = column in ("Address", "Connection", "Kta", "Protocol", "Firmware")
    styled(letter + "26", **TAG)
    ws[letter + "26"].alignment = Alignment(vertical="center", wrap_text=True,
                                            horizontal="center" if centred else "left")
    name("Device%sTag" % column, "$%s$26" % letter)
    # Two lines of room: long model descriptions wrap instead of being cut.
    styled(letter + "27", **VALUE)
    ws[letter + "27"].font = font(size=9)
    ws[letter + "27"].alignment = Alignment(vertical="center", wrap_text=True,
                                            horizontal="center" if centred else "left")
    name("Device%s1" % column, "$%s$27" % letter)
name("Device1", "$B$27:$I$27")

# One page wide, as many long as the devices need; the column captions repeat on every page.
ws.page_setup.orientation = "portrait"
ws.page_setup.paperSize = ws.PAPERSIZE_A4
ws.page_setup.fitToWidth = 1
ws.page_setup.fitToHeight = 0
ws.sheet_properties.pageSetUpPr.fitToPage = True
wb.defined_names.append(DefinedName("_xlnm.Print_Titles", localSheetId=0, attr_text="'%s'!$26:$26" % SHEET))
ws.page_margins.left = ws.page_margins.right = 0.4
ws.page_margins.top = ws.page_margins.bottom = 0.5
ws.sheet_view.showGridLines = False

wb.save(sys.argv[1])
