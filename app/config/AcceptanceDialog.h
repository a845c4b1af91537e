// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The acceptance run of the project's site: the checks go on a thread of their own while the dialog shows the step
// and offers Stop, then the rows in a table, the summary, and the Acceptance sheet to save.
#include <QDialog>
#include <QTimer>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "app/shell/PageHost.h"
#include "core/acceptance/SiteAcceptance.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

class TAcceptanceDialog : public QDialog {
  Q_OBJECT
public:
  TAcceptanceDialog(TPageHost& host, TSiteProject project, const TAcceptanceNominal& nominal,
                    QWidget* parent = nullptr);
  ~TAcceptanceDialog() override;  // stops a run still going and waits for it to end between checks

  bool Running() const { return Worker.joinable() && !Done; }
  const TAcceptanceRun& Run() const { return Result; }

protected:
  void showEvent(QShowEvent* e) override;  // the run starts with the dialog
  void reject() override;                  // Escape or the window's close: stops a run first

private:
  TPageHost& Host;
  void Start();
  void PollRun();  // the progress the worker left, and the results once it is done
  void ShowResults();
  void SaveButtonClick();
  void ApplyTexts();

  TSiteProject Project;
  TAcceptanceNominal Nominal;
  std::thread Worker;
  std::atomic<bool> StopFlag{false}, Done{false};
  bool CloseWhenDone = false;  // Escape or the window's close came while the run went
  std::string RunDateTime;     // when the run ended
  std::mutex ProgressLock;     // guards the three below, written by the worker
  int StepDone = 0, StepTotal = 0;
  std::string StepText;
  TAcceptanceRun Result;  // the worker's until Done
  QTimer PollTimer;

  QLabel* StepLabel = nullptr;
  QProgressBar* ProgressBar = nullptr;
  QTableWidget* Table = nullptr;
  QLabel* SummaryLabel = nullptr;
  QPushButton* StopButton = nullptr;
  QPushButton* SaveButton = nullptr;
  QPushButton* CloseButton = nullptr;
};
