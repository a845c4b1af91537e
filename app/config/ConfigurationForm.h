// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QDesktopServices>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/config/ConfigurationPanel.h"
#include "app/shell/DeviceList.h"
#include "app/shell/Page.h"
#include "core/devices/ConfigurationRules.h"

class QListWidgetItem;
class QLayout;
class TDevice;
class TVariable;
namespace Ui {
class ConfigurationForm;
}

// The configuration page: the project's devices on the left, the panel of the selected device's family on the
// right (borrowed from the panel form), and the write sequence that puts the panel's edits into the device.
class TConfigurationForm : public TPage {
  Q_OBJECT
public:
  explicit TConfigurationForm(TPageHost& host, QWidget* parent = nullptr);
  ~TConfigurationForm() override;

  void ApplyTexts() override;
  void Enter() override;  // FormShow
  bool CanLeave() override;

  // Reads every device's configuration variables with one full polling pass, shown as progress over owner's window;
  // the loop keeps running (it keeps the communication status current) until the page is hidden. False when the
  // user cancelled it (a line of silent devices can take long): the loop is stopped then.
  static bool ReadDevicesConfiguration(QWidget* owner);

  // The values a panel's Save gave, for the device of the selected item.
  void RegisterChange(const QString& label, const std::string& name, uint32_t mask, uint32_t value, bool onlyIfChanged);
  void RegisterFloatChange(const QString& label, const std::string& name, double value, bool onlyIfChanged);
  // Writes the registered variables, then commits them; throws FmtException naming what failed.
  void WriteChanges();

  // The label as an error names it: "Pulse duration [ms] :" gives "Pulse duration".
  static QString CleanLabel(const QString& label) { return TConfigurationPanel::CleanLabel(label); }
  // Opens a file or a folder with the desktop's programs; tests replace it so that nothing is launched.
  static inline std::function<bool(const QUrl&)> OpenUrl = [](const QUrl& url) {
    return QDesktopServices::openUrl(url);
  };
  // Shows a short confirmation under the panel; autoHide clears it after HintTimer's interval.
  void ShowHint(const QString& text, bool autoHide);

  const std::vector<TVariableToSave>& Changes() const { return ChangesToSave; }
  TDevice* SelectedDevice() const;
  // The panel of a device family's kind ("Legacy", "Modern"), made when a device first needs it, in the present
  // language; null for a kind without a panel.
  TConfigurationPanel* PanelOf(const QString& kind);

protected:
  void hideEvent(QHideEvent* e) override;  // FormHide

private:
  void ListBoxChange();
  // The question before unsaved edits are dropped; true when the user agrees to drop them.
  bool AskDiscardChanges(const QString& question);
  void TabButtonsClick(bool advanced);
  void SaveButtonClick();
  void ReportButtonClick();
  void VerifyButtonClick();  // the acceptance run of the project's devices
  void LeaveTo(bool home);
  void UpdateTimerTimer();
  // Runs one bus write off the user-interface thread (the write waits for the polling loop, the commit for
  // seconds), keeping the window painted meanwhile.
  bool RunWrite(const std::function<bool()>& write);

  std::unique_ptr<Ui::ConfigurationForm> ui;
  std::vector<TVariableToSave> ChangesToSave;
  TLentPanel Panel{nullptr};     // on RightLayout once the form is set up
  void OpenReport(bool folder);  // the last report, or its folder
  int CurrentTab = 0;
  TDevice* ShownDevice = nullptr;  // the device the panel shows, which the list goes back to when a change is kept
  QTimer HintTimer, UpdateTimer;
};
