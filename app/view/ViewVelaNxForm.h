// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The measurement panel of the VelaNx measuring modules: energies with four tariffs, per phase and apparent,
// powers with demand and distortion, voltages / currents / frequency with angles and run hours, THD, harmonics.
#include "app/view/ViewPanel.h"

class TViewVelaNxForm : public TViewPanel {
  Q_OBJECT
public:
  explicit TViewVelaNxForm(QWidget* parent);

protected:
  void ApplyTexts() override;
  int ActiveTariff() const override;

private:
  void EnergyRoutine();
  void PowerRoutine();
  void VifRoutine();
};
