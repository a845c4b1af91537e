// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/view/ViewRecorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/base/FileUtil.h"

bool TViewRecorder::Start(const QString& path, const QStringList& columns, const QLocale& locale, QString* error) {
  Stop();
  DecimalComma = locale.decimalPoint() == QString(",");
  Separator = DecimalComma ? ';' : ',';
  // The header is saved like any user's file: an earlier recording of that name stays whole until it is replaced.
  const std::string file = path.toLocal8Bit().toStdString();
  const QByteArray header = (Line(QStringList{"Time"} + columns, Separator) + "\n").toUtf8();
  std::string why;
  if (!AtomicWriteFile(file, header.toStdString(), &why)) {
    if (error) *error = QString::fromLocal8Bit(why.c_str());
    return false;
  }
  Fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (Fd < 0) {
    if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  Size = ::lseek(Fd, 0, SEEK_END);
  FilePath = path;
  return true;
}

bool TViewRecorder::Row(const QDateTime& time, const QStringList& values) {
  if (Fd < 0) return false;
  QStringList fields{time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs)};
  for (const QString& v : values) fields << (DecimalComma ? QString(v).replace('.', ',') : v);
  return Write(Line(fields, Separator));
}

void TViewRecorder::Stop() {
  if (Fd >= 0) ::close(Fd);
  Fd = -1;
}

bool TViewRecorder::Write(const QString& line) {
  const QByteArray bytes = (line + "\n").toUtf8();
  // One write for the whole row (no stream buffer that could split it); a retry only after a signal.
  ssize_t n;
  do n = ::write(Fd, bytes.constData(), static_cast<size_t>(bytes.size()));
  while (n < 0 && errno == EINTR);
  if (n == bytes.size()) {
    Size += n;
    return true;
  }
  // Part of a row is worse than none: cut the file back to its last whole row, or stop before a row follows it.
  if (n > 0 && ::ftruncate(Fd, Size) != 0) Stop();
  return false;
}

QString TViewRecorder::Line(const QStringList& fields, QChar separator) {
  QStringList out;
  for (const QString& f : fields) {
    if (f.contains(separator) || f.contains('"') || f.contains('\n'))
      out << '"' + QString(f).replace("\"", "\"\"") + '"';
    else
      out << f;
  }
  return out.join(separator);
}
