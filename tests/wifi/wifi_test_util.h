#pragma once

#include "book/fake_import_library.h"
#include "book/import/import_queue.h"
#include "book/wifi/wifi_transfer_server.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <functional>
#include <memory>

namespace wifitest {

// Runs the event loop until the condition holds; false when it still fails after the limit
// (a safety net against hangs, not part of what a test checks).
bool pumpUntil(const std::function<bool()> &condition, int limitMs = 60000);

struct HttpReply {
    int status = 0;
    QByteArray head;
    QByteArray body;
    bool connected = false;
    QByteArray header(const QByteArray &name) const;
};
// Sends raw request bytes to 127.0.0.1 and reads until the server closes.
HttpReply exchange(quint16 port, const QByteArray &request);

struct Part {
    QByteArray disposition; // the Content-Disposition value
    QByteArray content;
};
QByteArray multipartBody(const QByteArray &boundary, const QList<Part> &parts);
Part filePart(const QString &fileName, const QByteArray &content);
// A POST of the parts to the path, naming the host.
QByteArray uploadRequest(const QByteArray &path, const QByteArray &host, const QList<Part> &parts,
                         const QByteArray &extraHeaders = {});

struct ProcessResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
// Runs a program while the event loop keeps serving.
ProcessResult runProcess(const QString &program, const QStringList &args);

// A TXT book whose text (and so id) differs by seed.
QByteArray txtBook(int seed);
QString writeFile(const QString &name, const QByteArray &bytes);
QString md5Upper(const QByteArray &bytes);
// Every file and folder below the folder, relative to it.
QStringList entriesBelow(const QString &folder);

// A fresh data root, an import queue that imports books for real into an in-memory library,
// and a transfer server on it.
class TransferFixture {
public:
    explicit TransferFixture(const QString &tagId = QStringLiteral("all"));
    ~TransferFixture();

    std::shared_ptr<FakeImportLibrary> library = std::make_shared<FakeImportLibrary>();
    QStringList fonts;  // fonts the queue was handed, with whether the file was there
    std::unique_ptr<ImportQueue> queue;
    std::unique_ptr<WifiTransferServer> server;

    QByteArray hostHeader() const; // the advertised host and port
    QByteArray tokenPath(const QByteArray &rest) const;
    QString transferPath() const;
};

} // namespace wifitest
