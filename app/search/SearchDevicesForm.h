// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QDialog>
#include <QRect>
#include <QTimer>
#include <memory>

#include "core/search/CombinationScan.h"
#include "core/search/Search.h"

namespace Ui {
class SearchDevicesForm;
}

// The modal progress dialog of a search: steps the combination scan one timer
// tick at a time, shows the address being searched and what was found, and lets
// the user abort. Closes only by OK once the search has ended.
class TSearchDevicesForm : public QDialog {
  Q_OBJECT
public:
  explicit TSearchDevicesForm(QWidget* parent = nullptr);
  ~TSearchDevicesForm() override;

  void ApplyTexts();
  // Keeps the parameters and the result buffer (both the caller's) for the next
  // modal show.
  void Prepare(const TSearchParams& params, TFieldStructure& results);
  // The job record of the last search (tests read its end state).
  const TGetFieldStructureData& Job() const { return *JobData; }

protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void reject() override;  // Esc

private:
  void UpdateTimerTimer();
  void StartCombination(const TModbusClientParams& channel, TGetFieldStructureData& job);
  void Notify(TGetFieldStructureData& job);  // UI thread, while the search thread waits
  void AbortButtonClick();
  void CloseButtonClick();
  void OkButtonClick();
  void ShowEnd();
  // Why the search could not run, under the address line (empty: the progress bar again).
  void ShowReason(const QString& reason);

  std::unique_ptr<Ui::SearchDevicesForm> ui;
  QTimer UpdateTimer;
  TSearchParams Params;
  TFieldStructure* Results = nullptr;
  // Reused for every search; a search thread holds it only until its last
  // notification.
  std::unique_ptr<TGetFieldStructureData> JobData;
  std::unique_ptr<TCombinationScan> Scan;
  bool SearchRunning = false;  // between the start of a search and its end notification
  bool Aborting = false;
  bool Ended = false;
  int Processed = 0;  // addresses reported in the running search
  int OkResult = 0;
  QRect ResultGeometry;  // the result line as designed
};
