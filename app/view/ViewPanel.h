// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <initializer_list>
// What the three measurement panels share: the message protocol with the view page, the tab table (rows, tariff
// markers, tab routine, visibility), the scaling of primary energies and powers, the refresh that repaints only
// changed labels, the stale marking of a silent device, and the values a recording takes.
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QBoxLayout;
class QLabel;
class QTabWidget;
class TDevice;
class TVariable;
class TViewHarmonicsChart;

class TViewPanel : public QWidget {
  Q_OBJECT
public:
  TViewPanel(const char* name, QWidget* parent);

  TDevice* ShownDevice() const { return Device; }
  // Refreshes the selected tab now (the timer does it after each block the polling loop read).
  void Refresh();
  // Labels whose text a refresh changed since the panel was made: a refresh with nothing new changes none.
  long LabelWrites() const { return LabelWriteCount; }

  // One column per value the panel can show for the shown device (its name and unit, "V1 [V]"), and the values
  // as the panel shows them (the not-available text as an empty field).
  QStringList RecordHeader() const;
  QStringList RecordValues() const;

  // Primary energy scaling: n of the threshold table and the prefix and decimals it gives.
  static void EnergyScale(double f, QString* prefix, int* decimals);
  static QString RunHoursText(int64_t minutes);

protected:
  // How a row's label is filled.
  enum TRowKind {
    rkPlain,     // FormatValue with no unit
    rkEnergy,    // primary energy: raw / 10^d
    rkPower,     // FormatValue with prefix + the row's unit (none for unit 0), only with a usable scaling
    rkRunHours,  // minutes as hours.minutes
    rkCounter,   // a pulse counter: the count times its weight (the core's counter rule)
  };
  struct TRow {
    std::string Variable;
    QString Label;
    TRowKind Kind = rkPlain;
    int Unit = 0;        // 0 none, 1 W, 2 var, 3 VA
    QString RecordUnit;  // plain rows: the unit of the recorded column ("V"); the others follow their prefix
    QLabel* Found = nullptr;
    TVariable* Var = nullptr;
  };
  struct TTab {
    QWidget* Item;
    const char* VisibleIf;  // the variable whose existence shows the tab; null: always
    std::vector<TRow> Rows;
    QStringList Markers;  // component names with %1 for the tariff number
    std::function<void()> Routine;
  };

  virtual void ApplyTexts() = 0;
  // The panel's own tariff rule: 0-based active tariff or -1.
  virtual int ActiveTariff() const = 0;
  virtual int TariffCount() const { return 4; }
  // The device's scaling (the command line's read uses the same rules): f and whether it is usable.
  bool Scaling(double* f) const;

  bool event(QEvent* e) override;

  // Building: a tab with its content widget (in a scroll box when scrollName is given), a table panel with its
  // title, optional column headers and rows (a caption label, named when it is a tariff marker or fixed text, then
  // one value label per column; an empty name leaves the cell empty).
  struct TCells {
    QString Caption;
    QString CaptionName;
    QStringList Labels;
  };
  // The label of a variable's value: "Ea+ T1 (sec)" EapT1SecLabel, "THD V1" ThdV1Label, "PF2" Pf2TextLabel.
  static QString LabelOf(const std::string& variable);
  // Rows of a tab, each on the label LabelOf names.
  static void AddRows(TTab& tab, const std::vector<std::string>& variables, TRowKind kind,
                      const QString& recordUnit = {}, int unit = 0);
  // The rows of an energy table of measure "Ea" or "Er": total, tariffs 1 to n (captions named by the marker
  // pattern), partial, and the phases' positive energies; sec: the "(sec)" variables.
  static std::vector<TCells> EnergyCells(const std::string& measure, int tariffs, bool phases, bool sec);
  static std::vector<std::string> EnergyVariables(const std::string& measure, int tariffs, bool phases, bool sec);
  // Tables several panels share: voltages, currents, frequency and the phase angles (the tab's plain rows too);
  // the THD tab; the harmonics tab with its two charts and the chart callout.
  void AddVifTables(TTab& tab, QBoxLayout* column, const std::vector<std::string>& angles);
  // The power tab's phase tables in two rows: active and reactive power, then apparent power and power factor (two
  // tables a row: the titles carry their units and must not be cut); wide: apparent power in the first row. The tab
  // gets their values' rows; a panel adds its own tables to the two rows and below them.
  struct TPowerRows {
    QBoxLayout* First;
    QBoxLayout* Second;
  };
  TPowerRows AddPowerTables(TTab& tab, QBoxLayout* column, bool wide);
  void AddThdTab();
  void AddHarmonicsTab();
  QWidget* AddTab(const char* itemName, const char* layoutName, const char* scrollName = nullptr);
  QWidget* LastTabItem() const;
  QWidget* AddTable(QBoxLayout* into, const QString& panelName, const QString& titleName, const QStringList& headers,
                    const std::vector<TCells>& rows);
  // Two tables side by side in a column.
  static QBoxLayout* Row(QBoxLayout* column);
  static QBoxLayout* Column(QWidget* layout);

  // Refresh helpers.
  void SetText(QLabel* label, const QString& text);
  void SetText(const QString& labelName, const QString& text);
  // The text of ("View", key) on each named label, and on the tab of the named page.
  void SetLabelsText(const char* key, const char* defaultText, std::initializer_list<const char*> labels);
  void SetTabText(const char* item, const char* key, const char* defaultText);
  // The captions every panel shares, on those of its tabs and labels it has.
  void ApplySharedTexts();
  // Shows or hides a table, touching it only when that changes.
  void ShowTable(const char* name, bool shown);
  template <class T = QWidget>
  T* Find(const QString& name) const {
    return MainLayout->findChild<T*>(name);
  }
  TVariable* Var(const char* name) const;
  bool IsValid(const char* name) const;
  int64_t RawOf(const char* name) const;
  QString NotAvailable() const { return NaText; }
  // The energy and power table titles with their unit prefixes (a panel without a table skips its title).
  void ShowEnergyTitles();
  void ShowPowerTitles();
  static QString FormatTitle(const char* key, const char* defaultText, const QString& prefix);
  void ShowPfSigns();
  QString ValueText(const TRow& row) const;
  // The longest texts a row can show: the extremes of its registers at its decimals, prefixes and units. A cell is
  // made wide enough for all of them once, so that no value is ever cut and the tables do not jump as values grow.
  static QStringList WidestTexts(const TRow& row);
  // The width a label needs for the longest of the texts, in its own font and style.
  static int TextWidth(QLabel* label, const QStringList& texts);
  QString PowerPrefix() const;

  QWidget* MainLayout;
  QTabWidget* TabControl;
  QTimer UpdateTimer;
  std::vector<TTab> Tabs;
  TDevice* Device = nullptr;
  TViewHarmonicsChart *VChart = nullptr, *IChart = nullptr;
  QBoxLayout* RunHoursRow = nullptr;  // beside the phase angles: where a panel puts its run-hours table
  // Cells a routine fills (not rows), with the longest texts they can show.
  std::vector<std::pair<QString, QStringList>> RoutineCells;

private:
  void Show(TDevice* device);
  void UpdateTimerTimer();
  void TabChange();
  void ApplyVisibility();
  void MarkStale(bool stale);

  QLabel* StaleLabel;
  QString NaText;
  bool Suppress = false;  // no refresh while the tab visibility changes
  bool Stale = false;
  uint32_t SeenReads = 0;
  int SeenStatus = -1;
  long LabelWriteCount = 0;
};
