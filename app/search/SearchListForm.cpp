// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/search/SearchListForm.h"

#include <QApplication>
#include <QFileInfo>
#include <QStyle>
#include <QTimer>
#include <QToolTip>
#include <algorithm>

#include "app/firmware/FirmwareRecoverForm.h"
#include "app/firmware/FirmwareUpgradeForm.h"
#include "app/search/SearchDevicesForm.h"
#include "app/search/SearchLineKinds.h"
#include "app/shell/BusTask.h"
#include "app/shell/ElideLabel.h"
#include "app/shell/Globals.h"
#include "app/shell/PageHost.h"
#include "app/shell/Restyle.h"
#include "app/shell/TextFormat.h"
#include "core/base/InputRules.h"
#include "core/base/MiscRout.h"
#include "core/comm/LineKinds.h"
#include "core/comm/ModbusClient.h"
#include "core/devices/Device.h"
#include "core/devices/Models.h"
#include "core/platform/ComPorts.h"
#include "ui_SearchListForm.h"

namespace {

// Taken from the Result column's width when the rows are taller than the scroll box, so that the
// vertical scroll bar does not cover the last column.
constexpr int kScrollBarWidth = 20;
// FitTable passes the page's extra width over this value to ColumnWidths as "grown", and that
// extra goes to the model description column.
constexpr int kTableWidth = 830;  // the table's design width

// Key and HintKey are looked up in the "Search list" section of the language files, and Text and
// Hint are the fallbacks. RefreshTable picks a row by the device's Status, so the row order must
// follow the status numbers.
struct TStatusText {
  const char* Key;
  const char* Text;
  const char* HintKey;
  const char* Hint;
};
// Texts of the Result column by search status; status 0 shows none.
const TStatusText kStatusTexts[] = {
    {nullptr, "", nullptr, ""},
    {"IncompleteId", "Incomplete identification", "IncompleteIdHint", "Identification of the device is incomplete."},
    {"OutdatedFw", "firmware is outdated", "OutdatedFwHint", "Firmware of the device is outdated, please upgrade it."},
    {"NoResponseModel", "No response from device", "NoResponseHint", "Device does not respond to query."},
    {"BusConflict", "Bus conflict or collision", "BusConflictHint",
     "Two or more devices are sharing the same address."},
    {"AlienDevice", "Unidentifiable device", "AlienDeviceHint", "Device does not support identification feature."},
    {"InvalidModel", "Invalid model", "InvalidModelHint", "Model not recognized."},
    {"InvalidFw", "Firmware is invalid", "InvalidFwHint", "Firmware of the device is invalid. Please restore it."},
};

// findText gives -1 for a text the list lacks, which leaves the box with no selection.
// StorePreferences then sees index -1 and keeps the stored rate instead of reading the box.
void SelectText(QComboBox* box, const QString& text) { box->setCurrentIndex(box->findText(text)); }

// The default for ComPortLister. Listed ports come first and port links are appended to the same
// vector. An entry may carry "=hint" after its name, which ListComPorts splits off into a tool
// tip.
std::vector<std::string> PresentComPorts() {
  std::vector<std::string> ports;
  EnumComPorts(ports);
  EnumComPortLinks(ports);
  return ports;
}

// The model's description in the chosen language where the language files have it, else the catalogue's.
QString ModelDescription(const TModel& model) {
  // toUpper is applied to the whole string, prefix included. For example, object code 0x1a2 is
  // padded to four hex digits and gives the key "MODEL01A2".
  const QByteArray key = QString("Model%1").arg(model.ObjectCode, 4, 16, QChar('0')).toUpper().toUtf8();
  return Text("Models", key.constData(), model.Description.c_str());
}

// Time-outs go in steps of 100 ms; the minimum itself stays selectable. A typed value snaps to the nearest.
void SnapToStep(QSpinBox* box) {
  // Example with step 100 and minimum 20: a typed 1249 becomes (1249+50)/100*100 = 1200, and 1250
  // becomes 1300. A typed 40 rounds to 0, which is below one step; 40 is nearer the minimum
  // (distance 20) than 100 (distance 60), so it snaps to 20. A typed 80 snaps to 100.
  const int step = box->singleStep(), min = box->minimum(), v = box->value();
  // setValue below fires valueChanged again and re-enters this function. This early return ends
  // that second call, because the value is by then a multiple of the step or the minimum.
  if (v == min || v % step == 0) return;
  int snapped = (v + step / 2) / step * step;
  if (snapped < step) snapped = v - min < step - v ? min : step;
  // The result is capped at the largest whole step not above the maximum: a maximum of 9999 with
  // step 100 caps at 9900.
  box->setValue(std::min(snapped, box->maximum() / step * step));
}

}  // namespace

// ComPortLister starts as PresentComPorts. The recovery dialog reads it through a lambda, so
// whatever lister is set here is what every port list on the page uses.
TSearchListForm::TSearchListForm(TPageHost& host, QWidget* parent)
    : TPage(host, parent),
      ComPortLister(PresentComPorts),
      ui(std::make_unique<Ui::SearchListForm>()),
      FieldStructure(std::make_unique<TFieldStructure>()) {
  // setupUi must run before any other line, since every later step reaches the widgets through ui.
  // TSearchLineKinds is built next, because its constructor takes the filled ui.
  ui->setupUi(this);
  LineKinds = new TSearchLineKinds(*ui, this);
  setAttribute(Qt::WA_StyledBackground);
  BindHeader(ui->HomeButton, ui->AppUpdateButton);
  connect(ui->BackButton, &QPushButton::clicked, this, &TPage::HomeRequested);

  // The slot keeps tabs, boxes and labels in step with the chosen item. It only runs on later
  // changes, so it is also called once at the end of the constructor.
  connect(ui->ProtocolComboBox, &QComboBox::currentIndexChanged, this, &TSearchListForm::ProtocolComboBoxChange);
  // A port may be typed as a path, for one the system does not list (a pseudo-terminal of a simulator or socat).
  for (QComboBox* c : {ui->RtuComPortComboBox, ui->MBusComPortComboBox, ui->BacComPortComboBox}) {
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    RestyleTree(c);  // the box was styled when its line's tab was added; its new edit field takes the sheet's font
  }
  for (QSpinBox* s : {ui->RtuTimeoutSpinBox, ui->TcpTimeoutSpinBox}) {
    s->setKeyboardTracking(false);  // snapped once typing is done, not at each digit
    // Each box gets its own lambda, which hands SnapToStep the box whose value changed.
    connect(s, &QSpinBox::valueChanged, this, [s] { SnapToStep(s); });
  }
  connect(ui->IpAddressTextBox, &QLineEdit::textChanged, this, &TSearchListForm::IpAddressTextBoxChange);
  for (QPushButton* b : {ui->RtuRefreshComPortsButton, ui->MBusRefreshComPortsButton, ui->BacRefreshComPortsButton})
    connect(b, &QPushButton::clicked, this, &TSearchListForm::RefreshComPortsButtonClick);
  connect(ui->SecondaryAddressingCheckBox, &QCheckBox::toggled, this,
          &TSearchListForm::SecondaryAddressingCheckBoxChange);
  connect(ui->RtuAllCombinationsCheckBox, &QCheckBox::toggled, this, &TSearchListForm::AllCombinationsCheckBoxChange);
  // The lambda passes the box that changed. AddressSpinBoxesChange uses it to find the from/to
  // pair and to know which end moved.
  for (QSpinBox* s : {ui->ModbusAddressFromSpinBox, ui->ModbusAddressToSpinBox, ui->MBusAddressFromSpinBox,
                      ui->MBusAddressToSpinBox, ui->BacAddressSpinBox})
    connect(s, &QSpinBox::valueChanged, this, [this, s] { AddressSpinBoxesChange(s); });
  for (QCheckBox* c : {ui->ModbusAllAddressesCheckBox, ui->MBusAllAddressesCheckBox})
    connect(c, &QCheckBox::toggled, this, &TSearchListForm::AllAddressesCheckBoxesChange);
  connect(ui->SearchButton, &QPushButton::clicked, this, &TSearchListForm::SearchButtonClick);
  connect(ui->AllFirmwareCheckBox, &QCheckBox::toggled, this, &TSearchListForm::AllFirmwareCheckBoxChange);
  connect(ui->RecoverButton, &QPushButton::clicked, this, &TSearchListForm::RecoverButtonClick);
  connect(ui->FirmwareButton, &QPushButton::clicked, this, &TSearchListForm::FirmwareButtonClick);
  connect(ui->ContinueButton, &QPushButton::clicked, this, &TSearchListForm::ContinueButtonClick);
  // A larger window gives the table its room: more rows, and wider columns (FitTable places them).
  Anchor(ui->ScrollBox, akRight | akBottom);
  Anchor(ui->TableTitleLabel, akRight);
  // The order gives each column its index: 0 address, 1 model id, 2 model description, 3
  // identifier, 4 result, 5 firmware. kModelName, kResult and kFirmware depend on this order.
  ColumnTemplates = {ui->TableAddressLabel, ui->TableModelIdLabel, ui->TableModelNameLabel,
                     ui->TableIdCodeLabel,  ui->TableResultLabel,  ui->TableFirmwareLabel};
  // Column 1 has no title of its own, because the model title spans columns 1 and 2. ColumnWidths
  // and FitTable treat it that way and skip null entries.
  ColumnTitles = {ui->TableTitleAddressLabel, nullptr,
                  ui->TableTitleModelLabel,   ui->TableTitleIdCodeLabel,
                  ui->TableTitleResultLabel,  ui->TableTitleFirmwareLabel};
  // The design geometry is recorded before any resize. CopyCell places new cells by it, and
  // ColumnWidths falls back to it.
  for (int i = 0; i < kColumns; ++i) ColumnDesign[i] = ColumnTemplates[i]->geometry();
  // The distance from the "all firmware" tick box to the right end of the firmware title. FitTable
  // keeps that distance as the column changes width, and TitleWidth reserves it as room.
  AllFirmwareBoxFromRight = ui->TableTitleFirmwareLabel->width() - ui->AllFirmwareCheckBox->x();
  for (QWidget* w : {ui->ChannelGroupPanel, ui->DevicesGroupPanel}) Anchor(w, akCenterX);
  for (QWidget* w : {ui->FirmwareButton, ui->ContinueButton}) Anchor(w, akMoveX | akMoveY);
  Anchor(ui->RecoverButton, akMoveY);
  // The label sits inside the scroll box, in place of the table. RefreshTable fills it with hints
  // and shows it when a search found no entries.
  NoDevicesLabel = new QLabel(ui->ScrollBox);
  NoDevicesLabel->setObjectName("NoDevicesLabel");
  NoDevicesLabel->setWordWrap(true);
  NoDevicesLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  NoDevicesLabel->setGeometry(10, 10, ui->ScrollBox->width() - 20, 120);
  NoDevicesLabel->hide();
  Anchor(NoDevicesLabel, akRight);
  // Sets the tabs and controls for the item the combo box starts with, since the change signal has
  // not fired yet.
  ProtocolComboBoxChange();
  ApplyTexts();
}

TSearchListForm::~TSearchListForm() = default;

// After the base class has handled the resize, the columns are refitted to the table's new width.
void TSearchListForm::resizeEvent(QResizeEvent* e) {
  TPage::resizeEvent(e);
  FitTable();
}

void TSearchListForm::ApplyTexts() {
  ui->BackButton->setText(Text("Common", "BackButton", "back"));
  ui->HomeButton->setText(Text("Common", "HomeButton", "home"));
  ui->AppUpdateButton->setToolTip(Text("Common", "AppUpdateButtonHint", "A software update is available"));
  ui->HeaderTitleLabel->setText(Text("Main menu", "SearchButton", "Search devices"));
  ui->ChannelGroupTitleLabel->setText(Text("Search List", "ChannelGroup", "Channel settings"));
  ui->ProtocolLabel->setText(Text("Search List", "Protocol", "Protocol :"));
  // Only the first four items are set here. The over-TCP items after them get their texts in
  // LineKinds->ApplyTexts.
  const char* const protocols[][2] = {
      {"ModbusRtu", "Modbus RTU"}, {"ModbusTcp", "Modbus TCP"}, {"MBus", "M-Bus"}, {"BACnet", "BACnet"}};
  for (int i = 0; i < 4; ++i)
    ui->ProtocolComboBox->setItemText(i, Text("Search List", protocols[i][0], protocols[i][1]));
  for (QLabel* l : {ui->RtuComPortLabel, ui->MBusComPortLabel, ui->BacComPortLabel})
    l->setText(Text("Search List", "ComPort", "COM port :"));
  for (QLabel* l : {ui->RtuTimeoutLabel, ui->TcpTimeoutLabel}) l->setText(Text("Search List", "Timeout", "Timeout :"));
  for (QLabel* l : {ui->RtuTimeoutMsLabel, ui->TcpTimeoutMsLabel}) l->setText("ms");
  ui->IpAddressLabel->setText(Text("Search List", "IpAddress", "IP Address :"));
  ui->SecondaryAddressingCheckBox->setText(Text("Search List", "SecondaryAddressing", "Secondary addressing :"));
  ui->DevicesGroupTitleLabel->setText(Text("Search List", "DevicesGroup", "Devices settings"));
  ui->BaudRateLabel->setText(Text("Search List", "BaudRate", "Baud rate :"));
  ui->ParityLabel->setText(Text("Search List", "Parity", "Parity :"));
  const QString parities[] = {Text("Search List", "ParityNone", "none"), Text("Search List", "ParityOdd", "odd"),
                              Text("Search List", "ParityEven", "even")};
  for (int i = 0; i < 3; ++i) {
    ui->RtuParityComboBox->setItemText(i, parities[i]);
    ui->BacParityComboBox->setItemText(i, parities[i]);
  }
  // The M-Bus parity list shows a single item, which takes the "even" text.
  ui->MBusParityComboBox->setItemText(0, parities[2]);
  ui->StopBitsLabel->setText(Text("Search List", "StopBits", "Stop bits :"));
  ui->RtuAllCombinationsCheckBox->setText(Text("Search List", "AllCombinations", "All combinations"));
  // This reads the raw item index, as ProtocolComboBoxChange does with Kind(). Both give the
  // single-address wording only for the BACnet item.
  ui->AddressIntervalLabel->setText(ui->ProtocolComboBox->currentIndex() == ckBacnet
                                        ? Text("Search List", "Address", "Search address :")
                                        : Text("Search List", "AddressInterval", "Address search interval :"));
  ui->AddressFromLabel->setText(Text("Search List", "AddressFrom", "from"));
  ui->AddressToLabel->setText(Text("Search List", "AddressTo", "to"));
  for (QCheckBox* c : {ui->ModbusAllAddressesCheckBox, ui->MBusAllAddressesCheckBox})
    c->setText(Text("Search List", "AllAddresses", "all addresses"));
  ui->SearchButton->setText(Text("Search List", "Search", "Search"));
  ui->TableTitleLabel->setText(Text("Search List", "TableTitle", "Devices"));
  ui->TableTitleAddressLabel->setText(Text("Search List", "TableTitleAddress", "Address"));
  ui->TableTitleModelLabel->setText(Text("Search List", "TableTitleModel", "Model"));
  ui->TableTitleIdCodeLabel->setText(Text("Search List", "TableTitleId", "Identifier"));
  ui->TableTitleResultLabel->setText(Text("Search List", "TableTitleResult", "Result"));
  ui->TableTitleFirmwareLabel->setText(Text("Search List", "TableTitleFirmware", "Firmware"));
  ui->RecoverButton->setText(Text("Search list", "RecoverButton", "Recover FW"));
  ui->FirmwareButton->setText(Text("Search list", "FirmwareButton", "Upgrade FW"));
  ui->ContinueButton->setText(Text("Search list", "ContinueButton", "Continue"));
  LineKinds->ApplyTexts();
  if (SearchDialog) SearchDialog->ApplyTexts();
  // Called so that a hint on an invalid gateway address switches to the new language as well.
  IpAddressTextBoxChange();  // its hint
  // The table's texts are looked up when it is made; a shown table takes the
  // new language too.
  if (!ui->ResultLabel->isHidden()) RefreshTable();
}

void TSearchListForm::Enter() { Prepare(); }

// Each entry is cut at its first '=': the part before it is the name, and the rest is the tool
// tip. Without '=', substr(0, npos) keeps the whole string and the hint is empty. For example,
// "COM3=USB serial" gives the name "COM3" and the hint "USB serial".
void TSearchListForm::ListComPorts(QStringList& names, QStringList& hints) const {
  std::vector<std::string> ports = ComPortLister();
  SortComPorts(ports);  // by number: ttyUSB2 before ttyUSB10
  for (const std::string& p : ports) {
    const size_t eq = p.find('=');
    names << Q(p.substr(0, eq));
    hints << (eq == std::string::npos ? QString() : Q(p.substr(eq + 1)));
  }
}

// names and hints are parallel lists of equal length, as ListComPorts builds them. The box is
// rebuilt from scratch, so its edit text is lost unless it is set again below.
void TSearchListForm::FillComPorts(QComboBox* box, const QStringList& names, const QStringList& hints,
                                   const QString& wanted) {
  box->clear();
  for (int i = 0; i < names.size(); ++i) {
    box->addItem(names[i]);
    box->setItemData(i, hints[i], Qt::ToolTipRole);
  }
  const int at = box->findText(wanted);
  // The wanted port is selected if it is listed. Otherwise the first port is selected, or nothing
  // (-1) when no port is listed.
  box->setCurrentIndex(at >= 0 ? at : names.isEmpty() ? -1 : 0);
  // A typed path the system does not list stays while it is there (a simulator's terminal); an unplugged
  // adapter gives way to the first port.
  if (at < 0 && wanted.contains('/') && QFileInfo::exists(wanted)) box->setEditText(wanted);
}

// Called on each entry to the page. Every control is reloaded from Preferences, so changes that
// were not stored are dropped.
void TSearchListForm::Prepare() {
  QStringList names, hints;
  ListComPorts(names, hints);
  FillComPorts(ui->RtuComPortComboBox, names, hints, Q(Preferences.RtuComPort));
  FillComPorts(ui->MBusComPortComboBox, names, hints, Q(Preferences.MBusComPort));
  FillComPorts(ui->BacComPortComboBox, names, hints, Q(Preferences.BacComPort));
  ui->RtuTimeoutSpinBox->setValue(Preferences.RtuTimeout);
  ui->IpAddressTextBox->setText(Q(Preferences.TcpIpAddress));
  ui->TcpTimeoutSpinBox->setValue(Preferences.TcpReadTimeout);
  // The "All combinations" choice is kept in a member, because the box itself shows unchecked
  // while another protocol is chosen.
  RtuAllCombinations = Preferences.RtuAllCombinations;
  {
    // The change handler runs below in any case, also when the index stays.
    QSignalBlocker block(ui->ProtocolComboBox);
    LineKinds->Prepare(Preferences);
  }
  ProtocolComboBoxChange();
  SelectText(ui->RtuBaudRateComboBox, QString::number(Preferences.RtuBaudRate));
  SelectText(ui->MBusBaudRateComboBox, QString::number(Preferences.MBusBaudRate));
  // The BACnet rate always comes from the line rules and is never stored.
  SelectText(ui->BacBaudRateComboBox, QString::number(LineKindRules(ckBacnet).BaudRate));
  // The clamp keeps a stored parity within the three items: a stored 5 shows "even", and a
  // negative value shows "none".
  ui->RtuParityComboBox->setCurrentIndex(std::clamp(Preferences.RtuParity, 0, 2));
  for (QComboBox* c : {ui->MBusParityComboBox, ui->StopBitsComboBox, ui->BacParityComboBox}) c->setCurrentIndex(0);
  // "to" first where it rises, "from" first where it falls, so that neither
  // drags the other.
  ui->ModbusAddressToSpinBox->setValue(LineKindRules(ckModbusRtu).MaxAddress);
  ui->ModbusAddressFromSpinBox->setValue(Preferences.RtuAddressFrom);
  ui->ModbusAddressToSpinBox->setValue(Preferences.RtuAddressTo);
  ui->ModbusAllAddressesCheckBox->setChecked(Preferences.RtuAllAddresses);
  ui->MBusAddressToSpinBox->setValue(LineKindRules(ckMBus).MaxAddress);
  ui->MBusAddressFromSpinBox->setValue(Preferences.MBusAddressFrom);
  ui->MBusAddressToSpinBox->setValue(Preferences.MBusAddressTo);
  ui->MBusAllAddressesCheckBox->setChecked(Preferences.MBusAllAddresses);
  ui->SecondaryAddressingCheckBox->setChecked(Preferences.MBusSecondaryAddressing);
  // setChecked emits toggled only when the state actually changes, so the enable rules are run
  // here by hand.
  SecondaryAddressingCheckBoxChange();
  ui->BacAddressSpinBox->setValue(LineKindRules(ckBacnet).FromAddress);
  ui->SearchButton->setFocus();
}

void TSearchListForm::ProtocolComboBoxChange() {
  const int protocol = LineKinds->Kind();
  // The raw index is compared here, not Kind(). The RTU-over-TCP item reports the Modbus RTU kind,
  // but it does not count as RTU for the "All combinations" rule.
  const bool rtu = ui->ProtocolComboBox->currentIndex() == ckModbusRtu;  // not over TCP
  const bool modbus = protocol == ckModbusRtu || protocol == ckModbusTcp;
  // The tab follows the protocol number, so an over-TCP item shows its serial protocol's tab.
  // LineKinds->ProtocolChanged then adjusts that tab.
  ui->ProtocolTabControl->setCurrentIndex(protocol);
  ui->RtuBaudRateComboBox->setVisible(modbus);
  ui->RtuParityComboBox->setVisible(modbus);
  ui->MBusBaudRateComboBox->setVisible(protocol == ckMBus);
  ui->MBusParityComboBox->setVisible(protocol == ckMBus);
  ui->BacBaudRateComboBox->setVisible(protocol == ckBacnet);
  ui->BacParityComboBox->setVisible(protocol == ckBacnet);
  {
    // Shown unchecked for other protocols without forgetting the user's choice
    // for Modbus RTU.
    QSignalBlocker block(ui->RtuAllCombinationsCheckBox);
    ui->RtuAllCombinationsCheckBox->setChecked(rtu && RtuAllCombinations);
    ui->RtuAllCombinationsCheckBox->setEnabled(rtu);
  }
  // Called by hand because the check box's signal was blocked while its state was set above.
  AllCombinationsCheckBoxChange();
  ui->AddressIntervalLabel->setText(protocol == ckBacnet
                                        ? Text("Search List", "Address", "Search address :")
                                        : Text("Search List", "AddressInterval", "Address search interval :"));
  ui->AddressFromLabel->setVisible(protocol != ckBacnet);
  ui->AddressToLabel->setVisible(protocol != ckBacnet);
  ui->ModbusAddressFromSpinBox->setVisible(modbus);
  ui->ModbusAddressToSpinBox->setVisible(modbus);
  ui->MBusAddressFromSpinBox->setVisible(protocol == ckMBus);
  ui->MBusAddressToSpinBox->setVisible(protocol == ckMBus);
  ui->BacAddressSpinBox->setVisible(protocol == ckBacnet);
  // For BACnet the Modbus "all addresses" box stays visible but disabled.
  // AllAddressesCheckBoxesChange reads that disabled state.
  ui->ModbusAllAddressesCheckBox->setVisible(protocol != ckMBus);
  ui->ModbusAllAddressesCheckBox->setEnabled(modbus);
  ui->MBusAllAddressesCheckBox->setVisible(protocol == ckMBus);
  // This must run after the enable states above are set, because it reads isEnabled on both "all
  // addresses" boxes.
  AllAddressesCheckBoxesChange();
  // Runs last, so that the line kinds' changes to the controls win over the rules above.
  LineKinds->ProtocolChanged();
}

void TSearchListForm::AllCombinationsCheckBoxChange() {
  const bool rtu = ui->ProtocolComboBox->currentIndex() == ckModbusRtu;
  // The choice is only recorded while the RTU item is chosen. Elsewhere the box shows unchecked,
  // and that must not overwrite the stored choice.
  if (rtu) RtuAllCombinations = ui->RtuAllCombinationsCheckBox->isChecked();
  const bool enabled = rtu && !ui->RtuAllCombinationsCheckBox->isChecked();
  // The three serial settings are enabled only for the RTU item without "All combinations". For
  // Modbus TCP the rate and parity boxes are visible but disabled.
  for (QComboBox* c : {ui->RtuBaudRateComboBox, ui->RtuParityComboBox, ui->StopBitsComboBox}) c->setEnabled(enabled);
}

void TSearchListForm::AllAddressesCheckBoxesChange() {
  // A range is editable only when its "all addresses" box is enabled and unticked. So secondary
  // addressing, which disables the M-Bus box, also locks the M-Bus range.
  const bool modbus = ui->ModbusAllAddressesCheckBox->isEnabled() && !ui->ModbusAllAddressesCheckBox->isChecked();
  ui->ModbusAddressFromSpinBox->setEnabled(modbus);
  ui->ModbusAddressToSpinBox->setEnabled(modbus);
  const bool mbus = ui->MBusAllAddressesCheckBox->isEnabled() && !ui->MBusAllAddressesCheckBox->isChecked();
  ui->MBusAddressFromSpinBox->setEnabled(mbus);
  ui->MBusAddressToSpinBox->setEnabled(mbus);
}

void TSearchListForm::SecondaryAddressingCheckBoxChange() {
  ui->MBusAllAddressesCheckBox->setEnabled(!ui->SecondaryAddressingCheckBox->isChecked());
  AllAddressesCheckBoxesChange();
}

void TSearchListForm::AddressSpinBoxesChange(QSpinBox* changed) {
  QSpinBox *from = changed, *to = changed;
  // The pair is found from the object name's prefix; Modbus is tested first. The BACnet box
  // matches neither prefix, so from and to both stay the changed box and nothing is adjusted.
  if (changed->objectName().startsWith("Modbus", Qt::CaseInsensitive)) {
    from = ui->ModbusAddressFromSpinBox;
    to = ui->ModbusAddressToSpinBox;
  } else if (changed->objectName().startsWith("Mbus", Qt::CaseInsensitive)) {
    from = ui->MBusAddressFromSpinBox;
    to = ui->MBusAddressToSpinBox;
  }
  // Example: with the range 10 to 20, raising "from" to 30 pulls "to" to 30, and lowering "to" to
  // 5 pulls "from" to 5. The setValue fires this handler again for the other box, which then finds
  // the two equal and stops.
  if (changed == from && from->value() > to->value())
    to->setValue(from->value());
  else if (changed == to && to->value() < from->value())
    from->setValue(to->value());
}

void TSearchListForm::RefreshComPortsButtonClick() {
  // The current texts are read first because FillComPorts clears each box. A typed path is kept
  // this way while it still exists.
  const QString rtu = ui->RtuComPortComboBox->currentText(), mbus = ui->MBusComPortComboBox->currentText(),
                bac = ui->BacComPortComboBox->currentText();
  QStringList names, hints;
  ListComPorts(names, hints);
  FillComPorts(ui->RtuComPortComboBox, names, hints, rtu);
  FillComPorts(ui->MBusComPortComboBox, names, hints, mbus);
  FillComPorts(ui->BacComPortComboBox, names, hints, bac);
}

void TSearchListForm::StorePreferences() {
  TPreferences& p = Preferences;
  // Kind() maps the over-TCP items to their serial protocol, and LineKinds->Store records which
  // item was chosen.
  p.Protocol = LineKinds->Kind();
  LineKinds->Store(p);
  p.RtuComPort = S(ui->RtuComPortComboBox->currentText());
  // A list without selection (a stored rate not in it) keeps the stored rate.
  if (ui->RtuBaudRateComboBox->currentIndex() >= 0) p.RtuBaudRate = ui->RtuBaudRateComboBox->currentText().toInt();
  // With no selection, parity 0 is stored.
  p.RtuParity = std::max(0, ui->RtuParityComboBox->currentIndex());
  p.RtuTimeout = ui->RtuTimeoutSpinBox->value();
  p.RtuAllCombinations = RtuAllCombinations;
  // One pair of boxes feeds both the RTU and the TCP ranges.
  p.RtuAddressFrom = p.TcpAddressFrom = static_cast<uint8_t>(ui->ModbusAddressFromSpinBox->value());
  p.RtuAddressTo = p.TcpAddressTo = static_cast<uint8_t>(ui->ModbusAddressToSpinBox->value());
  p.RtuAllAddresses = p.TcpAllAddresses = ui->ModbusAllAddressesCheckBox->isChecked();
  p.TcpIpAddress = S(ui->IpAddressTextBox->text());
  p.TcpReadTimeout = ui->TcpTimeoutSpinBox->value();
  p.MBusComPort = S(ui->MBusComPortComboBox->currentText());
  if (ui->MBusBaudRateComboBox->currentIndex() >= 0) p.MBusBaudRate = ui->MBusBaudRateComboBox->currentText().toInt();
  p.MBusSecondaryAddressing = ui->SecondaryAddressingCheckBox->isChecked();
  p.MBusAddressFrom = static_cast<uint8_t>(ui->MBusAddressFromSpinBox->value());
  p.MBusAddressTo = static_cast<uint8_t>(ui->MBusAddressToSpinBox->value());
  p.MBusAllAddresses = ui->MBusAllAddressesCheckBox->isChecked();
  p.BacComPort = S(ui->BacComPortComboBox->currentText());
}

// The channel is built from Preferences, not from the controls, so StorePreferences must run
// first. "All combinations" alone comes from the member.
TSearchParams TSearchListForm::BuildSearchParams() const {
  const TPreferences& p = Preferences;
  TSearchParams params;
  TModbusClientParams& c = params.Channel;
  c.Kind = static_cast<TChannelKind>(p.Protocol);  // 0 to 3: the preference is read within them
  const TLineKindRules& rules = LineKindRules(p.Protocol);
  switch (p.Protocol) {
    case ckModbusTcp: {
      // An unusable host or port ends the search with the gateway error.
      const THostPort hp = ParseHostPort(p.TcpIpAddress, rules.Port);
      c.Host = hp.Host;
      c.Port = hp.Port;
      c.ReadTimeout = p.TcpReadTimeout;
      c.BaudRate = rules.BaudRate;
      c.Parity = rules.Parity;
      params.Addresses = SearchAddresses(c.Kind, p.TcpAllAddresses, p.TcpAddressFrom, p.TcpAddressTo, false);
      break;
    }
    case ckMBus:
      c.ComPort = p.MBusComPort;
      c.BaudRate = p.MBusBaudRate;
      c.Parity = rules.Parity;
      c.SecondaryAddressing = p.MBusSecondaryAddressing;
      params.Addresses =
          SearchAddresses(c.Kind, p.MBusAllAddresses, p.MBusAddressFrom, p.MBusAddressTo, c.SecondaryAddressing);
      break;
    case ckBacnet:
      // One address, at the line's fixed rate.
      c.ComPort = p.BacComPort;
      c.BaudRate = rules.BaudRate;
      c.Parity = rules.Parity;
      c.Timeout = rules.Timeout;
      params.Addresses = SearchAddresses(c.Kind, false, rules.FromAddress, rules.FromAddress, false);
      break;
    default:
      c.ComPort = p.RtuComPort;
      // When "All combinations" is ticked, both rate and parity are -1 instead of the chosen
      // values.
      c.BaudRate = RtuAllCombinations ? -1 : p.RtuBaudRate;
      c.Parity = RtuAllCombinations ? -1 : p.RtuParity;
      c.Timeout = p.RtuTimeout;
      params.Addresses = SearchAddresses(c.Kind, p.RtuAllAddresses, p.RtuAddressFrom, p.RtuAddressTo, false);
  }
  // Runs after the switch, so the over-TCP line kinds can replace the channel built for their
  // serial protocol.
  TSearchLineKinds::Apply(p, params);
  return params;
}

void TSearchListForm::IpAddressTextBoxChange() {
  // The box is marked twice: a dynamic property for the style sheet, and an inline red border. The
  // tool tip is set only while the address is invalid.
  const bool valid = IsGatewayAddress(S(ui->IpAddressTextBox->text()));
  ui->IpAddressTextBox->setProperty("vekInvalid", !valid);
  ui->IpAddressTextBox->setStyleSheet(valid ? QString() : QString("border: 2px solid #c62828;"));
  ui->IpAddressTextBox->setToolTip(
      valid ? QString()
            : Text("Search List", "IpAddressInvalid",
                   "Not a gateway address: type an IP address such as 192.168.1.10 or a host name, optionally "
                   "followed by \":\" and the port (192.168.1.10:502)."));
}

void TSearchListForm::SearchButtonClick() {
  // Only the Modbus TCP item's address is checked here. The gateway boxes of the over-TCP items
  // belong to TSearchLineKinds.
  if (ui->ProtocolComboBox->currentIndex() == ckModbusTcp && !IsGatewayAddress(S(ui->IpAddressTextBox->text()))) {
    // Refused where it was typed: the box is marked, its hint says why.
    IpAddressTextBoxChange();
    ui->IpAddressTextBox->setFocus();
    ui->IpAddressTextBox->selectAll();
    // The hint is shown at once, just below the box, instead of waiting for the pointer to hover.
    QToolTip::showText(ui->IpAddressTextBox->mapToGlobal(QPoint(0, ui->IpAddressTextBox->height())),
                       ui->IpAddressTextBox->toolTip(), ui->IpAddressTextBox);
    return;
  }
  StorePreferences();
  const TSearchParams params = BuildSearchParams();
  // The project's polling keeps the line of the last Continue; the search needs
  // it to itself.
  Devices.StopVariablesLoop();
  // The dialog is made on first use. It is handed FieldStructure, which RefreshTable reads after
  // the modal run.
  SearchDevicesForm()->Prepare(params, *FieldStructure);
  SearchDialog->exec();
  RefreshTable();
  // LineKinds gets the count of entries found. It offers a line diagnosis when that count is zero.
  LineKinds->SearchEnded(params, FieldStructure->Count);
}

QLabel* TSearchListForm::CopyCell(QLabel* tmpl, const QString& name, int y, int height) {
  // Cut texts end with "..." and show whole in their tool tip.
  auto* cell = new TElideLabel(ui->TablePanel);
  cell->setObjectName(name);
  // The column is the template's position in ColumnTemplates, so only the six table templates may
  // be passed.
  const int column = int(std::find(ColumnTemplates.begin(), ColumnTemplates.end(), tmpl) - ColumnTemplates.begin());
  const QRect design(ColumnDesign[column].x(), y, ColumnDesign[column].width(), height);
  cell->setGeometry(design);  // FitTable gives it its column's place once the table is complete
  cell->setProperty("vekStyle", tmpl->property("vekStyle"));
  cell->setFont(tmpl->font());
  cell->setIndent(tmpl->indent());
  cell->setContentsMargins(tmpl->contentsMargins());
  cell->setAlignment(tmpl->alignment());
  cell->show();
  // Cells owns the labels for deletion in RefreshTable. CellPlaces keeps each cell's design place
  // and column for FitTable.
  Cells.push_back(cell);
  CellPlaces.push_back({cell, tmpl, design, column});
  return cell;
}

namespace {
// Added to every measured width in ColumnWidths.
constexpr int kColumnPadding = 8;    // room after the widest text, so it does not touch the next column
constexpr int kMinColumnWidth = 40;  // an empty column stays wide enough to see and to point at
constexpr int kModelName = 2, kResult = 4, kFirmware = 5;

// The width a title needs for its whole text, with its margins, indent and what it holds on its right.
int TitleWidth(const QLabel* title, int reserved) {
  title->ensurePolished();
  return title->fontMetrics().horizontalAdvance(title->text()) + title->width() - title->contentsRect().width() +
         std::max(0, title->indent()) + reserved + kColumnPadding;
}
}  // namespace

// room is the width the columns may use, grown is the page's extra width over the design, and
// narrow is the scroll bar's share. The result is either the design widths or the measured needs
// with all leftover room given to the description.
std::array<int, TSearchListForm::kColumns> TSearchListForm::ColumnWidths(int room, int grown, int narrow) const {
  // What the table had before its columns followed their texts: the design widths, the description taking a larger
  // window's width, the result column the scroll bar's.
  std::array<int, kColumns> today;
  for (int i = 0; i < kColumns; ++i) today[i] = ColumnDesign[i].width();
  today[kModelName] += grown;
  today[kResult] -= narrow;

  std::array<int, kColumns> need;
  need.fill(kMinColumnWidth);
  for (int i = 0; i < kColumns; ++i)
    if (ColumnTitles[i] && i != kModelName)
      need[i] = std::max(need[i], TitleWidth(ColumnTitles[i], i == kFirmware ? AllFirmwareBoxFromRight : 0));
  for (const TCellPlace& c : CellPlaces) {
    auto* cell = qobject_cast<TElideLabel*>(c.Cell.data());
    // Empty cells are skipped. A column with no text and no title keeps kMinColumnWidth.
    if (!cell || cell->text().isEmpty()) continue;
    cell->ensurePolished();
    need[c.Column] = std::max(need[c.Column], cell->WholeWidth() + kColumnPadding);
  }
  // The model title spans the model id and the description.
  need[kModelName] = std::max(need[kModelName], TitleWidth(ColumnTitles[kModelName], 0) - need[kModelName - 1]);

  // At the page's design size a table whose texts fit keeps the designed look.
  bool fits = true;
  for (int i = 0; i < kColumns; ++i) fits = fits && need[i] <= today[i];
  // grown is 0 at the design width even when a scroll bar takes its width, so a table that fits
  // keeps the design widths.
  if (grown == 0 && fits) return today;
  int sum = 0;
  for (int w : need) sum += w;
  if (sum > room) return today;  // no room for every text: the designed widths, and long texts are cut
  // Example: room 830 and needs summing to 700 give the description 130 more than it needs.
  need[kModelName] += room - sum;
  return need;
}

void TSearchListForm::FitTable() {
  // The table grows with the page; taller than its box, it leaves the vertical scroll bar its width.
  const int tableWidth = AnchoredRect(QRect(0, 0, kTableWidth, 1), akRight).width();
  ui->TablePanel->resize(tableWidth, TableHeight);
  ui->ScrollBoxContent->resize(tableWidth, TableHeight);
  // TableHeight comes from RefreshTable, so the scroll bar's share is decided by the rows last
  // built.
  const int narrow = TableHeight > ui->ScrollBox->height() ? kScrollBarWidth : 0;
  const std::array<int, kColumns> widths = ColumnWidths(tableWidth - narrow, tableWidth - kTableWidth, narrow);
  std::array<int, kColumns> xs;
  xs[0] = ColumnDesign[0].x();
  // Columns are laid end to end from the first column's design x. For example, with x 10 and
  // widths 60 and 80, the third column starts at 150.
  for (int i = 1; i < kColumns; ++i) xs[i] = xs[i - 1] + widths[i - 1];
  for (int i = 0; i < kColumns; ++i) {
    QLabel* title = ColumnTitles[i];
    if (!title) continue;
    const int first = i == kModelName ? kModelName - 1 : i;
    // The model title runs from the model id column's start to the end of the description.
    title->setGeometry(xs[first], title->y(), xs[i] + widths[i] - xs[first], title->height());
  }
  ui->AllFirmwareCheckBox->move(widths[kFirmware] - AllFirmwareBoxFromRight, ui->AllFirmwareCheckBox->y());
  // Measured on the design template, so each row's tick box keeps its distance from the cell's
  // right end as the column changes width.
  const int boxFromRight = ColumnDesign[kFirmware].width() - ui->TableFirmwareCheckBox->x();
  for (const TCellPlace& c : CellPlaces) {
    if (!c.Cell) continue;
    c.Cell->setGeometry(xs[c.Column], c.Design.y(), widths[c.Column], c.Design.height());
    if (c.Column != kFirmware) continue;
    // The tick box and the "locked" sign stay at the cell's right end.
    if (auto* box = c.Cell->findChild<QCheckBox*>()) box->move(widths[kFirmware] - boxFromRight, box->y());
    // 22 is the same offset RefreshTable uses when it places the sign.
    if (auto* locked = c.Cell->findChild<QLabel*>("locked")) locked->move(widths[kFirmware] - 22, locked->y());
  }
}

void TSearchListForm::RefreshTable() {
  const TFieldStructure& r = *FieldStructure;
  ui->ResultLabel->setText(
      FormatText(Text("Search List", "DevicesFound", "Devices found: %u"), {QString::number(r.IdentifiedCount)}));
  ui->ResultLabel->show();
  {
    // Blocked so that AllFirmwareCheckBoxChange does not run while the box is reset. It starts
    // ticked whenever any device is upgradable.
    QSignalBlocker block(ui->AllFirmwareCheckBox);
    ui->AllFirmwareCheckBox->setEnabled(r.UpgradableCount > 0);
    ui->AllFirmwareCheckBox->setChecked(r.UpgradableCount > 0);
  }
  SetHalfOpaqueCheckmark(false);
  ui->FirmwareButton->setEnabled(r.UpgradableCount > 0);
  // Continue needs at least one identified device, and is never offered after a BACnet search.
  ui->ContinueButton->setEnabled(r.IdentifiedCount > 0 && r.Channel.Kind != ckBacnet);

  // Deleting a cell also deletes the widgets made inside it, the tick boxes among them. That is
  // why RowBoxes is emptied along with the cells.
  for (QWidget* w : Cells) delete w;
  Cells.clear();
  CellPlaces.clear();
  RowBoxes.clear();
  ui->TablePanel->setVisible(r.Count > 0);
  // Nothing answered: what to try next, for the line that was searched.
  NoDevicesLabel->setText(r.Channel.Kind == ckModbusTcp ? NoDevicesHint(true) : NoDevicesHint(false));
  NoDevicesLabel->setVisible(r.Count == 0);
  ui->ContinueButton->setVisible(r.Count > 0);
  ui->FirmwareButton->setVisible(r.Count > 0);

  const int rowHeight = ui->TableAddressLabel->height();
  int y = ui->TableAddressLabel->y();
  for (int i = 0; i < r.Count; ++i) {
    const TFieldDevice& e = r.Entries[i];
    // The Part 2 entry is shown in the row of the entry before it. Its index is still used when
    // reading the devices again after an upgrade.
    if (e.Part == 2) continue;  // its address went into the row of its first part
    const QString row = QString::number(i);
    // Such a row takes double height, with two stacked address cells. The second cell gets its
    // text only when the next entry is Part 2.
    const bool twoParts = e.Part != 0 && e.Model && e.Model->Spec && e.Model->Spec->Parts == 1;
    const int height = twoParts ? 2 * rowHeight : rowHeight;
    // The identification number is shown as 8 uppercase hex digits, so 0x1234 shows "00001234".
    // Without one, the primary address is shown in decimal, and when both are zero the cell is
    // empty.
    auto addressText = [](const TFieldDevice& d) {
      return d.IdentificationNo != 0 ? QString("%1").arg(d.IdentificationNo, 8, 16, QChar('0')).toUpper()
             : d.Address != 0        ? QString::number(d.Address)
                                     : QString();
    };
    if (twoParts) {
      CopyCell(ui->TableAddressLabel, "TableAddressLabel" + row + "_1", y, rowHeight)->setText(addressText(e));
      QLabel* second = CopyCell(ui->TableAddressLabel, "TableAddressLabel" + row + "_2", y + rowHeight, rowHeight);
      if (i + 1 < r.Count && r.Entries[i + 1].Part == 2) second->setText(addressText(r.Entries[i + 1]));
    } else {
      CopyCell(ui->TableAddressLabel, "TableAddressLabel" + row, y, height)->setText(addressText(e));
    }
    CopyCell(ui->TableModelIdLabel, "TableModelIdLabel" + row, y, height)->setText(Q(e.Text));
    QLabel* name = CopyCell(ui->TableModelNameLabel, "TableModelNameLabel" + row, y, height);
    name->setText(e.Model ? ModelDescription(*e.Model) : QString());
    CopyCell(ui->TableIdCodeLabel, "TableIdCodeLabel" + row, y, height)
        ->setText(e.IdCode != 0 ? Q(TDevice::IdCodeText(e.IdCode)) : QString());

    QLabel* result = CopyCell(ui->TableResultLabel, "TableResultLabel" + row, y, height);
    // Statuses 1 to 7 get a text and a tool tip. Status 0, and any number past the table's end,
    // leave the cell empty.
    if (e.Status > 0 && e.Status < static_cast<int>(std::size(kStatusTexts))) {
      const TStatusText& s = kStatusTexts[e.Status];
      result->setText(" " + Text("Search list", s.Key, s.Text));
      result->setToolTip(Text("Search list", s.HintKey, s.Hint));
    }
    // Only statuses below ssNoResponse, or status 0, get the OK style.
    if (e.Status >= 0 && e.Status < ssNoResponse) SetStyle(result, "LabelTableCellOkStyle");

    QLabel* firmware = CopyCell(ui->TableFirmwareLabel, "TableFirmwareLabel" + row, y, height);
    QString text, suffix;
    const int versionState = e.Flags & ffVersionMask;
    // State 3 shows "?" with a hint. State 2 shows the version, marked "Ko" when the firmware is
    // flagged invalid and "Ok" when it is up to date. Any other state shows no version.
    if (versionState == 3) {
      text = "?";
      firmware->setToolTip(
          Text("Search list", "FwVersionNotReadable", "Please check current version of the firmware on the device."));
    } else if (versionState == 2) {
      text = Q(TModel::VersionText(e.FwVersion));
      if (!(e.Flags & ffFirmwareValid))
        suffix = "Ko";
      else if ((e.Flags & ffCompareMask) == ffUpToDate)
        suffix = "Ok";
    }
    if (e.Flags & (ffUpgradeOffered | ffSerialOnly)) {
      if (e.Model) text += " → " + Q(e.Model->FirmwareVersionText());
      if (e.Flags & ffSerialOnly)
        firmware->setToolTip(Text("Search list", "FwUpgradableUsingRtu",
                                  "Firmware of this device can be upgraded only using serial "
                                  "connection and Modbus RTU protocol."));
      auto* box = new QCheckBox(firmware);
      box->setObjectName("TableFirmwareCheckBox" + row);
      box->setGeometry(ui->TableFirmwareCheckBox->geometry());
      // Only an offered upgrade gets a ticked, enabled box. A serial-only device gets an unticked
      // box that cannot be changed.
      const bool offered = e.Flags & ffUpgradeOffered;
      box->setChecked(offered);
      box->setEnabled(offered);
      connect(box, &QCheckBox::toggled, this, &TSearchListForm::TableFirmwareCheckBoxChange);
      box->show();  // made after its cell was shown
      // The entry's index is stored with the box, so FirmwareButtonClick can find the device the
      // box belongs to.
      RowBoxes.emplace_back(i, box);
    }
    firmware->setText(text);
    // The text stays clear of the tick box and the "locked" sign on the cell's right.
    firmware->setContentsMargins(0, 0, ColumnDesign[kFirmware].width() - ui->TableFirmwareCheckBox->x(), 0);
    // The style name depends on the suffix: plain, "Ok" or "Ko".
    SetStyle(firmware, "LabelTableCellFirmware" + suffix + "Style");
    auto* locked = new QLabel(firmware);
    locked->setObjectName("locked");
    locked->setText("⊘");  // a sign the fonts of every desktop have
    // Placed by the cell's width at the time it is made. FitTable moves it when the column changes
    // width.
    locked->setGeometry(firmware->width() - 22, 0, 20, height);
    locked->setVisible((e.Flags & ffCompareMask) == ffNotUpgradable);
    y += height;
  }
  // The bottom of the last row; FitTable sizes the panel and content to this height.
  TableHeight = y;
  FitTable();
}

QString TSearchListForm::NoDevicesHint(bool gateway) const {
  return gateway ? Text("Search List", "NoDevicesGateway",
                        "No device answered. Things to try:\n- the gateway's address and port;\n- the whole address "
                        "range (\u201call addresses\u201d) or a longer time-out;\n- the serial settings of the "
                        "gateway and the wiring of its line: A and B not swapped, the line terminated.")
                 : Text("Search List", "NoDevicesSerial",
                        "No device answered. Things to try:\n- other baud rates and parities (\u201cAll "
                        "combinations\u201d);\n- the whole address range (\u201call addresses\u201d) or a longer "
                        "time-out;\n- the wiring of the line: A and B not swapped, the line terminated, the adapter "
                        "on the chosen port.");
}

void TSearchListForm::SetHalfOpaqueCheckmark(bool half) {
  // The style draws the "checkmark" of a partly ticked list at half opacity.
  ui->AllFirmwareCheckBox->setProperty("halfOpaque", half);
  Restyle(ui->AllFirmwareCheckBox);
}

void TSearchListForm::AllFirmwareCheckBoxChange() {
  const bool checked = ui->AllFirmwareCheckBox->isChecked();
  for (auto& [index, box] : RowBoxes) {
    // Since disabled boxes are skipped, serial-only rows are never ticked by the "all" box.
    if (!box->isEnabled()) continue;  // an upgrade only over Modbus RTU is not offered here
    QSignalBlocker block(box);
    // Blocked so that TableFirmwareCheckBoxChange does not run once for each row.
    box->setChecked(checked);
  }
  ui->FirmwareButton->setEnabled(checked);
  SetHalfOpaqueCheckmark(false);
}

void TSearchListForm::TableFirmwareCheckBoxChange() {
  const int count = static_cast<int>(
      std::count_if(RowBoxes.begin(), RowBoxes.end(), [](const auto& rb) { return rb.second->isChecked(); }));
  ui->FirmwareButton->setEnabled(count > 0);
  {
    QSignalBlocker block(ui->AllFirmwareCheckBox);
    ui->AllFirmwareCheckBox->setChecked(count > 0);
  }
  // Half opacity shows a partial selection: with 3 upgradable devices and 2 ticked, the check mark
  // is drawn half opaque. With 0 or all 3 ticked it is drawn in full.
  SetHalfOpaqueCheckmark(count > 0 && count < FieldStructure->UpgradableCount);
}

void TSearchListForm::RecoverButtonClick() {
  // Recovery is offered on the port chosen for Modbus RTU.
  FirmwareRecoverForm()->PrepareRecovery(ui->RtuComPortComboBox->currentText());
  RecoverDialog->exec();
}

void TSearchListForm::FirmwareButtonClick() {
  const TModbusClientParams& channel = FieldStructure->Channel;
  bool raise = false;
  // Below 2400 baud on M-Bus, the upgrade only goes ahead if the user agrees to the temporary rate
  // raise. From 2400 up to 9599 baud the raise is only offered, and declining still upgrades.
  if (channel.Kind == ckMBus && channel.BaudRate < 2400) {
    if (Host.AskConfirmation(
            mbYes | mbNo,
            Text("Search list", "SlowestBaudRate",
                 "Firmware update is not allowed if baud rate is lower than 2400 baud.\nDo you want to temporarily "
                 "set baud rate of your devices to 9600 baud while updating the firmware?\n\nIf you answer No, "
                 "firmware update will be not performed.")) != ModalResult::Yes)
      return;
    raise = true;
  } else if (channel.Kind == ckMBus && channel.BaudRate < 9600) {
    raise = Host.AskConfirmation(
                mbYes | mbNo,
                Text("Search list", "SlowBaudRate",
                     "To improve performance, it is reccommended to increase baud rate of the communication "
                     "channel.\nDo you want to temporarily set baud rate of your devices to 9600 baud while updating "
                     "the firmware?")) == ModalResult::Yes;
  }

  std::vector<TFirmwareToUpgrade> list;
  TGetFieldInfoData reread;
  for (const auto& [index, box] : RowBoxes) {
    if (!box->isChecked()) continue;
    const TFieldDevice& e = FieldStructure->Entries[index];
    const TModel::TFirmware* fw = e.Model ? e.Model->FirmwareFor(e.ImageId) : nullptr;
    // Rows without a model, or whose model has no firmware for the image, are skipped. So e.Model
    // is non-null below.
    if (!fw) continue;
    TFirmwareToUpgrade f;
    f.ObjectCode = e.ObjectCode;
    f.DeviceText = !e.Text.empty() ? e.Text : e.Model->Name;
    f.Legacy = e.Kind == fkLegacy;
    // A device with an identification number is addressed as unit 253; any other device is
    // addressed by its primary address.
    f.UnitId = e.IdentificationNo != 0 ? 253 : e.Address;
    f.IdentificationNo = e.IdentificationNo;
    f.BootVersion = e.BootVersion;
    f.CurrentVersion = e.FwVersion;
    f.PartId = e.ImageId;
    f.NewVersion = fw->Version;
    f.PackagePath = fw->PackagePath;
    f.FileName = fw->FileName;
    f.Size = fw->Size;
    list.push_back(f);
    reread.Indices.push_back(index);
    // The Part 2 entry after the device is read again with it, so both of its table rows are
    // updated.
    if (index + 1 < FieldStructure->Count && FieldStructure->Entries[index + 1].Part == 2)
      reread.Indices.push_back(index + 1);
  }
  if (list.empty()) return;
  try {
    // An exception from Prepare is reported and the upgrade is not started.
    FirmwareUpgradeForm()->Prepare(channel, raise, list, false);
  } catch (const std::exception& e) {
    Host.ShowError(Text("FW upgrade", "InitError", "An error occured initializing upgrade procedure.\nError: %s"),
                   {QString::fromUtf8(e.what())});
    return;
  }
  UpgradeDialog->exec();

  // Whatever the result: read the upgraded devices again, so the table shows what they run now.
  reread.Results = FieldStructure.get();
  reread.Models = &Models;
  reread.ForceFwUpgrade = Preferences.ForceFwUpgrade;
  RunBusTask(
      this, [&] { GetDevicesData(channel, reread); },
      Text("Search list", "ReadingUpgradedDevices", "Reading the upgraded devices..."));
  RefreshTable();
}

void TSearchListForm::ContinueButtonClick() {
  // Building the project stops the polling thread and selects the devices' Modbus table: both on the bus.
  RunBusTask(
      this, [this] { Devices.SetFromSearch(*FieldStructure, true); },
      Text("Configuration", "ReadingConfiguration", "Reading the configuration of the devices..."));
  // The configuration page is shown only when ReadConfiguration returns true.
  if (Host.ReadConfiguration(this)) Host.ShowPage(pkConfiguration);
}

TSearchDevicesForm* TSearchListForm::SearchDevicesForm() {
  // The dialog is made on first use and kept for the page's lifetime.
  if (!SearchDialog) SearchDialog = std::make_unique<TSearchDevicesForm>(this);
  return SearchDialog.get();
}

TFirmwareUpgradeForm* TSearchListForm::FirmwareUpgradeForm() {
  if (!UpgradeDialog) UpgradeDialog = std::make_unique<TFirmwareUpgradeForm>(Host, this);
  return UpgradeDialog.get();
}

TFirmwareRecoverForm* TSearchListForm::FirmwareRecoverForm() {
  if (!RecoverDialog) {
    // The recovery dialog is handed the upgrade form, which is made first if it does not exist
    // yet.
    RecoverDialog = std::make_unique<TFirmwareRecoverForm>(Host, FirmwareUpgradeForm(), this);
    // The lambda reads ComPortLister when the dialog calls it, so a later change of the page's
    // lister also applies to the recovery dialog.
    RecoverDialog->ComPortLister = [this] { return ComPortLister(); };
  }
  return RecoverDialog.get();
}
