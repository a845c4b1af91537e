// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/TextFormat.h"

QString FormatText(const QString& format, const QStringList& args) {
  QString out;
  int next = 0;
  for (int i = 0; i < format.size(); ++i) {
    // A lone '%' at the end is copied as text.
    if (format[i] != '%' || i + 1 >= format.size()) {
      out += format[i];
      continue;
    }
    if (format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // Skip flags, width and length up to the conversion letter.
    int j = i + 1;
    while (j < format.size() && QString("-+ #0123456789.hlLqjzt").contains(format[j])) ++j;
    // Example: "%-5.2lf" consumes all six characters and takes one argument.
    if (j < format.size() && format[j].isLetter()) {
      // Each conversion takes the next argument whatever its letter. Missing arguments give empty
      // text and extra ones are ignored, so "%s of %d" with {"a"} gives "a of ".
      out += next < args.size() ? args[next] : QString();
      ++next;
      i = j;
    } else {
      // A '%' with no letter after it is kept, and the scan resumes at the next character.
      out += format[i];
    }
  }
  return out;
}

QString DialogFilterFromText(const QString& text) {
  const QStringList parts = text.split('|');
  QStringList filters;
  // Items pair up as name|patterns; a trailing name without patterns is dropped.
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString name = parts[i];
    int paren = name.indexOf(" (");
    if (paren >= 0) name = name.left(paren);
    QStringList patterns;
    for (QString p : parts[i + 1].split(';', Qt::SkipEmptyParts)) {
      p = p.trimmed();
      if (p == "*.*") p = "*";
      // Example: "XML files (*.xml)|*.XML" becomes "XML files (*.xml *.XML)", and "*.*" becomes
      // "*".
      for (const QString& v : {p.toLower(), p.toUpper()})
        if (!patterns.contains(v)) patterns << v;
    }
    filters << QString("%1 (%2)").arg(name, patterns.join(' '));
  }
  return filters.join(";;");
}
