#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks one sheet of a workbook with openpyxl, a reader this project did not write.

Usage: check_sheet.py BOOK.xlsx SHEETS SHEET EXPECTATION...
SHEETS is the workbook's sheet names joined by "|", SHEET the sheet checked. Each EXPECTATION is "A1=text" (the
cell's value as text), "A1:bold" (its font is bold) or "B:30" (column B is 30 characters wide). Prints every failed
check and exits 1 when there is one.
"""
import sys

from openpyxl import load_workbook

path, sheets, name = sys.argv[1], sys.argv[2].split("|"), sys.argv[3]
failures = []
wb = load_workbook(path)
if wb.sheetnames != sheets:
    failures.append("sheets are %r, not %r" % (wb.sheetnames, sheets))
ws = wb[name]
for expectation in sys.argv[4:]:
    if "=" in expectation:
        ref, want = expectation.split("=", 1)
        value = ws[ref].value
        got = "" if value is None else (("%g" % value) if isinstance(value, float) else str(value))
        if got != want:
            failures.append("%s is %r, not %r" % (ref, got, want))
    elif expectation.endswith(":bold"):
        ref = expectation[: -len(":bold")]
        if not ws[ref].font.b:
            failures.append("%s is not bold" % ref)
    else:
        column, width = expectation.split(":")
        got = ws.column_dimensions[column].width
        if got != float(width):
            failures.append("column %s is %r wide, not %s" % (column, got, width))
for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
