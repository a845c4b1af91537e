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
