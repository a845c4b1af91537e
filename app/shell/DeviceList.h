// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The project's device list as the configuration and view pages show it: one item per device in address order,
// with the name, model and address bindings and the communication icon.
#include <QListWidget>

class TDevice;

TDevice* ItemDevice(const QListWidgetItem* item);
// Adds an item for the device (item null) or refreshes the given one, and puts it in address order.
void AddOrRefreshDeviceItem(QListWidget* list, TDevice* device, QListWidgetItem* item);
// The "commstatus" icon after the device's communication status.
void RefreshDeviceStatusIcon(QListWidget* list, QListWidgetItem* item);

class QScrollArea;

// A family panel shown on a page: the panel's form keeps its logic and lends its "MainLayout" to the page's scroll
// area while a device of its kind is selected, and takes it back on release.
class TLentPanel {
public:
  // Built after the page's setupUi: the area's size then is its design size.
  explicit TLentPanel(QScrollArea* area);
  // Shows the layout of the form (null: none); the form shown already keeps it, for a device of the same kind.
  void Show(QWidget* form);
  // Gives the layout back to its form, after telling the form it has no device.
  void Release();
  QWidget* Form() const { return ShownForm; }
  // On an area that does not resize its widget: the layout grows with the area beyond the design size, from its
  // minimum size, as a control anchored right and bottom does. The page calls it when it is resized.
  void Fit();

private:
  QScrollArea* Area;
  QSize AreaDesign;
  QWidget* Layout = nullptr;
  QWidget* LayoutParent = nullptr;
  QWidget* ShownForm = nullptr;
};
