// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QTimer>
#include <memory>

#include "app/shell/DeviceList.h"
#include "app/shell/Page.h"
#include "app/view/ViewRecorder.h"

class TDevice;
class TViewPanel;
namespace Ui {
class ViewForm;
}

// The view page: the project's devices on the left, the measurement panel of the selected device's kind on the
// right (borrowed from the panel form), fed by the polling loop with the shown device polled fast; "Record"
// writes the shown device's values to a CSV file.
class TViewForm : public TPage {
  Q_OBJECT
public:
  explicit TViewForm(TPageHost& host, QWidget* parent = nullptr);
  ~TViewForm() override;

  void ApplyTexts() override;
  void Enter() override;  // FormShow

  TDevice* SelectedDevice() const;
  TViewPanel* ShownPanel() const;
  // The measurement panel of a device kind ("Tarn", "Legacy", "VelaNx"), made when a device first needs it (with
  // its charts), in the present language; null for a kind without a panel.
  TViewPanel* PanelOf(const QString& kind);
  const TViewRecorder& Recorder() const { return Recording; }
  long RecordedRowCount() const { return RecordedRows; }

protected:
  void hideEvent(QHideEvent* e) override;  // FormHide
  void resizeEvent(QResizeEvent* e) override;

private:
  void ListBoxChange();
  void UpdateTimerTimer();
  void RecordButtonClick();
  void StopRecording();
  void RecordTimerTimer();

  std::unique_ptr<Ui::ViewForm> ui;
  TLentPanel Panel{nullptr};  // on RightLayout once the form is set up
  QTimer UpdateTimer, RecordTimer;
  TViewRecorder Recording;
  uint32_t RecordedReads = 0;  // the device's complete readings when the last row was written
  long RecordedRows = 0;
  QString EmptyRecordingPath;  // a recording that stopped before its first row
};
