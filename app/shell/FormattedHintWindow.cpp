// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/FormattedHintWindow.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QScreen>
#include <QTimer>
#include <QToolTip>

// Looks the name up case-insensitively in a fixed table; an unknown name gives an invalid QColor,
// which LayoutHint ignores.
QColor HintColor(const QString& name) {
  static const struct {
    const char* Name;
    QRgb Rgb;
  } kColors[] = {
      {"black", 0x000000}, {"maroon", 0x800000}, {"green", 0x008000},   {"olive", 0x808000},
      {"navy", 0x000080},  {"purple", 0x800080}, {"teal", 0x008080},    {"gray", 0x808080},
      {"silver", 0xC0C0C0}, {"red", 0xFF0000},   {"lime", 0x00FF00},    {"yellow", 0xFFFF00},
      {"blue", 0x0000FF},  {"fuchsia", 0xFF00FF}, {"aqua", 0x00FFFF},   {"ltgray", 0xC0C0C0},
      {"dkgray", 0x808080}, {"white", 0xFFFFFF}, {"moneygreen", 0xC0DCC0}, {"skyblue", 0xA6CAF0},
      {"cream", 0xFFFBF0}, {"medgray", 0xA0A0A4},
  };
  for (const auto& c : kColors)
    if (name.compare(c.Name, Qt::CaseInsensitive) == 0) return QColor(c.Rgb);
  return QColor();
}

THintLayout LayoutHint(const QString& hint, const QFont& baseFont, const QColor& normalColor) {
  THintLayout layout;
  QFont font = baseFont;
  QColor color = normalColor;
  const QFontMetrics baseMetrics(baseFont);
  // Every line gets the base font's height of a tall capital with a descender, whatever the tags
  // set.
  layout.LineHeight = baseMetrics.boundingRect(QStringLiteral("\u00C5y")).height();
  // Gaps are measured in the base font, whatever bold or italic is in force.
  const int spaceWidth = baseMetrics.horizontalAdvance(' ');
  int x = 0, line = 0, pendingSpaces = 0;
  auto place = [&](const QString& word) {
    // An empty word returns before pendingSpaces is cleared, so spaces before a tag still count
    // for the word after it: in "a <b>b" the bold b starts one space after a.
    if (word.isEmpty()) return;
    // Spaces before a line's first word are dropped; between words they add up.
    if (x > 0) x += pendingSpaces * spaceWidth;
    pendingSpaces = 0;
    layout.Runs.push_back({word, x, line, font, color});
    x += QFontMetrics(font).horizontalAdvance(word);
    layout.Width = std::max(layout.Width, x);
  };
  QString word;
  for (int i = 0; i < hint.size(); ++i) {
    const QChar c = hint[i];
    if (c == '<') {
      const int close = hint.indexOf('>', i + 1);
      if (close < 0) break;  // an unclosed tag ends the text
      place(word);
      word.clear();
      // Tags are matched in lower case; an unknown one is skipped without effect.
      const QString tag = hint.mid(i + 1, close - i - 1).toLower();
      if (tag == "b" || tag == "/b") font.setBold(tag == "b");
      else if (tag == "i" || tag == "/i") font.setItalic(tag == "i");
      else if (tag == "u" || tag == "/u") font.setUnderline(tag == "u");
      else if (tag == "s" || tag == "/s") font.setStrikeOut(tag == "s");
      else if (tag == "/c") color = normalColor;
      else if (tag.startsWith("c=")) {
        QColor named = HintColor(tag.mid(2));
        if (named.isValid()) color = named;
      }
      i = close;
    } else if (c == ' ') {
      place(word);
      word.clear();
      ++pendingSpaces;
    } else if (c == '\n') {
      place(word);
      word.clear();
      ++line;
      x = 0;
      pendingSpaces = 0;
    } else if (c != '\r') {
      word += c;
    }
  }
  place(word);
  layout.Lines = hint.count('\n') + 1;
  return layout;
}

QSize CalcHintRect(const QString& hint, const QFont& font) {
  // The colour has no effect on size, so any colour does here.
  THintLayout l = LayoutHint(hint, font, Qt::black);
  // The margins match paintEvent, which draws the text 2 pixels in and 1 down inside a 1-pixel
  // border.
  return QSize(l.Width + 6, l.Lines * l.LineHeight + 2);
}

TFormattedHintWindow::TFormattedHintWindow(QWidget* parent) : QWidget(parent, Qt::ToolTip) {
  setObjectName("FormattedHintWindow");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFont(QToolTip::font());
  setPalette(QToolTip::palette());
  setAutoFillBackground(true);
}

void TFormattedHintWindow::ShowHint(const QPoint& globalPos, const QString& hint) {
  HintText = hint;
  Layout = LayoutHint(hint, font(), palette().color(QPalette::ToolTipText));
  resize(CalcHintRect(hint, font()));
  // Placed below and right of the cursor, then pulled back so its right and bottom edges stay
  // inside the screen's available area.
  QPoint pos = globalPos + QPoint(2, 16);
  if (QScreen* s = QGuiApplication::screenAt(globalPos)) {
    const QRect area = s->availableGeometry();
    pos.setX(std::min(pos.x(), area.right() - width()));
    pos.setY(std::min(pos.y(), area.bottom() - height()));
  }
  move(pos);
  show();
  update();
}

void TFormattedHintWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(palette().color(QPalette::ToolTipText).darker(150));
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  // Runs are placed on the base font's baseline, so bold or italic runs share one line.
  const int ascent = QFontMetrics(font()).ascent();
  for (const THintRun& r : Layout.Runs) {
    p.setFont(r.Font);
    p.setPen(r.Color);
    p.drawText(2 + r.X, 1 + r.Line * Layout.LineHeight + ascent, r.Text);
  }
}

namespace {

class THintStyle : public QProxyStyle {
public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    // These replace the style's tool-tip timings; every other hint goes to the proxied style.
    if (hint == SH_ToolTip_WakeUpDelay) return 150;
    if (hint == SH_ToolTip_FallAsleepDelay) return 60000;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }
};

class THintFilter : public QObject {
public:
  TFormattedHintWindow* Window = nullptr;
  QTimer HideTimer;
  QWidget* Owner = nullptr;

  THintFilter() {
    HideTimer.setSingleShot(true);
    HideTimer.setInterval(60000);
    QObject::connect(&HideTimer, &QTimer::timeout, [this] { Hide(); });
  }
  void Hide() {
    if (Window) Window->hide();
    Owner = nullptr;
  }

protected:
  // Installed on the application, so it sees the events of every object.
  bool eventFilter(QObject* obj, QEvent* e) override {
    switch (e->type()) {
      case QEvent::ToolTip: {
        auto* w = qobject_cast<QWidget*>(obj);
        // Without a tool tip the event goes on as usual.
        if (!w || w->toolTip().isEmpty()) return false;
        // One window, made on the first hint and reused for all later ones.
        if (!Window) Window = new TFormattedHintWindow();
        Window->ShowHint(static_cast<QHelpEvent*>(e)->globalPos(), w->toolTip());
        Owner = w;
        HideTimer.start();
        // Handled here, so Qt's own tool tip does not appear as well.
        return true;
      }
      case QEvent::Leave:
      case QEvent::MouseButtonPress:
      case QEvent::KeyPress:
      case QEvent::WindowDeactivate:
        // Only events on the widget whose hint is shown hide it.
        if (obj == Owner) Hide();
        break;
      default:
        break;
    }
    return false;
  }
};

THintFilter* Filter = nullptr;

}  // namespace

void InstallFormattedHints() {
  // A second call does nothing, so the filter and the style are set once.
  if (Filter) return;
  Filter = new THintFilter();
  qApp->installEventFilter(Filter);
  qApp->setStyle(new THintStyle());
}

// Null until the first hint has been shown.
TFormattedHintWindow* FormattedHintWindow() { return Filter ? Filter->Window : nullptr; }
