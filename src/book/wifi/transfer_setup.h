#pragma once

#include "app/core/app_folders.h"
#include "book/wifi/wifi_transfer_server.h"
#include "settings/setting_entry.h"

#include <QString>

#include <memory>

class ImportQueue;

// "wifiTransfer.maxUploadBytes": the largest upload request the transfer server takes
// (default 2 GiB); a larger one is answered 413.
SettingEntry<qint64> &wifiTransferMaxUploadSetting();

// The transfer folder under the data root where uploads wait for their import.
StorageFolder transferFolder();

// The server of one visit to the transfer page: uploads go to the transfer folder, are handed
// to the queue under the tag, and are removed once their import has ended.
std::unique_ptr<WifiTransferServer> createTransferServer(const QString &tagId, ImportQueue &queue,
                                                         QObject *parent = nullptr);
