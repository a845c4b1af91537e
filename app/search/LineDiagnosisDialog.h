// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QDialog>
#include <QThread>
#include <atomic>
#include <memory>
#include <vector>

#include "core/comm/ModbusClientParams.h"
#include "core/search/LineDiagnosis.h"

namespace Ui {
class LineDiagnosisDialog;
}

// Why a line does not answer: runs the line diagnosis on a thread of its own, shows how far it got, and then the
// findings with their cause and fix. Closes only once the probes have ended (Abort ends them at the next probe).
class TLineDiagnosisDialog : public QDialog {
  Q_OBJECT
public:
  explicit TLineDiagnosisDialog(QWidget* parent = nullptr);
  ~TLineDiagnosisDialog() override;

  void ApplyTexts();
  // Keeps the channel and the addresses of the search that found nothing, for the next modal show.
  void Prepare(const TModbusClientParams& channel, const std::vector<uint8_t>& addresses);
  bool Running() const { return Thread != nullptr; }
  const TLineDiagnosis& Diagnosis() const { return Result; }

protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void reject() override;  // Esc

private:
  void Progress(int probes);
  void Finished(const TLineDiagnosis& diagnosis);
  void ShowFindings();
  void AbortButtonClick();

  std::unique_ptr<Ui::LineDiagnosisDialog> ui;
  TModbusClientParams Channel;
  std::vector<uint8_t> Addresses;
  TLineDiagnosis Result;
  QThread* Thread = nullptr;  // while the probes run
  std::atomic<bool> Abort{false};
  bool Aborted = false;
  int Probes = 0;
};
