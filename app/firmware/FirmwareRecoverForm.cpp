// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/firmware/FirmwareRecoverForm.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <algorithm>

#include "app/firmware/FirmwareUpgradeForm.h"
#include "app/shell/AppEvents.h"
#include "app/shell/Globals.h"
#include "app/shell/PageHost.h"
#include "app/shell/TextFormat.h"
#include "core/base/FmtException.h"
#include "core/base/InputRules.h"
#include "core/comm/ModbusClient.h"
#include "core/devices/Models.h"
#include "core/platform/ComPorts.h"
#include "ui_FirmwareRecoverForm.h"

TFirmwareRecoverForm::TFirmwareRecoverForm(TPageHost& host, TFirmwareUpgradeForm* upgradeForm, QWidget* parent)
    : QDialog(parent), Host(host), ui(std::make_unique<Ui::FirmwareRecoverForm>()), UpgradeForm(upgradeForm) {
  ui->setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  // The dialog keeps the size it was designed at.
  setFixedSize(size());
  // The default lister returns the system's ports followed by its port links. Tests assign their
  // own lister before the list is filled.
  ComPortLister = [] {
    std::vector<std::string> ports;
    EnumComPorts(ports);
    EnumComPortLinks(ports);
    return ports;
  };
  // A port may be typed as a path, as on the search page.
  ui->ComPortComboBox->setEditable(true);
  // Typed text stays as edit text only and is never added to the list.
  ui->ComPortComboBox->setInsertPolicy(QComboBox::NoInsert);
  connect(ui->closebutton, &QPushButton::clicked, this, &TFirmwareRecoverForm::CloseButtonClick);
  connect(ui->ComPortComboBox, &QComboBox::currentTextChanged, this, &TFirmwareRecoverForm::ControlsChange);
  connect(ui->ModelComboBox, &QComboBox::currentIndexChanged, this, &TFirmwareRecoverForm::ControlsChange);
  connect(ui->RefreshComPortsButton, &QPushButton::clicked, this, &TFirmwareRecoverForm::RefreshComPortsButtonClick);
  connect(ui->RecoverButton, &QPushButton::clicked, this, &TFirmwareRecoverForm::RecoverButtonClick);
  connect(ui->CancelButton, &QPushButton::clicked, this, [this] { done(ModalResult::Cancel); });
  RegisterForm(this);
  ApplyTexts();
  // This runs last so the Recover button starts disabled, because the model list is still empty.
  ControlsChange();
}

TFirmwareRecoverForm::~TFirmwareRecoverForm() { UnregisterForm(this); }

void TFirmwareRecoverForm::ApplyTexts() {
  ui->caption->setText(Text("FW recover", "Title", "Firmware recovery"));
  ui->HintLabel1->setText(Text("FW recover", "Hint1",
                               "Use this procedure to recover a device whose firmware was broken during a previous "
                               "failed upgrade."));
  ui->HintLabel2->setText(Text(
      "FW recover", "Hint2",
      "Because Vek configuration is unable to detect the model of a device that is running a corrupted firmware, it "
      "is necessary to select it manually. Devices that are running a corrupted firmware respond to address 255, so "
      "check that there are no other devices connected with this address, or more than one device that is running a "
      "corrupted firmware."));
  ui->ComPortLabel->setText(Text("FW recover", "ComPort", "COM port :"));
  ui->ModelLabel->setText(Text("FW recover", "Model", "Device model :"));
  ui->RecoverButton->setText(Text("FW recover", "RecoverButton", "Recover"));
  ui->CancelButton->setText(Text("FW recover", "CancelButton", "Cancel"));
}

bool TFirmwareRecoverForm::event(QEvent* e) {
  if (e->type() == WM_UITEXTS_CHANGED) {
    ApplyTexts();
    return true;
  }
  return QDialog::event(e);
}

void TFirmwareRecoverForm::FillComPorts(const QString& wanted) {
  // A form without a lister just gets an empty list.
  std::vector<std::string> ports = ComPortLister ? ComPortLister() : std::vector<std::string>{};
  SortComPorts(ports);  // by number: ttyUSB2 before ttyUSB10
  // Signals are blocked while the list is rebuilt, so currentTextChanged does not fire
  // ControlsChange for each item. Both callers call ControlsChange once afterwards.
  QSignalBlocker block(ui->ComPortComboBox);
  ui->ComPortComboBox->clear();
  // Only the part before '=' is shown. An entry without '=' is kept whole, because find gives
  // npos.
  for (const std::string& p : ports) ui->ComPortComboBox->addItem(Q(p.substr(0, p.find('='))));
  const int at = ui->ComPortComboBox->findText(wanted);
  // wanted is selected when it is listed. Otherwise the first port is selected, or nothing when
  // there are no ports.
  ui->ComPortComboBox->setCurrentIndex(at >= 0 ? at : ports.empty() ? -1 : 0);
  // A typed path that is not listed but exists on disk is put back as the edit text, so a refresh
  // does not lose it.
  if (at < 0 && wanted.contains('/') && QFileInfo::exists(wanted)) ui->ComPortComboBox->setEditText(wanted);
}

void TFirmwareRecoverForm::PrepareRecovery(const QString& portName) {
  FillComPorts(portName);
  // The model list is built at the first opening only, so a model picked earlier stays chosen on
  // later openings.
  if (ui->ModelComboBox->count() == 0) {
    QSignalBlocker block(ui->ModelComboBox);
    // The loop ends at the first index for which GetByIndex gives null.
    for (int i = 0; TModel* m = Models.GetByIndex(i); ++i) {
      const TModel::TFirmware* fw = m->FirmwareFor(kLegacyFirmwareId);
      // Only models whose spec has firmware kind 1 and that carry a nonempty image under
      // kLegacyFirmwareId are offered.
      if (!m->Spec || m->Spec->FirmwareKind != 1 || !fw || fw->Size == 0) continue;
      // The item's data is the model pointer itself, which RecoverButtonClick reads back.
      ui->ModelComboBox->addItem(
          Q(Format("%s - %s - FW: %s", m->Name.c_str(), m->Description.c_str(), m->FirmwareVersionText().c_str())),
          QVariant::fromValue(static_cast<void*>(m)));
    }
    // No model is preselected, so Recover stays disabled until the user chooses one.
    ui->ModelComboBox->setCurrentIndex(-1);
  }
  ControlsChange();
}

void TFirmwareRecoverForm::ControlsChange() {
  ui->RecoverButton->setEnabled(!ui->ComPortComboBox->currentText().isEmpty() &&
                                ui->ModelComboBox->currentIndex() >= 0);
}

void TFirmwareRecoverForm::RefreshComPortsButtonClick() {
  FillComPorts(ui->ComPortComboBox->currentText());
  ControlsChange();
}

void TFirmwareRecoverForm::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    CloseButtonClick();
    return;
  }
  QDialog::keyPressEvent(e);
}

// Escape, the close button and any other rejection all end the dialog with Cancel.
void TFirmwareRecoverForm::reject() { CloseButtonClick(); }

void TFirmwareRecoverForm::CloseButtonClick() { done(ModalResult::Cancel); }

void TFirmwareRecoverForm::RecoverButtonClick() {
  // This is the same condition as in ControlsChange, checked again at the click.
  if (ui->ComPortComboBox->currentText().isEmpty() || ui->ModelComboBox->currentIndex() < 0) return;
  const TModel* model = static_cast<const TModel*>(ui->ModelComboBox->currentData().value<void*>());
  // The dialog's controls are disabled while the confirmation is open.
  ui->Background->setEnabled(false);
  const int answer = Host.AskConfirmation(
      mbYes | mbNo,
      Text("FW recover", "ConfirmRecover",
           "Are you sure to try to recover firmware of a %s device?\n\nFirmware version %s will be uploaded."),
      {Q(model->Name), Q(model->FirmwareVersionText())});
  ui->Background->setEnabled(true);
  if (answer != ModalResult::Yes) return;

  // The recovery channel is fixed: Modbus RTU at 9600 baud, parity 0 and a 500 ms timeout, on the
  // port as typed or chosen.
  TModbusClientParams channel;
  channel.Kind = ckModbusRtu;
  channel.ComPort = S(ui->ComPortComboBox->currentText());
  channel.BaudRate = 9600;
  channel.Parity = 0;
  channel.Timeout = 500;
  const TModel::TFirmware* fw = model->FirmwareFor(kLegacyFirmwareId);
  if (!fw) return;
  TFirmwareToUpgrade entry;
  entry.ObjectCode = model->ObjectCode;
  entry.DeviceText = model->Name;
  entry.Legacy = true;
  // Address 255 is where, by the hint text, a device running a corrupted firmware answers.
  entry.UnitId = 255;
  entry.PartId = kLegacyFirmwareId;
  entry.NewVersion = fw->Version;
  entry.PackagePath = fw->PackagePath;
  entry.FileName = fw->FileName;
  entry.Size = fw->Size;
  try {
    // force9600 is false because the channel already runs at 9600. recovery true starts the
    // upgrade dialog in recovery mode, with its overall progress hidden.
    UpgradeForm->Prepare(channel, false, {entry}, true);
  } catch (const std::exception& e) {
    // When Prepare throws, the error is shown and this dialog stays open for another try.
    Host.ShowError(Text("FW upgrade", "InitError", "An error occured initializing upgrade procedure.\nError: %s"),
                   {QString::fromUtf8(e.what())});
    return;
  }
  // This dialog hides while the upgrade dialog runs modally. Once that returns, it closes with Ok,
  // whatever the upgrade's outcome.
  hide();
  UpgradeForm->exec();
  done(ModalResult::Ok);
}
