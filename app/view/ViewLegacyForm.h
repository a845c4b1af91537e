// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The measurement panel of the legacy family: energies, powers, voltages / currents / frequency, THD, harmonic
// charts and pulse counters, each tab shown when the device has its quantities.
#include "app/view/ViewPanel.h"

class TViewLegacyForm : public TViewPanel {
  Q_OBJECT
public:
  explicit TViewLegacyForm(QWidget* parent);

  // A pulse counter as shown (the core's counter rule): the value text and the unit text, empty for a plain count of
  // pulses; false when it cannot be shown.
  static bool CounterTexts(int64_t counter, int64_t unit, int64_t weight, QString* value, QString* unitText);

protected:
  void ApplyTexts() override;
  int ActiveTariff() const override;

private:
  void PowerRoutine();
  void VifRoutine();
  void CountersRoutine();
};
