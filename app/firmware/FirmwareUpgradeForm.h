// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QDialog>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/comm/ModbusClientParams.h"
#include "core/platform/Clock.h"

class QTimer;
class TMBusLineSteps;
class TUPDFRW;
class TPageHost;
namespace Ui {
class FirmwareUpgradeForm;
}

// One firmware image to install into one device. The list is the caller's and lives until the dialog closes.
struct TFirmwareToUpgrade {
  uint16_t ObjectCode = 0;
  std::string DeviceText;         // the device's model text, or the model's name in a recovery
  bool Legacy = false;            // the device speaks the old boot-loader protocol
  uint8_t UnitId = 0;             // 253: an M-Bus device reached by its identification number; 255 in a recovery
  uint32_t IdentificationNo = 0;  // M-Bus: selects the device when not 0
  uint32_t BootVersion = 0;       // packed versions, major << 16 | minor << 8 | patch
  uint32_t CurrentVersion = 0;
  uint8_t PartId = 0;  // the image identifier (the engine's ID_FRW)
  uint32_t NewVersion = 0;
  std::string PackagePath;  // the ".fwz" package holding the image
  std::string FileName;     // the image's name inside the package
  uint32_t Size = 0;        // the image's size in bytes
};

// The firmware upgrade dialog: installs a list of images one after another into the devices of one channel (or
// recovers one device), preparing and restoring M-Bus lines around each transfer. A state machine driven by
// UpgradeTimer; the engine's events arrive on its worker thread and are handed to the UI thread.
class TFirmwareUpgradeForm : public QDialog {
  Q_OBJECT
public:
  explicit TFirmwareUpgradeForm(TPageHost& host, QWidget* parent = nullptr);
  ~TFirmwareUpgradeForm() override;

  void ApplyTexts();
  // Sets up the engine and the private folder for one procedure; throws FmtException with one of the fixed
  // texts when that fails (the dialog is then not to be shown).
  void Prepare(const TModbusClientParams& channel, bool force9600, const std::vector<TFirmwareToUpgrade>& firmwares,
               bool recovery);

  // The device description file handed to the engine; by default "Ravel/DeviceDescription.xml" beside the program.
  std::string DescriptionFile;
  // The pauses of the line steps and after a transfer (tests put a fake clock in); also given to the engine.
  void SetClock(TClock& clock) { Clock = &clock; }
  // The engine's bus time-out of one request (ms); 0 keeps the engine's default. Tests on a loaded machine raise it.
  int EngineTimeout = 0;

  int State() const { return StateNo; }
  int Upgraded() const { return UpgradedCount; }
  int Failed() const { return FailedCount; }
  const std::string& TempDirPath() const { return TempDir; }

protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void reject() override;
  bool event(QEvent* e) override;

private:
  TPageHost& Host;
  void CloseButtonClick();
  void OkButtonClick();
  void AbortButtonClick();
  void UpgradeTimerTimer();
  void ProgressPackUpgrade(int current, int total);
  void TraceActivity(const QString& text, int type);

  // The steps of the state machine; each returns the next state (-1: the timer stays off, the engine runs).
  int PrepareEntry();
  int SelectDeviceStep();
  int IncreaseBaudRateStep();
  int SwitchProtocolStep();
  int SetComToRecoveryStep();
  int StartTransferStep();
  int RestoreComStep();
  int RestoreProtocolStep();
  int RestoreBaudRateStep();
  void FinishEntry();
  void EndProcedure();

  int ExtractImage();
  int StartTransfer(QString& startText);
  // The M-Bus line steps, run off the user-interface thread while the dialog (and its Abort) stays live; 0 or a
  // code of their message table.
  int RunLineStep(const std::function<int(TMBusLineSteps& line)>& step);
  // A pause off the user-interface thread.
  void Pause(int ms);

  void FailureQuestion(const QString& text);
  int Ask(int kind, const QString& text);
  const char* Section() const;
  const TFirmwareToUpgrade& Entry() const { return Firmwares[Index]; }
  QString AddressText() const;
  void ShowOverall();
  void ResetEstimate();
  void RefreshEstimate();
  void FreeProcedure();

  std::unique_ptr<Ui::FirmwareUpgradeForm> ui;
  QTimer* UpgradeTimer = nullptr;
  TClock* Clock = &SystemClock();

  TModbusClientParams Channel;
  bool Force9600 = false;
  bool StartInRecovery = false;
  std::vector<TFirmwareToUpgrade> Firmwares;  // a copy, so the caller's list may be a temporary
  size_t Index = 0;
  int UpgradedCount = 0, FailedCount = 0;
  int StateNo = 0;
  std::unique_ptr<TUPDFRW> Component;
  std::unique_ptr<TMBusLineSteps> Line;
  std::string TempDir;
  std::string ImagePath;
  // Per entry.
  bool RecoveryMode = false, Success = false, Abandon = false, RetryInRecovery = false;
  bool ProtocolSwitched = false, BaudRaised = false, ComInRecovery = false;
  QString StepText;
  std::atomic<bool> Aborting{false};  // read by the line steps on their worker
  // Time estimate.
  uint64_t TotalBytes = 0, DoneBytes = 0, CurrentBytes = 0;
  TClock::time_point CurrentStartTick{};
  int64_t DoneMs = 0, CurrentMs = 0;
  bool HaveEstimate = false;
  int64_t LastEstimate = 0, LastEstimateSecond = -1;
  int OkResult = 0;
  // Generation of the running procedure: events of an engine that was freed are dropped.
  std::shared_ptr<int> Alive;
};
