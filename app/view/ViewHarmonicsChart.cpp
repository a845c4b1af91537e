// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/view/ViewHarmonicsChart.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/devices/Device.h"

namespace {

constexpr qint64 kScaleFallMs = 5000;  // a lower scale waits this long, so that bars do not jump at every dip
constexpr double kBarWidth = 0.6;
// Each phase has one colour, used for both its bars and its legend swatch.
const char* const kBarColors[] = {"#2f75b5", "#e07b39", "#5a9e4b"};

// Index 0 is H3, 1 is H5, 2 is H7 and so on. BarValue and BarHint invert this with (harmonic - 3)
// / 2, so 7 gives index 2.
int HarmonicOf(int index) { return 3 + 2 * index; }

}  // namespace

TViewHarmonicsChart::TViewHarmonicsChart(const QString& prefix, QWidget* callout, QWidget* parent)
    : QWidget(parent), Prefix(prefix), Callout(callout) {
  // Steady-clock milliseconds drive the scale's fall delay.
  Now = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  CalloutLabel = callout->findChild<QLabel*>("ChartCalloutLabel");
  // The timer is looked up under the callout's parent, so both charts of a panel find the same
  // one.
  CalloutTimer = callout->parentWidget()->findChild<QTimer*>("ChartCalloutTimer");
  setObjectName(prefix + "ChartLayout");
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(2);

  YLabel = new QLabel("10 %");
  YLabel->setObjectName(prefix + "ChartYLabel");
  YLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);
  grid->addWidget(YLabel, 0, 0, Qt::AlignTop);

  Chart = new QChart;
  Chart->legend()->hide();
  Chart->setMargins(QMargins(2, 4, 2, 2));
  Chart->setBackgroundRoundness(0);
  Series = new QBarSeries;
  Series->setBarWidth(kBarWidth);
  for (int p = 0; p < 3; ++p) {
    // Set labels are the prefix plus the phase number; for example, a prefix "I" gives I1, I2 and
    // I3.
    Sets[p] = new QBarSet(QString("%1%2").arg(prefix).arg(p + 1));
    Sets[p]->setColor(QColor(kBarColors[p]));
    Sets[p]->setProperty("vekStyle", QString("ProgressBarHarmonicsChart%1Style").arg(p + 1));
    // Each set starts with one zero bar per harmonic, so Refresh can always replace by index.
    for (int h = 0; h < kHarmonics; ++h) Sets[p]->append(0);
    Series->append(Sets[p]);
  }
  Chart->addSeries(Series);
  auto* axisX = new QBarCategoryAxis;
  for (int h = 0; h < kHarmonics; ++h) axisX->append(QString("H%1").arg(HarmonicOf(h)));
  axisX->setLabelsVisible(false);  // the group labels lie under the chart
  AxisY = new QValueAxis;
  AxisY->setRange(0, ScaleValue);
  AxisY->setLabelsVisible(false);  // the scale label says it
  AxisY->setTickCount(3);
  Chart->addAxis(axisX, Qt::AlignBottom);
  Chart->addAxis(AxisY, Qt::AlignLeft);
  Series->attachAxis(axisX);
  Series->attachAxis(AxisY);
  View = new QChartView(Chart);
  View->setObjectName(prefix + "ChartPanel");
  View->setRenderHint(QPainter::Antialiasing);
  View->setMinimumHeight(150);
  grid->addWidget(View, 0, 1);

  // The overlay covers the chart while there is no usable data. Refresh resizes it to the view
  // whenever its visibility changes.
  NaLabel = new QLabel(View);
  NaLabel->setObjectName(prefix + "ChartNaLabel");
  NaLabel->setAlignment(Qt::AlignCenter);
  NaLabel->setStyleSheet("background: rgba(255,255,255,200); color: #7a8794; font-weight: bold;");
  NaLabel->setGeometry(0, 0, 400, 150);
  NaLabel->hide();

  // This row of labels stands in for the hidden category labels, with each label stretched equally
  // under its bar group.
  auto* xLabels = new QWidget;
  xLabels->setObjectName(prefix + "ChartXLabelsLayout");
  auto* xRow = new QHBoxLayout(xLabels);
  xRow->setContentsMargins(8, 0, 8, 0);
  for (int h = 0; h < kHarmonics; ++h) {
    auto* label = new QLabel(QString("H%1").arg(HarmonicOf(h)));
    label->setAlignment(Qt::AlignCenter);
    xRow->addWidget(label, 1);
  }
  grid->addWidget(xLabels, 1, 1);

  auto* legend = new QWidget;
  legend->setObjectName(prefix + "ChartLegendLayout");
  auto* legendRow = new QHBoxLayout(legend);
  legendRow->setContentsMargins(8, 0, 8, 0);
  legendRow->addStretch();
  for (int p = 0; p < 3; ++p) {
    auto* swatch = new QLabel;
    swatch->setFixedSize(10, 10);
    swatch->setStyleSheet(QString("background: %1;").arg(kBarColors[p]));
    legendRow->addWidget(swatch);
    legendRow->addWidget(new QLabel(Sets[p]->label()));
    legendRow->addSpacing(10);
  }
  legendRow->addStretch();
  grid->addWidget(legend, 2, 1);

  // Hovering a bar starts the callout timer, and leaving the bar hides the callout.
  connect(Series, &QBarSeries::hovered, this, &TViewHarmonicsChart::Hovered);
}

QWidget* TViewHarmonicsChart::ChartPanel() const { return View; }

void TViewHarmonicsChart::ApplyTexts(const QString& notAvailable) { NaLabel->setText(notAvailable); }

double TViewHarmonicsChart::NiceCeil(double m) {
  // The result is m rounded up to 1, 2, 5 or 10 times the power of ten at or below it. Examples:
  // 3.7 gives 5, 23 gives 50 and 100 stays 100. m must be positive; Refresh ensures at least 1.
  const double b = std::pow(10.0, std::floor(std::log10(m)));
  for (double k : {1.0, 2.0, 5.0, 10.0})
    if (k * b >= m) return k * b;
  return 10 * b;
}

double TViewHarmonicsChart::BarValue(int phase, int harmonic) const { return Sets[phase]->at((harmonic - 3) / 2); }

QString TViewHarmonicsChart::BarHint(int phase, int harmonic) const { return Hints[phase][(harmonic - 3) / 2]; }

void TViewHarmonicsChart::Refresh(const TDevice* device) {
  std::array<std::array<const TVariable*, kHarmonics>, 3> vars{};
  bool anyValid = false, failed = false;
  double m = 0;
  for (int p = 0; p < 3; ++p)
    for (int h = 0; h < kHarmonics; ++h) {
      // Variable names follow "H <prefix><phase> r<harmonic>". A device without a variable leaves
      // a null entry, and that bar stays empty.
      const TVariable* v =
          device ? device->FindVariable(QString("H %1%2 r%3").arg(Prefix).arg(p + 1).arg(HarmonicOf(h)).toStdString())
                 : nullptr;
      vars[p][h] = v;
      if (!v) continue;
      // A single found variable whose read did not succeed hides the whole chart, even when others
      // are valid.
      if (v->ReadStatus != 1) failed = true;
      if (v->Valid) {
        anyValid = true;
        m = std::max(m, v->GetValue());
      }
    }
  Data = anyValid && !failed;
  // The overlay is touched only when its visibility must flip, that is, when it is visible while
  // data is present or hidden while absent.
  if (NaLabel->isVisible() == Data) {
    NaLabel->setGeometry(View->rect());
    NaLabel->setVisible(!Data);
  }
  const qint64 now = Now();
  if (Data) {
    // A floor of 1 keeps zero away from NiceCeil, so the smallest scale is 1 %.
    m = std::max(m, 1.0);
    const double wanted = NiceCeil(m);
    // Up at once; down only after a quiet while, or at once when the chart comes back from no data.
    if (wanted > ScaleValue || (wanted < ScaleValue && (!HadData || now - ScaleChanged > kScaleFallMs))) {
      ScaleValue = wanted;
      ScaleChanged = now;
      AxisY->setRange(0, ScaleValue);
    } else if (wanted == ScaleValue) {
      ScaleChanged = now;
    }
  }
  HadData = Data;
  // The scale comes from NiceCeil with m at least 1, so the cast to an integer loses nothing.
  const QString scaleText = QString("%1 %").arg(static_cast<long long>(ScaleValue));
  if (YLabel->text() != scaleText) YLabel->setText(scaleText);
  for (int p = 0; p < 3; ++p)
    for (int h = 0; h < kHarmonics; ++h) {
      const TVariable* v = vars[p][h];
      const bool shown = Data && v && v->Valid;
      // Bars are clipped to the scale. Hidden bars are zero with an empty hint, and ShowCallout
      // hides the callout on such bars.
      const double value = shown ? std::min(v->GetValue(), ScaleValue) : 0;
      const QString hint = shown ? QString("H%1/%2: %3")
                                       .arg(HarmonicOf(h))
                                       .arg(Sets[p]->label(), QString::fromStdString(v->FormatValue("%")))
                                 : QString();
      // Only changed bars are replaced, to avoid needless chart updates.
      if (Sets[p]->at(h) != value) Sets[p]->replace(h, value);
      Hints[p][h] = hint;
    }
  // The callout follows the bar it stands on.
  if (HoverSet && Callout->isVisible()) ShowCallout();
}

void TViewHarmonicsChart::Hovered(bool status, int index, QBarSet* set) {
  if (status) {
    HoverSet = set;
    HoverIndex = index;
    // Both charts share the panel's one callout timer: it fires for the chart last entered.
    CalloutTimer->disconnect();
    connect(CalloutTimer, &QTimer::timeout, this, &TViewHarmonicsChart::ShowCallout);
    CalloutTimer->start();
  } else {
    HoverSet = nullptr;
    CalloutTimer->stop();
    Callout->hide();
  }
}

void TViewHarmonicsChart::ShowCallout() {
  // phase is 3 when HoverSet is not one of this chart's sets, and the next line then returns.
  const int phase = static_cast<int>(std::find(Sets.begin(), Sets.end(), HoverSet) - Sets.begin());
  if (phase >= 3 || HoverIndex < 0) return;
  const QString hint = Hints[phase][HoverIndex];
  if (hint.isEmpty()) {
    Callout->hide();
    return;
  }
  CalloutLabel->setText(hint);
  Callout->adjustSize();
  // Top centre of the bar, in the callout's parent.
  const double x = HoverIndex - kBarWidth / 2 + (phase + 0.5) * kBarWidth / 3;
  const QPointF inChart = Chart->mapToPosition(QPointF(x, HoverSet->at(HoverIndex)), Series);
  const QPoint inView = View->mapFromScene(Chart->mapToScene(inChart));
  // The point is mapped from chart to scene, then to the view, then through the viewport to the
  // callout's parent.
  const QPoint top = View->viewport()->mapTo(Callout->parentWidget(), inView);
  const QPoint right = View->mapTo(Callout->parentWidget(), QPoint(View->width(), 0));
  int left = top.x() - Callout->width() / 2 + 10;
  // The callout sits 10 px right of the bar's centre. If that would pass the view's right edge, it
  // moves to 10 px left of centre instead.
  if (left + Callout->width() > right.x()) left = top.x() - Callout->width() / 2 - 10;
  Callout->move(left, top.y() - Callout->height());
  Callout->show();
  // raise keeps it above sibling widgets such as the other chart.
  Callout->raise();
}
