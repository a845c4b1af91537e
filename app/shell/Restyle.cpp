// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/Restyle.h"

#include <QString>
#include <QStyle>
#include <QWidget>

void Restyle(QWidget* w) {
  // Unpolishing first makes polish evaluate the sheet's property selectors, such as vekStyle,
  // anew.
  w->style()->unpolish(w);
  w->style()->polish(w);
}

void SetStyle(QWidget* w, const QString& style) {
  w->setProperty("vekStyle", style);
  Restyle(w);
}

void RestyleTree(QWidget* root) {
  Restyle(root);
  // findChildren is recursive, so nested widgets are included.
  for (QWidget* w : root->findChildren<QWidget*>()) Restyle(w);
}
