// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QDialog>
#include <functional>
#include <string>
#include <vector>

class TFirmwareUpgradeForm;
class TPageHost;
namespace Ui {
class FirmwareRecoverForm;
}

// The firmware recovery dialog: a device left in its boot loader by a failed upgrade cannot tell its model, so the
// user chooses the port and the model, and the upgrade dialog reinstalls that model's recovery image at address 255.
class TFirmwareRecoverForm : public QDialog {
  Q_OBJECT
public:
  // upgradeForm: the dialog that runs the recovery (the caller's, reused).
  TFirmwareRecoverForm(TPageHost& host, TFirmwareUpgradeForm* upgradeForm, QWidget* parent = nullptr);
  ~TFirmwareRecoverForm() override;

  void ApplyTexts();
  // Fills the port list (portName selected when present) and, at the first opening, the model list.
  void PrepareRecovery(const QString& portName);

  // The present serial ports as "name=description" lines (tests give the simulator's terminals).
  std::function<std::vector<std::string>()> ComPortLister;

protected:
  void keyPressEvent(QKeyEvent* e) override;
  void reject() override;
  bool event(QEvent* e) override;

private:
  TPageHost& Host;
  void ControlsChange();
  void RefreshComPortsButtonClick();
  void RecoverButtonClick();
  void CloseButtonClick();
  void FillComPorts(const QString& wanted);

  std::unique_ptr<Ui::FirmwareRecoverForm> ui;
  TFirmwareUpgradeForm* UpgradeForm;
};
