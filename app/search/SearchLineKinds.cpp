// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/search/SearchLineKinds.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "app/search/LineDiagnosisDialog.h"
#include "app/shell/Globals.h"
#include "app/shell/TextFormat.h"
#include "core/base/MiscRout.h"
#include "core/comm/ModbusClientParams.h"
#include "core/devices/SearchRecords.h"
#include "ui_SearchListForm.h"

namespace {

// A label and a text box over the COM port row of a serial layout, which they replace while shown.
void GatewayRow(QLabel* portLabel, QWidget* portBox, QWidget* refresh, QLabel*& label, QLineEdit*& box,
                const char* labelName, const char* boxName) {
  // The new widgets join the serial page that holds the port row, in its coordinates.
  QWidget* layout = portLabel->parentWidget();
  label = new QLabel(layout);
  label->setObjectName(labelName);
  label->setGeometry(portLabel->geometry());
  box = new QLineEdit(layout);
  box->setObjectName(boxName);
  // The box covers the port list and the refresh button: a port list at x=100 with the button's
  // right edge at 299 gives a width of 200.
  box->setGeometry(portBox->x(), portBox->y(), refresh->geometry().right() - portBox->x() + 1, portBox->height());
  box->setPlaceholderText("192.168.0.10:4001");
  // Hidden until ProtocolChanged chooses the matching over-TCP entry.
  label->hide();
  box->hide();
}

}  // namespace

TSearchLineKinds::TSearchLineKinds(Ui::SearchListForm& form, QWidget* page) : QObject(page), ui(form) {
  // Two extra entries at the end of the protocol list; Kind and OverTcp map them back to the
  // serial kinds they carry over a gateway.
  ui.ProtocolComboBox->addItem("Modbus RTU over TCP");
  ui.ProtocolComboBox->addItem("M-Bus over TCP");
  GatewayRow(ui.RtuComPortLabel, ui.RtuComPortComboBox, ui.RtuRefreshComPortsButton, RtuGatewayLabel,
             RtuTcpIpAddressTextBox, "RtuGatewayLabel", "RtuTcpIpAddressTextBox");
  GatewayRow(ui.MBusComPortLabel, ui.MBusComPortComboBox, ui.MBusRefreshComPortsButton, MBusGatewayLabel,
             MBusTcpIpAddressTextBox, "MBusGatewayLabel", "MBusTcpIpAddressTextBox");
  // The row below the second row of every layout, in the channel group.
  QWidget* panel = ui.ChannelGroupPanel;
  const QRect tabs = ui.ProtocolTabControl->geometry();
  // The vertical pitch of the layout's rows, from the port label down to the timeout label, taken
  // twice below the top of the tabs: tabs at y=20 with a pitch of 30 give y=80.
  const int y = tabs.y() + 2 * (ui.RtuTimeoutLabel->y() - ui.RtuComPortLabel->y());
  AdvancedLabel = new QLabel(panel);
  AdvancedLabel->setObjectName("AdvancedLabel");
  AdvancedLabel->setGeometry(tabs.x(), y, ui.RtuComPortLabel->width(), ui.RtuComPortLabel->height());
  Rs485CheckBox = new QCheckBox(panel);
  Rs485CheckBox->setObjectName("Rs485CheckBox");
  Rs485CheckBox->setGeometry(tabs.x() + ui.RtuComPortComboBox->x(), y, tabs.width() - ui.RtuComPortComboBox->x(),
                             ui.RtuComPortLabel->height());
  LineRateLabel = new QLabel(panel);
  LineRateLabel->setObjectName("LineRateLabel");
  // The note shares the advanced row's y and runs to the bottom of the tabs, so it can wrap; it is
  // shown only when the advanced row is hidden.
  LineRateLabel->setGeometry(tabs.x(), y, tabs.width(), tabs.bottom() - y + 1);
  LineRateLabel->setWordWrap(true);
  LineRateLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Created after the tabs, these widgets are raised so the tab control does not cover them.
  for (QWidget* w : {static_cast<QWidget*>(AdvancedLabel), static_cast<QWidget*>(Rs485CheckBox),
                     static_cast<QWidget*>(LineRateLabel)})
    w->raise();
  LineRateLabel->hide();
  // In the bottom row, where the ways on from a search stand when it found something.
  DiagnoseButton = new QPushButton(page);
  DiagnoseButton->setObjectName("DiagnoseButton");
  const QRect on = ui.ContinueButton->geometry();
  // The button spans from the firmware button's left edge to the continue button's right edge and
  // copies its style property.
  DiagnoseButton->setGeometry(ui.FirmwareButton->x(), on.y(), on.right() - ui.FirmwareButton->x() + 1, on.height());
  DiagnoseButton->setProperty("vekStyle", ui.ContinueButton->property("vekStyle"));
  DiagnoseButton->hide();
  // Owned by the page through its parent; Searched is not a QObject and is deleted by the
  // destructor.
  Diagnosis = new TLineDiagnosisDialog(page);
  Searched = new TSearchParams;
  connect(DiagnoseButton, &QPushButton::clicked, this, [this] {
    TModbusClientParams channel = Searched->Channel;
    // All combinations: the rate and parity chosen in the lists; the diagnosis tries the others itself.
    if (channel.BaudRate < 0) channel.BaudRate = Preferences.RtuBaudRate;
    if (channel.Parity < 0) channel.Parity = Preferences.RtuParity;
    Diagnosis->Prepare(channel, Searched->Addresses);
    Diagnosis->exec();
  });
  ApplyTexts();
}

TSearchLineKinds::~TSearchLineKinds() { delete Searched; }

// The parameters are kept for a later Diagnose click; the button is offered only when the search
// found nothing and the line is not BACnet.
void TSearchLineKinds::SearchEnded(const TSearchParams& params, int found) {
  *Searched = params;
  // A BACnet line carries the tokens of its masters: probes would read them as noise.
  DiagnoseButton->setVisible(found == 0 && params.Channel.Kind != ckBacnet);
}

int TSearchLineKinds::Kind() const {
  const int index = ui.ProtocolComboBox->currentIndex();
  // The over-TCP entries report the serial kind they carry; with no selection (index -1) the kind
  // is 0.
  return index == kRtuOverTcp ? ckModbusRtu : index == kMBusOverTcp ? ckMBus : std::max(index, 0);
}

bool TSearchLineKinds::OverTcp() const {
  const int index = ui.ProtocolComboBox->currentIndex();
  return index == kRtuOverTcp || index == kMBusOverTcp;
}

void TSearchLineKinds::ApplyTexts() {
  ui.ProtocolComboBox->setItemText(kRtuOverTcp, Text("Search List", "ModbusRtuOverTcp", "Modbus RTU over TCP"));
  ui.ProtocolComboBox->setItemText(kMBusOverTcp, Text("Search List", "MBusOverTcp", "M-Bus over TCP"));
  // The same caption and tooltip go to both gateway rows.
  for (QLabel* l : {RtuGatewayLabel, MBusGatewayLabel}) l->setText(Text("Search List", "Gateway", "Gateway :"));
  const QString hint = Text("Search List", "GatewayHint",
                            "Host and port of the transparent gateway (serial to Ethernet) that carries the line");
  for (QLineEdit* e : {RtuTcpIpAddressTextBox, MBusTcpIpAddressTextBox}) e->setToolTip(hint);
  LineRateLabel->setText(Text("Search List", "GatewayLineRate",
                              "Baud rate: the rate of the gateway's serial line, used only to time the answers."));
  DiagnoseButton->setText(Text("Search List", "DiagnoseButton", "Diagnose the line"));
  // The diagnosis dialog is translated along with the page, even while hidden.
  Diagnosis->ApplyTexts();
  AdvancedLabel->setText(Text("Search List", "Advanced", "Advanced :"));
  Rs485CheckBox->setText(Text("Search List", "Rs485", "RS-485 direction by RTS"));
  Rs485CheckBox->setToolTip(Text("Search List", "Rs485Hint",
                                 "Asks the serial driver to switch the RS-485 direction with RTS. USB adapters "
                                 "switch by themselves and need it not."));
}

void TSearchLineKinds::Prepare(const TPreferences& p) {
  // A stored protocol outside 0..3 is pulled into that range before it is used as a list index.
  const int protocol = std::clamp(p.Protocol, 0, 3);
  // The over-TCP flag is honoured only for Modbus RTU and M-Bus; for any other protocol the plain
  // entry is chosen.
  const bool overTcp = p.OverTcp && (protocol == ckModbusRtu || protocol == ckMBus);
  ui.ProtocolComboBox->setCurrentIndex(!overTcp ? protocol : protocol == ckModbusRtu ? kRtuOverTcp : kMBusOverTcp);
  RtuTcpIpAddressTextBox->setText(Q(p.RtuTcpIpAddress));
  MBusTcpIpAddressTextBox->setText(Q(p.MBusTcpIpAddress));
  Rs485CheckBox->setChecked(p.Rs485);
}

void TSearchLineKinds::ProtocolChanged() {
  const int index = ui.ProtocolComboBox->currentIndex();
  const bool overTcp = OverTcp();
  // The port row of a layout is hidden exactly while that layout's gateway row is shown in its
  // place.
  for (QWidget* w : {static_cast<QWidget*>(ui.RtuComPortLabel), static_cast<QWidget*>(ui.RtuComPortComboBox),
                     static_cast<QWidget*>(ui.RtuRefreshComPortsButton)})
    w->setVisible(index != kRtuOverTcp);
  for (QWidget* w : {static_cast<QWidget*>(ui.MBusComPortLabel), static_cast<QWidget*>(ui.MBusComPortComboBox),
                     static_cast<QWidget*>(ui.MBusRefreshComPortsButton)})
    w->setVisible(index != kMBusOverTcp);
  RtuGatewayLabel->setVisible(index == kRtuOverTcp);
  RtuTcpIpAddressTextBox->setVisible(index == kRtuOverTcp);
  MBusGatewayLabel->setVisible(index == kMBusOverTcp);
  MBusTcpIpAddressTextBox->setVisible(index == kMBusOverTcp);
  // Direction control belongs to a serial port of this machine.
  const bool serial = !overTcp && index != ckModbusTcp;
  AdvancedLabel->setVisible(serial);
  Rs485CheckBox->setVisible(serial);
  // Over a gateway the advanced row gives way to the note on the rate's meaning.
  LineRateLabel->setVisible(overTcp);
  if (index == kRtuOverTcp) {
    // The gateway sets the line's rate and parity: one rate, the one that times the answers.
    ui.RtuBaudRateComboBox->setEnabled(true);
    ui.RtuParityComboBox->setEnabled(false);
    ui.StopBitsComboBox->setEnabled(false);
  }
}

void TSearchLineKinds::Store(TPreferences& p) const {
  p.OverTcp = OverTcp();
  // The host text is stored without surrounding spaces.
  p.RtuTcpIpAddress = S(RtuTcpIpAddressTextBox->text().trimmed());
  p.MBusTcpIpAddress = S(MBusTcpIpAddressTextBox->text().trimmed());
  p.Rs485 = Rs485CheckBox->isChecked();
}

void TSearchLineKinds::Apply(const TPreferences& p, TSearchParams& params) {
  TModbusClientParams& c = params.Channel;
  // Only Modbus RTU and M-Bus can run over a transparent gateway; the COM port is cleared and the
  // host and port take its place.
  if (p.OverTcp && (c.Kind == ckModbusRtu || c.Kind == ckMBus)) {
    // A transparent gateway has no standard port: without one the connection fails with the gateway error.
    const THostPort hp = ParseHostPort(c.Kind == ckModbusRtu ? p.RtuTcpIpAddress : p.MBusTcpIpAddress, 0);
    c.OverTcp = true;
    c.ComPort.clear();
    c.Host = hp.Host;
    c.Port = hp.Port;
    if (c.Kind == ckModbusRtu) {
      // One combination: the gateway's.
      c.BaudRate = p.RtuBaudRate;
      c.Parity = p.RtuParity;
    }
  } else if (c.Kind != ckModbusTcp) {
    // Only a serial channel takes the RS-485 setting; Modbus TCP and gateway channels leave it as
    // it is.
    c.Rs485 = p.Rs485;
  }
}
