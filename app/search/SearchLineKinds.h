// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The line kinds the search page offers after its four protocols, and the advanced setting of serial lines.
#include <QObject>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TLineDiagnosisDialog;
class QWidget;
struct TPreferences;
struct TSearchParams;
namespace Ui {
class SearchListForm;
}

// "Modbus RTU over TCP" and "M-Bus over TCP": the serial line of the protocol reached through a transparent
// gateway, whose host:port takes the place of the COM port; the line's baud rate then only times the answers.
// Serial lines also get RS-485 direction control, off unless asked. A search that finds nothing offers the line's
// diagnosis.
class TSearchLineKinds : public QObject {
public:
  // Items of the protocol list after the four protocols.
  static constexpr int kRtuOverTcp = 4, kMBusOverTcp = 5;

  TSearchLineKinds(Ui::SearchListForm& ui, QWidget* page);
  ~TSearchLineKinds() override;

  int Kind() const;  // the protocol number of the chosen item
  bool OverTcp() const;
  void ApplyTexts();
  // Chooses the stored line kind and fills the new controls (the caller runs the protocol rules after it).
  void Prepare(const TPreferences& p);
  // After the page's own protocol rules: the gateway in place of the COM port, the rate for timing only.
  void ProtocolChanged();
  void Store(TPreferences& p) const;
  // The channel of a search on the stored settings, as the command line builds it.
  static void Apply(const TPreferences& p, TSearchParams& params);
  // After a search: "Diagnose the line" is offered when it found nothing.
  void SearchEnded(const TSearchParams& params, int found);
  TLineDiagnosisDialog* DiagnosisDialog() const { return Diagnosis; }

private:
  Ui::SearchListForm& ui;
  QLabel* RtuGatewayLabel;
  QLineEdit* RtuTcpIpAddressTextBox;
  QLabel* MBusGatewayLabel;
  QLineEdit* MBusTcpIpAddressTextBox;
  QLabel* LineRateLabel;  // over TCP: what the baud rate is for
  QLabel* AdvancedLabel;
  QCheckBox* Rs485CheckBox;
  QPushButton* DiagnoseButton;
  TLineDiagnosisDialog* Diagnosis;
  TSearchParams* Searched;  // the last search's channel and addresses
};
