#include "app/view/ViewRecorder.h"

#include <cerrno>
#include <cstring>

bool TViewRecorder::Start(const QString& path, const QStringList& columns, const QLocale& locale, QString* error) {
  Stop();
  DecimalComma = locale.decimalPoint() == QString(",");
  Separator = DecimalComma ? ';' : ',';
  File = std::fopen(path.toLocal8Bit().constData(), "w");
  if (!File) {
    if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  FilePath = path;
  if (!Write(Line(QStringList{"Time"} + columns, Separator))) {
    if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
    Stop();
    return false;
  }
  return true;
}

bool TViewRecorder::Row(const QDateTime& time, const QStringList& values) {
  if (!File) return false;
  QStringList fields{time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs)};
  for (const QString& v : values) fields << (DecimalComma ? QString(v).replace('.', ',') : v);
  return Write(Line(fields, Separator));
}

void TViewRecorder::Stop() {
  if (File) std::fclose(File);
  File = nullptr;
}

bool TViewRecorder::Write(const QString& line) {
  const QByteArray bytes = (line + "\n").toUtf8();
  return std::fwrite(bytes.constData(), 1, bytes.size(), File) == static_cast<size_t>(bytes.size()) &&
         std::fflush(File) == 0;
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
