// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <vector>

#include "app/config/ConfigurationPanel.h"

class QDoubleSpinBox;
class QSpinBox;

// The panel of the modern family: most rows follow the model's capabilities.
class TConfigurationModernForm : public TConfigurationPanel {
  Q_OBJECT
public:
  explicit TConfigurationModernForm(QWidget* parent = nullptr);

protected:
  void ApplyTexts() override;
  void Bind(TDevice* device) override;
  void Save(TPanelChanges& changes) override;

private:
  // Slots for the three combos whose choice changes other rows or labels; each one also calls
  // Changed.
  void ExternalInputComboBoxChange();
  void PulseUnitComboBoxChange();
  void PulseOutputMeasureComboBoxChange();

  // PulseLayout sits inside ExternalInputLayout, so hiding the outer row also hides the pulse
  // fields.
  QWidget *ExternalInputLayout, *PulseLayout, *PulseOutputLayout, *MaxCurrentLayout, *KtaLayout, *KtvLayout;
  QComboBox *ConnectionComboBox, *ExternalInputComboBox, *PulseUnitComboBox, *PulseOutputMeasureComboBox,
      *PulseOutputWeightComboBox, *PulseOutputDurationComboBox, *MaxCurrentComboBox, *PowerIntTimeComboBox;
  QDoubleSpinBox *PulseWeightSpinBox, *RunHoursThresholdSpinBox, *KtvSpinBox;
  QSpinBox* KtaSpinBox;
  QLabel *ConnectionLabel, *ExternalInputLabel, *PulseUnitLabel, *PulseWeightLabel, *PulseOutputMeasureLabel,
      *PulseOutputWeightLabel, *PulseOutputDurationLabel, *MaxCurrentLabel, *PowerIntTimeLabel, *RunHoursThresholdLabel,
      *KtaLabel, *KtvLabel;

  // Both start at -1, so the first Bind fills both lists unless a model's mask is itself -1.
  int CachedConnections = -1, CachedExternalInputs = -1;
  std::vector<int> CachedPowerIntTimes;
  // Unit shown in the threshold label; it is "%" until Bind reads the device's unit.
  QString ThresholdUnit = "%";
};
