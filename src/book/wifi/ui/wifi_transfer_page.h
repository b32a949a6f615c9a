#pragma once

#include "book/wifi/wifi_transfer_server.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class ImportQueue;
class QLabel;
class QPushButton;

// The page through which another device on the network uploads files: while it exists the
// transfer server runs; it shows the address with copy, open and QR code actions.
class WifiTransferPage : public QWidget {
    Q_OBJECT
public:
    WifiTransferPage(const QString &tagId, ImportQueue &queue, QWidget *parent = nullptr);
    // The page of the program's import queue.
    explicit WifiTransferPage(const QString &tagId, QWidget *parent = nullptr);
    ~WifiTransferPage() override;

    const QString &tagId() const { return m_tagId; }
    // Set once the server's start has finished: its url, empty when the start failed.
    const std::optional<QString> &address() const { return m_address; }
    WifiTransferServer &server() const { return *m_server; }
    // The QR dialog while it is open.
    QWidget *qrDialog() const { return m_qrDialog; }

    void copyAddress();
    void openLocally();
    void showQrCode();

Q_SIGNALS:
    void addressChanged();

private:
    void startServer();

    QString m_tagId;
    std::unique_ptr<WifiTransferServer> m_server;
    std::optional<QString> m_address;
    QLabel *m_addressLabel = nullptr;
    QPointer<QWidget> m_qrDialog;
};
