// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the legacy and modern configuration panels share: the message protocol with the configuration page, the
// two tabs, the name row, change tracking, and the save frame (name check, rename, error report).
#include <QWidget>
#include <cstdint>
#include <vector>

class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QVBoxLayout;
class TConfigurationForm;
class TDevice;

class TConfigurationPanel : public QWidget {
  Q_OBJECT
public:
  TConfigurationPanel(const char* name, QWidget* parent);

  // The text of a pulse-output weight given in kWh ("10 Wh", "1 kWh", "100 varh"); measure: 0 active, 1 reactive,
  // -1 none.
  static QString PulseWeightText(double kwh, int measure);

protected:
  bool event(QEvent* e) override;
  virtual void ApplyTexts() = 0;
  virtual void Bind(TDevice* device) = 0;
  // Registers every value with the page and lets it write them; throws on failure.
  virtual void Save() = 0;

  // A row (a widget with a form layout, hidden rows take no room) in a tab's column.
  QWidget* AddRow(QVBoxLayout* column, const char* name);
  QLabel* AddField(QWidget* row, const char* labelName, QWidget* control);
  // Every plain control under MainLayout reports its edits to the page.
  void TrackEdits();
  void Changed();
  static void SelectCode(QComboBox* box, int code);
  static int Code(const QComboBox* box);
  static QString Caption(const char* key, const char* defaultText);
  static QComboBox* Combo(const QString& name);  // an empty combo box carrying its control name
  // A variable's raw value (-1 when the device has none) and its scaled value (0 when it has none).
  static int64_t Raw(const TDevice* device, const char* name);
  static double Scaled(const TDevice* device, const char* name);

  QWidget* MainLayout;
  QStackedWidget* Tabs;
  QWidget *SettingsTabItem, *AdvancedTabItem;
  QVBoxLayout *SettingsColumn, *AdvancedColumn;
  QWidget* SettingsDefaultLayout;
  QLabel* NameLabel;
  QLineEdit* NameTextBox;
  TDevice* Device = nullptr;
  TConfigurationForm* HostPage = nullptr;

private:
  bool SaveDevice();
  bool ApplyingTexts = false;
};
