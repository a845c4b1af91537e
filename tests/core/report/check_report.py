#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks a generated project report with openpyxl, a reader this project did not write.

Usage: check_report.py REPORT.xlsx DEVICES [LOGO_WIDTH LOGO_HEIGHT]
The report was filled with the inputs of ReportTestSupport.h (SampleInputs, SampleRows). Prints every failed check
and exits 1 when there is one.
"""
import datetime
import sys
import zipfile
import posixpath

from openpyxl import load_workbook
from openpyxl.drawing.spreadsheet_drawing import SpreadsheetDrawing
from openpyxl.utils.cell import column_index_from_string, get_column_letter, range_boundaries
from openpyxl.xml.functions import fromstring

path, devices = sys.argv[1], int(sys.argv[2])
logo = (int(sys.argv[3]), int(sys.argv[4])) if len(sys.argv) > 4 else None
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


wb = load_workbook(path)
ws = wb.active
names = {}
for dn in wb.defined_names.definedName:
    if dn.name.startswith("_xlnm"):
        continue
    (sheet, ref), = list(dn.destinations)
    names[dn.name] = range_boundaries(ref.replace("$", ""))  # min_col, min_row, max_col, max_row


def cell(name, row_offset=0):
    col, row = names[name][0], names[name][1]
    return ws.cell(row=row + row_offset, column=col)


# Every named cell is filled (the logo's placeholder is emptied only when a logo was placed).
# The sample line is serial: the gateway's value cells stay as the template has them.
for name, (c1, r1, c2, r2) in names.items():
    if name in ("Device1", "RecipientLogo", "GatewayDescription", "GatewayIpAddress"):
        continue
    check(cell(name).value not in (None, ""), "%s is empty" % name)

expected = {
    "PlantName": "Plant North", "ReportTitle": "Project overview", "SoftwareId": "Vek configurator - Version 1.2.3",
    "CreationDateTag": "Created on", "EditorCompany": "=SUM(1,2)", "EditorContact": "+39 02 1234",
    "RecipientName": "Rita Recipient", "DevicesTableTitle": "List of products", "DeviceKtaTag": "CT Ratio",
    "DeviceFirmwareTag": "Firmware", "SerialProtocol": "Modbus RTU", "SerialBaudrate": "19200",
    "SerialParity": "even", "SerialStopBits": "1",
}
check(cell("GatewayIpAddress").value is None, "a serial line filled the gateway's address")
for name, value in expected.items():
    check(cell(name).value == value, "%s is %r, not %r" % (name, cell(name).value, value))
check(cell("EditorCompany").data_type == "s", "a text starting with = is not text")

# The date is a date (the cell's number format makes it one).
date = cell("CreationDate")
check(date.is_date, "CreationDate is not a date (%r, %r)" % (date.value, date.number_format))
check(date.value == datetime.datetime(2026, 12, 14), "CreationDate is %r" % date.value)

# The device rows: one per device, each as high as the template's row.
first = names["DeviceName1"][1]
height = ws.row_dimensions[first].height
check(height is not None and height > 0, "the device row has no height of its own")
columns = ["DeviceName1", "DeviceArticleCode1", "DeviceAddress1", "DeviceDescription1", "DeviceConnection1",
           "DeviceKta1", "DeviceProtocol1", "DeviceFirmware1"]
for i in range(devices):
    row = [cell(c, i).value for c in columns]
    want = ["Device %d" % (i + 1), "M%d" % (i % 16 + 1), str(i % 255 + 1), "Energy meter %d" % (i % 16 + 1),
            "-" if i == 1 else "3N3E", "-" if i == 1 else str(5 * (i + 1)), "Basic" if i % 3 == 2 else "Standard",
            "-" if i % 2 else "1.2.%d" % i]
    check(row == want, "device row %d is %r, not %r" % (i, row, want))
    check(ws.row_dimensions[first + i].height == height,
          "device row %d is %r high, not %r" % (i, ws.row_dimensions[first + i].height, height))
    # The copies keep the template row's look.
    check(cell("DeviceName1", i).style_id == cell("DeviceName1").style_id, "device row %d lost its style" % i)
check(cell("DeviceName1", devices).value is None, "a row below the last device is filled")

# The logo: its box in pixels from the sheet's column widths and row heights, the picture fitted and centred.
with zipfile.ZipFile(path) as z:
    drawings = [n for n in z.namelist() if n.startswith("xl/drawings/") and n.endswith(".xml")]
    if logo is None:
        check(not drawings, "a report without a logo has a drawing")
        check(cell("RecipientLogo").value == "Logo", "the logo placeholder was removed without a logo")
    else:
        check(len(drawings) == 1, "expected one drawing, found %r" % drawings)
        anchors = SpreadsheetDrawing.from_tree(fromstring(z.read(drawings[0]))).twoCellAnchor
        check(len(anchors) == 1, "expected one anchored picture")
        c1, r1, c2, r2 = names["RecipientLogo"]
        col_px = lambda c: ws.column_dimensions[get_column_letter(c)].width * 256 / (256 / 7)
        row_px = lambda r: (ws.row_dimensions[r].height or 15) * 20 / 15
        W = int(sum(ws.column_dimensions[get_column_letter(c)].width * 256 for c in range(c1, c2 + 1)) / (256 / 7))
        H = int(sum((ws.row_dimensions[r].height or 15) * 20 for r in range(r1, r2 + 1))) // 15
        w, h = logo
        if w / h > W / H:
            width, pheight = W - 2, int((W - 2) / (w / h))
        else:
            width, pheight = int((H - 2) * (w / h)), H - 2
        left, top = (W - width) // 2, (H - pheight) // 2
        a = anchors[0]
        emu = 9525
        check((a._from.col, a._from.row) == (c1 - 1, r1 - 1), "picture anchored at %r" % ((a._from.col, a._from.row),))
        check((a._from.colOff, a._from.rowOff) == (left * emu, top * emu),
              "picture offset %r, not %r" % ((a._from.colOff, a._from.rowOff), (left * emu, top * emu)))
        ext = a.pic.spPr.xfrm.ext
        check((ext.width, ext.height) == (width * emu, pheight * emu),
              "picture size %r, not %r" % ((ext.width, ext.height), (width * emu, pheight * emu)))
        # Its far corner, walking the columns and rows.
        x, c = left + width, c1
        while x >= col_px(c):
            x, c = x - col_px(c), c + 1
        y, r = top + pheight, r1
        while y >= row_px(r):
            y, r = y - row_px(r), r + 1
        check((a.to.col, a.to.row) == (c - 1, r - 1), "picture ends at %r, not %r" % ((a.to.col, a.to.row), (c - 1, r - 1)))
        check(abs(a.to.colOff - x * emu) <= 1 and abs(a.to.rowOff - y * emu) <= 1, "picture's far offsets differ")
        check(cell("RecipientLogo").value in (None, ""), "the logo placeholder stayed")
        rels = z.read("xl/drawings/_rels/" + posixpath.basename(drawings[0]) + ".rels").decode()
        check("../media/image1.png" in rels, "the picture's relationship is missing")
        check(z.read("xl/media/image1.png")[:4] == b"\x89PNG", "the picture is not the PNG")
        print("logo box %dx%d, picture %dx%d at +%d+%d" % (W, H, width, pheight, left, top))

for f in failures:
    print("FAIL:", f)
print("report checked, %d problem(s)" % len(failures))
sys.exit(1 if failures else 0)
