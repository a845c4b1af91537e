// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/Page.h"
#include "core/devices/SearchRecords.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QSpinBox;
class TSearchDevicesForm;
class TFirmwareRecoverForm;
class TFirmwareUpgradeForm;
class TSearchLineKinds;
namespace Ui {
class SearchListForm;
}

// The search list page: the channel and device settings of a search, the table
// of what the last search found, and the ways on from it (firmware upgrade and
// recovery, the configuration of the devices found).
class TSearchListForm : public TPage {
  Q_OBJECT
public:
  explicit TSearchListForm(TPageHost& host, QWidget* parent = nullptr);
  ~TSearchListForm() override;

  void ApplyTexts() override;
  void Enter() override;  // Prepare

  // Loads the search preferences into the controls; the table stays as the last
  // search left it.
  void Prepare();
  const TFieldStructure& Results() const { return *FieldStructure; }
  // The page's dialogs, each made when first needed.
  TSearchDevicesForm* SearchDevicesForm();
  TFirmwareUpgradeForm* FirmwareUpgradeForm();
  TFirmwareRecoverForm* FirmwareRecoverForm();
  TSearchLineKinds* LineKindsOfPage() const { return LineKinds; }

  // The present serial ports as "name=description" lines; tests replace it with
  // the simulator's terminals.
  std::function<std::vector<std::string>()> ComPortLister;

private:
  void ProtocolComboBoxChange();
  void RefreshComPortsButtonClick();
  void SecondaryAddressingCheckBoxChange();
  void AllCombinationsCheckBoxChange();
  void AddressSpinBoxesChange(QSpinBox* changed);
  void AllAddressesCheckBoxesChange();
  void SearchButtonClick();
  // Marks a gateway address that no connection could use.
  void IpAddressTextBoxChange();
  void RefreshTable();
  void AllFirmwareCheckBoxChange();
  void TableFirmwareCheckBoxChange();
  void RecoverButtonClick();
  void FirmwareButtonClick();
  void ContinueButtonClick();

  // The port names (the text before "=") sorted as text, and their
  // descriptions.
  void ListComPorts(QStringList& names, QStringList& hints) const;
  void FillComPorts(QComboBox* box, const QStringList& names, const QStringList& hints, const QString& wanted);
  void StorePreferences();
  TSearchParams BuildSearchParams() const;
  QLabel* CopyCell(QLabel* tmpl, const QString& name, int y, int height);
  void FitTable();  // the table's width, its columns and the scroll bar's room, for the page's size
  // The columns' widths for the room the table has: from their texts where they all fit, else as designed.
  static constexpr int kColumns = 6;  // address, model id, model description, identifier, result, firmware
  std::array<int, kColumns> ColumnWidths(int room, int grown, int narrow) const;
  QString NoDevicesHint(bool gateway) const;
  void resizeEvent(QResizeEvent* e) override;
  void SetHalfOpaqueCheckmark(bool half);

  std::unique_ptr<Ui::SearchListForm> ui;
  std::unique_ptr<TFieldStructure> FieldStructure;  // large: kept off the object
  std::unique_ptr<TSearchDevicesForm> SearchDialog;
  std::unique_ptr<TFirmwareUpgradeForm> UpgradeDialog;
  std::unique_ptr<TFirmwareRecoverForm> RecoverDialog;
  TSearchLineKinds* LineKinds = nullptr;  // the lines over TCP and RS-485 direction; a child of the page
  bool RtuAllCombinations = false;  // the user's choice for Modbus RTU, kept
                                    // while another protocol is chosen
  std::vector<QWidget*> Cells;      // made by the last RefreshTable
  struct TCellPlace {
    QPointer<QWidget> Cell;
    const QLabel* Template;
    QRect Design;  // its place at the page's design size
    int Column;
  };
  std::array<QLabel*, kColumns> ColumnTemplates{};
  std::array<QLabel*, kColumns> ColumnTitles{};  // the model title spans the model id and description
  std::array<QRect, kColumns> ColumnDesign;      // each column's cell template at the design size
  int AllFirmwareBoxFromRight = 0;               // the title's tick box keeps its distance to the column's end
  std::vector<TCellPlace> CellPlaces;
  int TableHeight = 0;
  QLabel* NoDevicesLabel = nullptr;                  // what to try when a search found nothing
  std::vector<std::pair<int, QCheckBox*>> RowBoxes;  // entry index and its firmware box
};
