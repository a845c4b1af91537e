// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <array>
#include <vector>

#include "app/config/ConfigurationPanel.h"

class QDoubleSpinBox;
class QSpinBox;
class QTabWidget;

// The panel of the legacy family: a row is shown when the device has the variable behind it and, for some rows,
// when its model has the capability.
class TConfigurationLegacyForm : public TConfigurationPanel {
  Q_OBJECT
public:
  explicit TConfigurationLegacyForm(QWidget* parent = nullptr);

protected:
  void ApplyTexts() override;
  void Bind(TDevice* device) override;
  void Save(TPanelChanges& changes) override;

private:
  struct TCounter {
    QWidget *Layout, *WeightLayout, *KtLayout, *OffTimeLayout;
    QComboBox *UnitComboBox, *WeightComboBox, *OffTimeComboBox;
    QSpinBox* KtaSpinBox;
    QDoubleSpinBox* KtvSpinBox;
    QLabel *UnitLabel, *WeightLabel, *KtaLabel, *KtvLabel, *OffTimeLabel;
  };
  void PulseOutputMeasureComboBoxChange();
  void CountersUnitComboBoxChange(int counter);

  QWidget *ConnectionLayout, *CommunicationLayout, *PulseOutputLayout, *CountersLayout, *PowerIntTimeLayout,
      *RunHoursThresholdLayout, *KtaLayout, *KtvLayout;
  QComboBox *ConnectionComboBox, *BaudRateComboBox, *PulseOutputMeasureComboBox, *PulseOutputWeightComboBox,
      *PulseOutputDurationComboBox, *PowerIntTimeComboBox;
  QSpinBox *UnitIdSpinBox, *KtaSpinBox;
  QDoubleSpinBox *RunHoursThresholdSpinBox, *KtvSpinBox;
  QLabel *ConnectionLabel, *UnitIdLabel, *BaudRateLabel, *BaudRateHintPanel, *PulseOutputMeasureLabel,
      *PulseOutputWeightLabel, *PulseOutputDurationLabel, *PowerIntTimeLabel, *RunHoursThresholdLabel, *KtaLabel,
      *KtvLabel;
  QTabWidget* CountersTabControl;
  std::array<TCounter, 12> Counters;

  // Rebuilt only when their source changes.
  bool CaptionsRead = false;
  int CachedConnections = -1;
  std::vector<int> CachedDurations;
  std::vector<double> Weights;  // of the bound device, for the weight texts
};
