// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The measurement panel of the Tarn energy meters: energies (primary, secondary, pulse input), powers and
// demand, voltages / currents / frequency with phase angles and run hours.
#include "app/view/ViewPanel.h"

class TViewTarnForm : public TViewPanel {
  Q_OBJECT
public:
  explicit TViewTarnForm(QWidget* parent);

  // The unit of the pulse input by its "Pulse unit" code, empty outside 0-22.
  static QString PulseUnitText(int64_t code);

protected:
  void ApplyTexts() override;
  int ActiveTariff() const override;
  int TariffCount() const override { return 2; }

private:
  void EnergyRoutine();
  void PowerRoutine();
  void VifRoutine();
};
