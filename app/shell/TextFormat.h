// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>
#include <QStringList>
#include <string>

// Fills the placeholders of a looked-up text ("%s", "%d", "%u", "%x"... each takes the next argument; "%%" is
// a percent sign). Texts come from language files, so they are never handed to printf.
QString FormatText(const QString& format, const QStringList& args);

inline QString Q(const std::string& s) { return QString::fromStdString(s); }
inline std::string S(const QString& s) { return s.toStdString(); }

// "XML files (*.xml)|*.XML|Any file (*.*)|*.*" as a Qt file-dialog filter, patterns matched in both cases.
QString DialogFilterFromText(const QString& text);
