// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the legacy and modern configuration panels share: the message protocol with the configuration page, the
// two tabs, the name row, change tracking, and the save frame (name check, rename, the values to write).
#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QVBoxLayout;
class TDevice;

// What a panel's Save gives its page to write, in order: a device variable's value under a mask, or a floating
// value; onlyIfChanged leaves out a value the device holds already.
struct TPanelChange {
  QString Label;  // as the panel shows it; an error about the value names it
  std::string Name;
  uint32_t Mask = 0xFFFFFFFF;
  uint32_t Value = 0;
  std::optional<double> FloatValue;
  bool OnlyIfChanged = false;
};

class TPanelChanges {
public:
  void RegisterChange(const QString& label, const std::string& name, uint32_t mask, uint32_t value,
                      bool onlyIfChanged) {
    Items.push_back({label, name, mask, value, std::nullopt, onlyIfChanged});
  }
  void RegisterFloatChange(const QString& label, const std::string& name, double value, bool onlyIfChanged) {
    Items.push_back({label, name, 0, 0, value, onlyIfChanged});
  }
  std::vector<TPanelChange> Items;
};

class TConfigurationPanel : public QWidget {
  Q_OBJECT
public:
  TConfigurationPanel(const char* name, QWidget* parent);

  // The text of a pulse-output weight given in kWh ("10 Wh", "1 kWh", "100 varh"); measure: 0 active, 1 reactive,
  // -1 none.
  static QString PulseWeightText(double kwh, int measure);
  // The label as an error names it: "Pulse duration [ms] :" gives "Pulse duration".
  static QString CleanLabel(const QString& label);
  static QString Caption(const char* key, const char* defaultText);

  // Checks the name and renames the device, then gives the values to write; throws FmtException with a text for the
  // user when something cannot be saved.
  TPanelChanges SaveDevice();

signals:
  void Edited();  // the user changed a value of the device shown (not a language change refilling the lists)

protected:
  bool event(QEvent* e) override;
  virtual void ApplyTexts() = 0;
  virtual void Bind(TDevice* device) = 0;
  // Adds every value to write to changes; throws on failure.
  virtual void Save(TPanelChanges& changes) = 0;

  // A row (a widget with a form layout, hidden rows take no room) in a tab's column.
  QWidget* AddRow(QVBoxLayout* column, const char* name);
  QLabel* AddField(QWidget* row, const char* labelName, QWidget* control);
  // Every plain control under MainLayout reports its edits to the page.
  void TrackEdits();
  void Changed();
  static void SelectCode(QComboBox* box, int code);
  static int Code(const QComboBox* box);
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

private:
  bool ApplyingTexts = false;
};
