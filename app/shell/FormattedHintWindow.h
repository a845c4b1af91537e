// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Tool tips with a few inline tags: <b> <i> <u> <s> and their closing forms, <c=colour> and </c>.
#include <QColor>
#include <QFont>
#include <QSize>
#include <QString>
#include <QWidget>
#include <vector>

struct THintRun {
  QString Text;
  int X = 0;
  int Line = 0;
  QFont Font;
  QColor Color;
};

struct THintLayout {
  std::vector<THintRun> Runs;
  int LineHeight = 0;
  int Width = 0;   // widest line
  int Lines = 1;   // line feeds + 1
};

// Lays the hint text out in words starting from the given font and colour; no wrapping.
THintLayout LayoutHint(const QString& hint, const QFont& font, const QColor& normalColor);
// Size of the hint window for a text: widest line + 6, lines x line height + 2.
QSize CalcHintRect(const QString& hint, const QFont& font);
// The palette colour of a name ("red", "moneygreen", ...), invalid for an unknown name.
QColor HintColor(const QString& name);

class TFormattedHintWindow : public QWidget {
  Q_OBJECT
public:
  explicit TFormattedHintWindow(QWidget* parent = nullptr);
  void ShowHint(const QPoint& globalPos, const QString& hint);
  const QString& Hint() const { return HintText; }

protected:
  void paintEvent(QPaintEvent*) override;

private:
  QString HintText;
  THintLayout Layout;
};

// Makes every tool tip of the application a formatted hint (hint pause 150 ms, hidden after 60 s).
void InstallFormattedHints();
TFormattedHintWindow* FormattedHintWindow();
