// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One harmonic bar chart: odd harmonics 3 to 15 of three phases ("V1".."V3" or "I1".."I3") as grouped bars, the
// scale label, the "Data not available" label and a callout over the bar under the pointer.
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>

class QBarSet;
class QBarSeries;
class QChart;
class QChartView;
class QLabel;
class QValueAxis;
class TDevice;

class TViewHarmonicsChart : public QWidget {
  Q_OBJECT
public:
  static constexpr int kHarmonics = 7;  // 3, 5, ..., 15
  // prefix "V" or "I": names the controls (VChartPanel, VChartNaLabel, ...) and the phases.
  TViewHarmonicsChart(const QString& prefix, QWidget* callout, QWidget* parent);

  // Reads the 21 variables and redraws; nothing is repainted when nothing changed.
  void Refresh(const TDevice* device);
  // The chart's own text for no data ("Data not available"), not the "-" of the value cells.
  void ApplyTexts(const QString& notAvailable);

  double Scale() const { return ScaleValue; }
  double BarValue(int phase, int harmonic) const;  // phase 0-2, harmonic 3-15
  QString BarHint(int phase, int harmonic) const;
  bool HasData() const { return Data; }
  // The scale for a maximum m: the first of 1, 2, 5, 10 times the power of ten below m that reaches m.
  static double NiceCeil(double m);
  // Milliseconds since an arbitrary start; tests put a clock of their own.
  std::function<qint64()> Now;

  QWidget* ChartPanel() const;

private:
  void Hovered(bool status, int index, QBarSet* set);
  void ShowCallout();

  QString Prefix;
  QChartView* View;
  QChart* Chart;
  QBarSeries* Series;
  QValueAxis* AxisY;
  std::array<QBarSet*, 3> Sets{};
  std::array<std::array<QString, kHarmonics>, 3> Hints;
  QLabel *NaLabel, *YLabel;
  QWidget* Callout;
  QLabel* CalloutLabel;
  QTimer* CalloutTimer;
  QBarSet* HoverSet = nullptr;
  int HoverIndex = -1;
  double ScaleValue = 10;
  qint64 ScaleChanged = 0;
  bool Data = false;
  bool HadData = false;
};
