// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A recording of one device's values to a CSV file: a header with the units, then one row per polling pass. The file
// holds only whole rows whatever happens: the header replaces an earlier file in one rename, each row goes to the
// file in one write, and a row that could only be written in part (disk full, size limit) is cut off again.
#include <sys/types.h>
#include <QChar>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>

class TViewRecorder {
public:
  ~TViewRecorder() { Stop(); }

  // Creates (or empties) the file and writes the header: "Time" and the columns. Where the locale's decimal mark
  // is a comma, fields are separated by ';' and numbers written with ','; else ',' and '.'.
  bool Start(const QString& path, const QStringList& columns, const QLocale& locale, QString* error);
  // One row: the ISO 8601 time stamp (local time with its offset) and the values (numbers with '.').
  bool Row(const QDateTime& time, const QStringList& values);
  void Stop();
  bool Active() const { return Fd >= 0; }
  const QString& Path() const { return FilePath; }

  // A CSV line: fields with the separator, a quote or a line break are quoted, quotes doubled.
  static QString Line(const QStringList& fields, QChar separator);

private:
  bool Write(const QString& line);

  int Fd = -1;
  off_t Size = 0;  // the file's length after its last whole row
  QString FilePath;
  QChar Separator = ',';
  bool DecimalComma = false;
};
