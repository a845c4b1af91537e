// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/DeviceList.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/shell/AppEvents.h"
#include "app/shell/ElideLabel.h"
#include "core/devices/Device.h"

namespace {

constexpr int kItemHeight = 78;
constexpr int kSortKeyRole = Qt::UserRole + 1;

// The address form that orders the list; the label shows AddressText() instead.
QString SortKey(const TDevice* device) { return QString::fromStdString(device->AddressText(true)); }

}  // namespace

TDevice* ItemDevice(const QListWidgetItem* item) {
  // The device pointer is stored untyped under Qt::UserRole; a null item gives null.
  return item ? static_cast<TDevice*>(item->data(Qt::UserRole).value<void*>()) : nullptr;
}

void AddOrRefreshDeviceItem(QListWidget* list, TDevice* device, QListWidgetItem* item) {
  if (!item) {
    item = new QListWidgetItem;
    item->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(device)));
    item->setSizeHint(QSize(0, kItemHeight));
    list->addItem(item);
  }
  // The sortable address is the item's key (not drawn: the item's own widget shows the device).
  item->setData(kSortKeyRole, SortKey(device));
  // Sorted by address: walk the others; equal keys put the refreshed item before its equals.
  const QString key = SortKey(device);
  // index counts the other items whose key is below this one, which is its row once it is taken
  // out: with keys A and C around an item keyed B, index is 1.
  int index = 0;
  for (int i = 0; i < list->count(); ++i) {
    QListWidgetItem* other = list->item(i);
    if (other == item) continue;
    if (SortKey(ItemDevice(other)) >= key) break;
    ++index;
  }
  const int from = list->row(item);
  if (from != index) {
    // Taking an item out drops its widget; it is made again below.
    const QSignalBlocker block(list);
    const bool selected = list->currentItem() == item;
    list->takeItem(from);
    list->insertItem(index, item);
    if (selected) list->setCurrentItem(item);
  }
  QWidget* view = list->itemWidget(item);
  if (!view) {
    view = new QWidget;
    view->setProperty("vekStyle", "ListItemDeviceStyle");
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    for (const char* binding : {"model", "name", "address"}) {
      auto* label = new TElideLabel;  // a long name ends with "..." and shows whole in its tool tip
      label->setObjectName(binding);
      texts->addWidget(label);
    }
    auto* row = new QHBoxLayout(view);
    row->addLayout(texts, 1);
    auto* icon = new QLabel;
    icon->setObjectName("commstatus");
    icon->setFixedSize(24, 24);
    icon->setAlignment(Qt::AlignCenter);
    icon->hide();
    row->addWidget(icon);
    // The model is set only when the widget is made; the name and address below are refreshed on
    // every call.
    view->findChild<QLabel*>("model")->setText(QString::fromStdString(device->DisplayModel()));
    list->setItemWidget(item, view);
  }
  view->findChild<QLabel*>("name")->setText(QString::fromStdString(device->Name));
  view->findChild<QLabel*>("address")->setText(QString::fromStdString(device->AddressText()));
  RefreshDeviceStatusIcon(list, item);
}

void RefreshDeviceStatusIcon(QListWidget* list, QListWidgetItem* item) {
  const TDevice* device = ItemDevice(item);
  QWidget* view = list->itemWidget(item);
  if (!device || !view) return;
  auto* icon = view->findChild<QLabel*>("commstatus");
  const int status = device->CommStatus;
  // Status 0 hides the icon, 1 shows the ok mark, and any other value shows the failure mark.
  icon->setVisible(status != 0);
  if (status == 0) return;
  const QString resource = status == 1 ? "IconCommunicationOk" : "IconCommunicationKo";
  // The property remembers the shown state, so an unchanged status does not reset the text and
  // style sheet.
  if (icon->property("vekStyle").toString() == resource) return;
  icon->setProperty("vekStyle", resource);
  icon->setText(status == 1 ? QString::fromUtf8("\u2714") : QString::fromUtf8("\u2716"));
  // Dark enough to read on the list's white and on its selection.
  icon->setStyleSheet(status == 1 ? "color: #17661a;" : "color: #b01f1f;");
}

TLentPanel::TLentPanel(QScrollArea* area) : Area(area), AreaDesign(area ? area->size() : QSize()) {}

void TLentPanel::Fit() {
  // Nothing to fit without a lent layout, and a resizable area sizes its widget itself.
  if (!Layout || Area->widgetResizable()) return;
  // Only growth counts: with a design of 400x300, an area of 500x280 and a minimum of 380x260, the
  // difference 100,-20 clamps to 100,0 and the layout becomes 480x260.
  Layout->resize(Layout->minimumSize() + (Area->size() - AreaDesign).expandedTo(QSize(0, 0)));
}

void TLentPanel::Show(QWidget* form) {
  // A null form falls through to release whatever is shown.
  if (form && form == ShownForm) return;
  Release();
  QWidget* layout = form ? form->findChild<QWidget*>("MainLayout") : nullptr;
  if (!layout) return;
  LayoutParent = layout->parentWidget();
  Area->setWidget(layout);
  layout->show();
  Layout = layout;
  ShownForm = form;
  Fit();
}

void TLentPanel::Release() {
  if (!Layout) return;
  SendToForm(ShownForm, WM_DEVICE_PANEL, 0, 0);
  // takeWidget gives up the area's ownership before the layout returns to its parent.
  Area->takeWidget();
  Layout->setParent(LayoutParent);
  Layout = nullptr;
  ShownForm = nullptr;
}
