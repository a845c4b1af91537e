// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The style sheet picks a widget's rules when the widget is polished; these apply them again after what they select
// on changed.
class QString;
class QWidget;

// Applies the rules to w again (after one of its selecting properties changed).
void Restyle(QWidget* w);
// Gives w the style named (the vekStyle property the sheet selects on) and applies it.
void SetStyle(QWidget* w, const QString& style);
// Applies the rules again to root and every widget inside it. A form made while the window shows was polished widget
// by widget as it was built, before the form set their style properties; this gives it the look of one made first.
void RestyleTree(QWidget* root);
