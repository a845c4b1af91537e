// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/config/ConfigurationPanel.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <cmath>
#include <mutex>

#include <QRegularExpression>

#include "app/shell/AppEvents.h"
#include "app/shell/Globals.h"
#include "core/base/FmtException.h"
#include "core/devices/Device.h"

TConfigurationPanel::TConfigurationPanel(const char* name, QWidget* parent) : QWidget(parent) {
  setObjectName(name);
  MainLayout = new QWidget(this);
  MainLayout->setObjectName("MainLayout");
  auto* root = new QVBoxLayout(MainLayout);
  root->setContentsMargins(0, 0, 0, 0);
  Tabs = new QStackedWidget(MainLayout);  // two tabs without visible headers: the page's buttons choose
  Tabs->setObjectName("Tabs");
  root->addWidget(Tabs);
  // The Settings page is added first, so it is index 0 and the Advanced page is index 1. These are
  // the indexes the tab message in event chooses between. Each page's column is aligned to the
  // top, so rows stack from the top instead of spreading over the page.
  for (auto [item, column, itemName] : {std::tuple{&SettingsTabItem, &SettingsColumn, "SettingsTabItem"},
                                        std::tuple{&AdvancedTabItem, &AdvancedColumn, "AdvancedTabItem"}}) {
    *item = new QWidget;
    (*item)->setObjectName(itemName);
    *column = new QVBoxLayout(*item);
    (*column)->setAlignment(Qt::AlignTop);
    Tabs->addWidget(*item);
  }
  // The name field sits in the first Settings row. Its label is created without text and gets one
  // when a derived panel's ApplyTexts runs.
  SettingsDefaultLayout = AddRow(SettingsColumn, "SettingsDefaultLayout");
  NameTextBox = new QLineEdit;
  NameTextBox->setObjectName("NameTextBox");
  NameLabel = AddField(SettingsDefaultLayout, "NameLabel", NameTextBox);
}

// AddField relies on the row's layout being the QFormLayout made here. Zero margins keep
// consecutive rows flush in the column.
QWidget* TConfigurationPanel::AddRow(QVBoxLayout* column, const char* name) {
  auto* row = new QWidget;
  row->setObjectName(name);
  auto* form = new QFormLayout(row);
  form->setContentsMargins(0, 0, 0, 0);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  column->addWidget(row);
  return row;
}

QLabel* TConfigurationPanel::AddField(QWidget* row, const char* labelName, QWidget* control) {
  auto* label = new QLabel;
  label->setObjectName(labelName);
  // row must come from AddRow, whose layout is the QFormLayout this cast expects.
  static_cast<QFormLayout*>(row->layout())->addRow(label, control);
  return label;
}

// Only controls that already exist under MainLayout are connected, and each call adds another
// connection. So this runs once, after the derived panel has built all its controls.
void TConfigurationPanel::TrackEdits() {
  // A spin box's inner line edit is left out because the spin box already reports through
  // valueChanged. Without this, one edit would count twice.
  for (auto* c : MainLayout->findChildren<QLineEdit*>())
    if (!qobject_cast<QAbstractSpinBox*>(c->parent()))
      connect(c, &QLineEdit::textEdited, this, &TConfigurationPanel::Changed);
  for (auto* c : MainLayout->findChildren<QComboBox*>())
    connect(c, &QComboBox::currentIndexChanged, this, &TConfigurationPanel::Changed);
  for (auto* c : MainLayout->findChildren<QSpinBox*>())
    connect(c, &QSpinBox::valueChanged, this, &TConfigurationPanel::Changed);
  for (auto* c : MainLayout->findChildren<QDoubleSpinBox*>())
    connect(c, &QDoubleSpinBox::valueChanged, this, &TConfigurationPanel::Changed);
}

void TConfigurationPanel::Changed() {
  // Nothing is reported before the panel message has bound a device, or while ApplyTexts refills
  // the controls.
  if (Device && !ApplyingTexts) emit Edited();
}

// When no item carries code, findData gives -1 and the box ends with no selection. Code then reads
// an invalid value, which toInt turns into 0.
void TConfigurationPanel::SelectCode(QComboBox* box, int code) { box->setCurrentIndex(box->findData(code)); }

int TConfigurationPanel::Code(const QComboBox* box) { return box->currentData().toInt(); }

QString TConfigurationPanel::Caption(const char* key, const char* defaultText) {
  return Text("Configuration", key, defaultText);
}

// The weight is rounded to the nearest power of ten. 0.01 kWh gives e = -2, number 10^1 and no
// prefix, so "10 Wh". 0.1 gives "100 Wh". 1 gives e = 0, number 1 and prefix "k", so "1 kWh". 10
// gives "10 kWh" and 1000 gives "1 MWh".
QString TConfigurationPanel::PulseWeightText(double kwh, int measure) {
  static const char* const prefixes[] = {"", "k", "M"};
  const int e = static_cast<int>(std::lround(std::log10(kwh)));
  const double number = std::pow(10.0, (e + 3) % 3);
  const char* unit = measure == 0 ? "Wh" : measure == 1 ? "varh" : "";
  return QString::asprintf("%.0lf %s%s", number, prefixes[std::clamp((e + 3) / 3, 0, 2)], unit);
}

bool TConfigurationPanel::event(QEvent* e) {
  if (e->type() == WM_UITEXTS_CHANGED) {
    // Lists refilled in the new language are no edit of the user's.
    ApplyingTexts = true;
    ApplyTexts();
    ApplyingTexts = false;
    return true;
  }
  // Besides language changes, only the device-panel message is handled here. Every other event
  // goes to QWidget.
  if (e->type() != WM_DEVICE_PANEL) return QWidget::event(e);
  auto* m = static_cast<TAppMessage*>(e);
  switch (m->First) {
    case 0:
      // Second carries the device pointer. A null pointer unbinds the panel without calling Bind,
      // and Changed then stays quiet.
      Device = reinterpret_cast<TDevice*>(m->Second);
      if (Device) Bind(Device);
      break;
    // Any nonzero Second shows the Advanced page.
    case 1: Tabs->setCurrentIndex(m->Second ? 1 : 0); break;
  }
  return true;
}

TPanelChanges TConfigurationPanel::SaveDevice() {
  const std::string name = NameTextBox->text().toStdString();
  // The name is how the project, its file and the report tell the devices apart.
  if (NameTextBox->text().trimmed().isEmpty())
    throw FmtException(Caption("EmptyName", "The device name cannot be empty.\nPlease insert a name.").toStdString());
  const TDevice* other = Devices.FindByName(name, false);
  // Finding the edited device itself is allowed, so saving under an unchanged name works.
  if (other && other != Device)
    throw FmtException(
        Caption("DuplicatedName", "A device with the same name is already present.\nPlease insert a different name.")
            .toStdString());
  {
    // The rename is done under the device list's lock and before Save runs, so it stays in effect
    // even when Save then throws.
    std::unique_lock lock(Devices.Lock);
    Device->Name = name;
  }
  TPanelChanges changes;
  Save(changes);
  return changes;
}

QString TConfigurationPanel::CleanLabel(const QString& label) {
  // "Pulse duration [ms] :" gives group 1 "Pulse duration". The pattern needs whitespace before
  // the bracket or colon, so "Name:" does not match and is returned unchanged.
  static const QRegularExpression pattern(R"((.*?)\s(\[.*\])?\s*:\s*)");
  QString cleaned = label;
  return cleaned.replace(pattern, "\\1");
}

QComboBox* TConfigurationPanel::Combo(const QString& name) {
  auto* c = new QComboBox;
  c->setObjectName(name);
  return c;
}

int64_t TConfigurationPanel::Raw(const TDevice* device, const char* name) {
  const TVariable* v = device->FindVariable(name);
  return v ? v->GetRaw(-1) : -1;
}

double TConfigurationPanel::Scaled(const TDevice* device, const char* name) {
  const TVariable* v = device->FindVariable(name);
  return v ? v->GetValue() : 0;
}
