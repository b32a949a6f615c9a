/*
 * Drives a transfer server over a real loopback socket and gathers what a test can check
 * afterwards. The fixture builds the import queue and starts a server on it. Its host and token go
 * into the raw bytes that uploadRequest composes, and exchange sends those and splits the answer
 * into status, head and body. Waits go through pumpUntil, because sockets, child processes and
 * imports report back by signals or callbacks that a blocking wait could hold up.
 */
#include "wifi_test_util.h"

#include "app/core/app_folders.h"
#include "book/import/book_importer.h"
#include "book/wifi/transfer_setup.h"
#include "support/test_env.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>
#include <QUrl>

namespace wifitest {

bool pumpUntil(const std::function<bool()> &condition, int limitMs) { return testenv::waitUntil(condition, limitMs); }

QByteArray HttpReply::header(const QByteArray &name) const
{
    // Splitting on LF leaves a CR on each line, which trimmed() drops. The status line is skipped
    // for want of a colon, the first match wins, and a missing header looks the same as an empty
    // one.
    for (const QByteArray &line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

HttpReply exchange(quint16 port, const QByteArray &request)
{
    HttpReply reply;
    QTcpSocket socket;
    QByteArray received;
    bool done = false;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { done = true; });
    // A refused connection never emits disconnected, so errors must end the wait too; the reply
    // then keeps connected false and status 0.
    QObject::connect(&socket, &QTcpSocket::errorOccurred, [&] { done = true; });
    QObject::connect(&socket, &QTcpSocket::connected, [&] {
        reply.connected = true;
        socket.write(request);
    });
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    // The result is ignored: if the server keeps the connection open, this waits out the default
    // limit and parses whatever has arrived.
    pumpUntil([&] { return done; });
    received += socket.readAll();
    // A 100 Continue comes before the real answer.
    while (received.startsWith("HTTP/1.1 100")) {
        // For "HTTP/1.1 100 Continue" the blank line is found at 21, so 25 bytes go and the next
        // status line moves to the front.
        const qsizetype end = received.indexOf("\r\n\r\n");
        received.remove(0, end + 4);
    }
    const qsizetype end = received.indexOf("\r\n\r\n");
    // Without a blank line everything counts as head. The body stays as sent, with no transfer
    // decoding.
    reply.head = end < 0 ? received : received.left(end);
    reply.body = end < 0 ? QByteArray() : received.mid(end + 4);
    const QList<QByteArray> statusLine = reply.head.split(' ');
    if (statusLine.size() >= 2)
        reply.status = statusLine[1].toInt();
    return reply;
}

QByteArray multipartBody(const QByteArray &boundary, const QList<Part> &parts)
{
    QByteArray body;
    for (const Part &part : parts) {
        body += "--" + boundary + "\r\n";
        // An empty disposition leaves the header out, which makes a part without one possible.
        if (!part.disposition.isEmpty())
            body += "Content-Disposition: " + part.disposition + "\r\n";
        body += "Content-Type: application/octet-stream\r\n\r\n";
        body += part.content + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return body;
}

Part filePart(const QString &fileName, const QByteArray &content)
{
    // The name goes in unescaped, so a quote in it ends the filename value early.
    return {"form-data; name=\"file\"; filename=\"" + fileName.toUtf8() + "\"", content};
}

QByteArray uploadRequest(const QByteArray &path, const QByteArray &host, const QList<Part> &parts,
                         const QByteArray &extraHeaders)
{
    const QByteArray boundary = "----folimoTestBoundary7MA4YWxk";
    const QByteArray body = multipartBody(boundary, parts);
    // Each line in extraHeaders must bring its own CRLF, since the one after it is the blank line
    // that ends the head.
    return "POST " + path + " HTTP/1.1\r\nHost: " + host + "\r\nContent-Type: multipart/form-data; boundary=" + boundary
        + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

ProcessResult runProcess(const QString &program, const QStringList &args)
{
    ProcessResult result;
    QProcess process;
    bool finished = false;
    QObject::connect(&process, &QProcess::finished, [&] { finished = true; });
    // QProcess emits no finished signal when the program can't start; a crash still does, so other
    // errors needn't end the wait.
    QObject::connect(&process, &QProcess::errorOccurred, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finished = true;
    });
    process.start(program, args);
    pumpUntil([&] { return finished; }, 120000);
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QByteArray txtBook(int seed)
{
    QByteArray text;
    for (int chapter = 1; chapter <= 3; ++chapter) {
        // The seed is in every line, so equal seeds give equal bytes and different seeds differ
        // throughout.
        text += "第" + QByteArray::number(chapter) + "章 书" + QByteArray::number(seed) + "\n";
        for (int line = 0; line < 20; ++line)
            text += "这是第" + QByteArray::number(seed) + "本书的第" + QByteArray::number(chapter) + "章正文。\n";
    }
    return text;
}

QString writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = testenv::makeTempDir(QStringLiteral("upload")) + QLatin1Char('/') + name;
    QFile file(path);
    // An empty path reports a failed open or short write.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

QString md5Upper(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()).toUpper();
}

QStringList entriesBelow(const QString &folder)
{
    QStringList out;
    // Hidden entries count too, so leftover dot files show up. The order is unspecified; sort
    // before comparing lists.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    return out;
}

TransferFixture::TransferFixture(const QString &tagId)
{
    testenv::useFreshSettingsStore();
    ImportQueueHandlers handlers;
    // The queue is still null here; the handler reads it through this only when an import runs.
    handlers.importBook = [this](const QString &path, const std::optional<QString> &tag,
                                 std::function<void(ImportResult)> done) {
        importBookFile(path, tag, library, queue.get(), std::move(done));
    };
    // Records whether the file exists at the moment of the call, as in "a.ttf present", and
    // reports success either way.
    handlers.importFont = [this](const QString &path, std::function<void(bool)> done) {
        fonts << QFileInfo(path).fileName() + (QFileInfo::exists(path) ? QStringLiteral(" present") : QStringLiteral(" missing"));
        done(true);
    };
    handlers.importImage = [](const QString &, std::function<void(QString)> done) { done(QStringLiteral("image")); };
    queue = std::make_unique<ImportQueue>(handlers);
    server = createTransferServer(tagId, *queue);
    server->start();
}

TransferFixture::~TransferFixture()
{
    // The server goes first because it was built on the queue and could otherwise add imports
    // during the wait.
    server.reset();
    // Let queued imports finish before the library and queue go.
    pumpUntil([this] { return !queue->running(); });
}

QByteArray TransferFixture::hostHeader() const { return QUrl(server->url()).authority().toLatin1(); }

// The rest needs its own leading slash: "/x" becomes "/<token>/x".
QByteArray TransferFixture::tokenPath(const QByteArray &rest) const { return '/' + server->token().toLatin1() + rest; }

QString TransferFixture::transferPath() const { return transferFolder().folderPath(); }

} // namespace wifitest
