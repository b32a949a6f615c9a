/*
 * Serves the upload page and receives multipart uploads over HTTP. start binds the sockets,
 * acceptConnections wraps an accepted socket in a TransferConnection, and that object reads one
 * request, checks it, and either sends an asset or streams the body through the parser into files.
 * Saved files go one by one to onUploadComplete, whose result decides the reply. Connections
 * report back through tokenShown, connectionGone, takeUploadSlot and releaseUploadSlot, which keep
 * the server's shared counts. The work is driven by signals and timers, so the cleanup can be
 * reached more than once and is written to be repeatable.
 */
#include "book/wifi/wifi_transfer_server.h"

#include "app/core/app_error.h"
#include "app/core/logger.h"
#include "book/wifi/http_message.h"
#include "book/wifi/local_address.h"
#include "book/wifi/multipart_stream.h"
#include "book/wifi/transfer_files.h"
#include "book/wifi/wifi_texts.h"
#include "i18n/locale_settings.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

#include <nlohmann/json.hpp>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

namespace {

constexpr qsizetype kMaxHeadBytes = 16 * 1024;
// This timer measures silence and restarts as bytes arrive. The head deadline from the
// configuration measures total time and does not restart.
constexpr int kIdleTimeoutMs = 60 * 1000;
constexpr int kLingerMs = 5 * 1000;
// It is both the socket's read buffer size and the largest body piece. Once the buffer is full,
// TCP flow control holds the client back instead of memory growing.
constexpr qint64 kReadPiece = 256 * 1024;

Logger &serverLog() { return classLogger<WifiTransferServer>(); }

QString newToken()
{
    // The words come from the operating system's generator and turn into 32 hex digits, which need
    // no escaping in a URL and survive toLatin1 unchanged.
    quint32 words[4]; // 128 bits
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex();
}

// Compares without stopping at the first difference, so the time taken tells nothing.
bool sameSecret(QByteArrayView a, QByteArrayView b)
{
    // Only a difference in length returns early, and hasToken rules that out by cutting the path
    // to the prefix length first.
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// A request path as a log line may hold it: the token masked, control bytes and everything
// outside printable ASCII percent-encoded.
QString loggablePath(const QByteArray &path, const QString &token)
{
    QByteArray masked = path;
    if (!token.isEmpty())
        masked.replace(token.toLatin1(), "<token>");
    // The kept characters include "<" and ">", so the mask stays readable. "%" is not among them,
    // so an encoded "%0A" in the path is logged as "%250A".
    return QString::fromLatin1(masked.toPercentEncoding("/:@-._~!$&'()*+,;=<>"));
}

QByteArray jsonBody(const nlohmann::ordered_json &value) { return QByteArray::fromStdString(value.dump()); }
constexpr char kJsonType[] = "application/json; charset=utf-8";
constexpr char kTextType[] = "text/plain; charset=utf-8";

// One client connection: reads one request, answers it and closes.
class TransferConnection : public QObject, private MultipartStreamParser::Handler {
public:
    // The server is the parent of the connection and the connection the parent of the socket, so
    // deleting the connection deletes its socket, and the server can find its connections as
    // children.
    TransferConnection(WifiTransferServer &server, QTcpSocket *socket, QString peer)
        : QObject(&server), m_server(server), m_socket(socket), m_peer(std::move(peer))
    {
        m_socket->setParent(this);
        m_socket->setReadBufferSize(kReadPiece);
        m_idle.setSingleShot(true);
        m_idle.setInterval(kIdleTimeoutMs);
        connect(&m_idle, &QTimer::timeout, this, [this] { idleTimeout(); });
        // The whole head must come within the deadline, however the bytes trickle in.
        m_headDeadline.setSingleShot(true);
        m_headDeadline.setInterval(config().headDeadlineMs);
        connect(&m_headDeadline, &QTimer::timeout, this, [this] { headDeadline(); });
        m_headDeadline.start();
        connect(m_socket, &QTcpSocket::readyRead, this, [this] { guarded([this] { readAvailable(); }); });
        connect(m_socket, &QTcpSocket::disconnected, this, [this] { closed(); });
        connect(m_socket, &QTcpSocket::errorOccurred, this, [this] { closed(); });
        connect(m_socket, &QTcpSocket::bytesWritten, this, [this] { maybeShutdownWrite(); });
        m_idle.start();
        // Bytes that arrived before readyRead was connected raise no new signal, so one read is
        // tried by hand. It waits for the event loop because acceptConnections must first register
        // the connection for tokenShown to find it.
        QTimer::singleShot(0, this, [this] { guarded([this] { readAvailable(); }); });
    }

    ~TransferConnection() override
    {
        releaseFiles();
        // A waiting upload can still be granted a slot between drop() and its deletion, since the
        // server's guarded pointer is valid until then. This call gives such a slot back.
        releaseSlot();
        m_server.connectionGone(this);
    }

    // Drops the connection at once (the server closes, or needs the place).
    void drop()
    {
        // The state is set before abort, because abort can emit disconnected at once and closed()
        // must then find nothing left to do.
        m_state = State::closed;
        m_socket->abort();
        releaseFiles();
        releaseSlot();
        m_server.connectionGone(this);
        // drop() can be reached from this object's own timers and from the server's loops, so the
        // deletion waits for the event loop.
        deleteLater();
    }

private:
    // The usual path is head, body, processing, then replying or draining, then closed. waiting
    // comes between head and body when no upload slot is free, and a refused request goes from
    // head straight to its reply.
    enum class State { head, waiting, body, processing, replying, draining, closed };

    // What became of one part: a saved file has a path and no error, a refused one has an HTTP
    // status with the text for the client.
    struct Entry {
        QString name;
        QString path; // empty for a refused part
        std::optional<std::pair<int, QString>> error;
    };

    // Wraps the work started from signals and timers, because an exception must not escape into
    // Qt's event loop. The 500 is sent only in states where no answer has gone out yet.
    template <class F>
    void guarded(F &&f)
    {
        try {
            f();
        } catch (const std::exception &e) {
            serverLog().error(QStringLiteral("Error handling file upload: ") + errorText(e));
            if (m_state == State::head || m_state == State::body || m_state == State::processing)
                replyUploadError(500, currentTranslations()->keyText("wifi_transfer_unknown_error"));
        }
    }

    const TransferServerConfig &config() const { return m_server.config(); }

    void readAvailable()
    {
        // readyRead is not repeated for bytes already buffered, so the loop goes on until the
        // buffer is empty or the upload has to wait. The state can change within one pass, for
        // example from head to body.
        while (m_socket->bytesAvailable() > 0) {
            if (m_state == State::head) {
                // The head buffer stops at 16388 bytes. A head over 16384 bytes without its end is
                // answered below, so at least 4 bytes can be asked for each time.
                const QByteArray piece = m_socket->read(kMaxHeadBytes + 4 - m_head.size());
                m_head += piece;
                if (!m_lineChecked && m_head.contains("\r\n")) {
                    m_lineChecked = true;
                    if (!checkRequestLine())
                        return;
                }
                const qsizetype end = m_head.indexOf("\r\n\r\n");
                if (end < 0) {
                    if (m_head.size() > kMaxHeadBytes) {
                        // More of the head may still be coming, so the reply takes the draining
                        // path.
                        m_unread = true;
                        replyText(431);
                    }
                    else
                        m_idle.start();
                    return;
                }
                // Bytes after the blank line already belong to the body. They are saved before the
                // head is cut and then fed at once or kept in m_early for a queued upload.
                const QByteArray rest = m_head.mid(end + 4);
                m_head.truncate(end);
                m_headDeadline.stop();
                handleHead();
                if (m_state == State::body)
                    feedBody(rest);
                else if (m_state == State::waiting)
                    m_early = rest;
            } else if (m_state == State::waiting) {
                return; // the body stays in the socket until an upload slot frees up
            } else if (m_state == State::body) {
                // The read stops at the declared length, so nothing after the body reaches the
                // parser.
                feedBody(m_socket->read(std::min(kReadPiece, m_bodyLeft)));
            } else {
                // Nothing more is read from a request once it is answered or complete.
                m_socket->readAll();
            }
        }
    }

    // The token is checked as soon as the request line is in, so that a request without it
    // holds no connection while its headers come. False when the request was answered.
    bool checkRequestLine()
    {
        const QByteArray line = m_head.left(m_head.indexOf("\r\n"));
        HttpRequestHead request;
        try {
            request = parseRequestHead(line);
        } catch (const std::exception &) {
            // m_unread is still false while the request line is checked, so this answer and the
            // 403 below close the connection without lingering.
            replyText(400);
            return false;
        }
        if (!hasToken(request.path)) {
            refuse(QStringLiteral("no token"));
            return false;
        }
        m_server.tokenShown(this);
        return true;
    }

    bool hasToken(const QByteArray &path) const
    {
        // The slashes are part of the comparison, so the token must fill the first path segment
        // exactly; a longer segment that merely begins with it fails.
        const QByteArray prefix = '/' + m_server.token().toLatin1() + '/';
        return path.size() >= prefix.size() && sameSecret(path.first(prefix.size()), prefix);
    }

    void handleHead()
    {
        HttpRequestHead request;
        try {
            request = parseRequestHead(m_head);
        } catch (const std::exception &) {
            m_unread = true;
            replyText(400);
            return;
        }
        // Set before the checks below, so that a refused client that is still sending a body gets
        // its answer through the draining path.
        m_unread = request.headers.contains("Content-Length") || request.headers.contains("Transfer-Encoding");
        // With two of them, which one a check reads and which one a client meant may differ.
        if (request.headers.count("Host") > 1 || request.headers.count("Origin") > 1
            || request.headers.count("Content-Length") > 1) {
            serverLog().debug(QStringLiteral("refused request from ") + m_peer + QStringLiteral(": repeated header"));
            replyText(400);
            return;
        }
        const QByteArray host = request.headers.value("Host").value_or(QByteArray());
        // A browser puts the name it was given into Host. Accepting only this server's own names
        // refuses a page whose foreign name was made to resolve to this machine.
        if (!m_server.isAllowedHost(host)) {
            refuse(QStringLiteral("host not allowed"));
            return;
        }
        if (!hasToken(request.path)) {
            refuse(QStringLiteral("no token"));
            return;
        }
        const QByteArray prefix = '/' + m_server.token().toLatin1() + '/';
        if (const std::optional<QByteArray> origin = request.headers.value("Origin")) {
            if (origin->compare("http://" + host, Qt::CaseInsensitive) != 0) {
                refuse(QStringLiteral("foreign origin"));
                return;
            }
        }
        // The prefix's last slash is kept, so "/<token>/upload.js" becomes "/upload.js" and
        // "/<token>/" becomes "/".
        const QByteArray rest = request.path.mid(prefix.size() - 1);
        if (rest.startsWith("/api/upload"))
            beginUpload(request);
        else
            serveAsset(request, rest);
    }

    void refuse(const QString &reason)
    {
        serverLog().debug(QStringLiteral("refused request from ") + m_peer + QStringLiteral(": ") + reason);
        replyText(403);
    }

    void serveAsset(const HttpRequestHead &request, const QByteArray &rawPath)
    {
        const QString path = QString::fromUtf8(rawPath);
        const bool head = request.method == "HEAD";
        if (request.method != "GET" && !head) {
            HttpHeaders allow;
            allow.add("Allow", "GET, HEAD");
            replyText(405, allow);
            return;
        }
        const QString name = path == QStringLiteral("/") ? QStringLiteral("index.html") : path;
        const QString asset = name.startsWith(QLatin1Char('/')) ? name.mid(1) : name;
        serverLog().debug(QStringLiteral("处理请求: assets/web/") + loggablePath(rawPath.mid(1), m_server.token()));
        try {
            std::optional<QByteArray> bytes = transferAsset(asset);
            // A missing asset is thrown so that it shares the 404 below with a page template that
            // cannot be filled.
            if (!bytes)
                throw AppError(QStringLiteral("no such asset: ") + asset);
            if (name == QStringLiteral("index.html"))
                *bytes = fillTransferPageTemplate(*bytes, config().acceptedTypes);
            reply(httpResponse(200, mimeTypeForPath(name), *bytes, !head));
        } catch (const std::exception &) {
            serverLog().error(QStringLiteral("处理请求失败: ") + loggablePath(rawPath, m_server.token()));
            replyText(404, {}, head);
        }
    }

    void beginUpload(const HttpRequestHead &request)
    {
        if (request.method != "POST") {
            HttpHeaders allow;
            allow.add("Allow", "POST");
            replyText(405, allow);
            return;
        }
        // A body sent with a transfer encoding need not state its size, and both the limit and
        // m_bodyLeft depend on a known length; 411 tells the client to send one.
        if (request.headers.contains("Transfer-Encoding")) {
            replyText(411);
            return;
        }
        // Without a Content-Length the body counts as empty; it is not waited for and ends in a
        // 400 from bodyComplete.
        qint64 length = 0;
        if (const std::optional<QByteArray> text = request.headers.value("Content-Length")) {
            bool ok = false;
            length = text->toLongLong(&ok);
            // toLongLong accepts a leading plus sign, which the header does not allow, so "+5" is
            // refused here.
            if (!ok || length < 0 || text->startsWith('+')) {
                replyText(400);
                return;
            }
        }
        // The declared length decides, so an oversized upload is refused before any slot or folder
        // is taken for it.
        if (length > config().maxUploadBytes) {
            replyUploadError(413, wifitexts::uploadTooLarge.text());
            return;
        }
        const std::optional<QByteArray> boundary = multipartBoundary(request.headers.value("Content-Type").value_or(""));
        if (!boundary) {
            replyUploadError(400, currentTranslations()->keyText("wifi_transfer_no_boundary"));
            return;
        }
        m_expectContinue =
            request.headers.value("Expect").value_or("").compare("100-continue", Qt::CaseInsensitive) == 0;
        m_parser = std::make_unique<MultipartStreamParser>(*boundary);
        m_bodyLeft = length;
        m_unread = length > 0;
        QPointer<TransferConnection> self(this);
        // The slot is this connection's from the moment it is granted; the body starts later.
        if (m_server.takeUploadSlot(this, [self] {
                self->m_hasSlot = true;
                // The server calls this from inside another connection's reply or teardown, so the
                // body must not start in the same call. If this connection closes first, startBody
                // sees the state and returns.
                QTimer::singleShot(0, self, [self] { self->guarded([&] { self->startBody(); }); });
            })) {
            m_hasSlot = true;
            startBody();
        } else {
            m_state = State::waiting;
            // A queued client is not read from, so its silence must not count as idleness.
            m_idle.stop();
        }
    }

    void startBody()
    {
        // A connection may have closed between the grant of its slot and this call.
        if (m_state != State::waiting && m_state != State::head)
            return;
        const bool queued = m_state == State::waiting;
        m_state = State::body;
        m_idle.start();
        // The go-ahead is sent only once a slot is held, so a client that asks first keeps its
        // body back while it is queued.
        if (m_expectContinue)
            m_socket->write(QByteArray("HTTP/1.1 100 Continue\r\n\r\n"));
        if (m_bodyLeft == 0) {
            bodyComplete();
            return;
        }
        // An upload started directly is fed by readAvailable, which is still running. A queued one
        // has to take its early bytes first, to keep their order, and then read what the socket
        // already buffered.
        if (queued) {
            feedBody(std::exchange(m_early, QByteArray()));
            if (m_state == State::body)
                readAvailable();
        }
    }

    void releaseSlot()
    {
        if (m_hasSlot) {
            // The flag is cleared before the call, so repeated cleanup gives a slot back once.
            m_hasSlot = false;
            m_server.releaseUploadSlot();
        }
    }

    void feedBody(QByteArray data)
    {
        // Bytes beyond the declared length are dropped: with 10 left and 14 received, 10 are fed
        // and the count ends at exactly 0.
        if (data.size() > m_bodyLeft)
            data.truncate(m_bodyLeft);
        m_bodyLeft -= data.size();
        m_idle.start();
        if (!data.isEmpty()) {
            try {
                m_parser->feed(data, *this);
            } catch (const std::exception &e) {
                // The handler keeps its own failures; what comes out is a body that is no multipart.
                serverLog().debug(QStringLiteral("malformed upload from ") + m_peer + QStringLiteral(": ") + errorText(e));
                replyUploadError(400, wifitexts::malformedUpload.text());
                return;
            }
            if (m_state != State::body)
                return;
        }
        if (m_bodyLeft == 0) {
            // The whole request has been read, so the reply can close normally instead of
            // draining.
            m_unread = false;
            bodyComplete();
        }
    }

    // Multipart parts as they arrive.
    void partBegin(const HttpHeaders &headers) override
    {
        if (stopped())
            return;
        // A part without this header is skipped: m_file stays null and partData ignores its bytes.
        const std::optional<QByteArray> disposition = headers.value("Content-Disposition");
        if (!disposition)
            return;
        // Only the quoted form matches. An empty filename="" matches too, but uploadFileName then
        // refuses it.
        static const QRegularExpression filenamePattern(QStringLiteral("filename=\"([^\"]*)\""));
        const QRegularExpressionMatch match = filenamePattern.match(QString::fromUtf8(*disposition));
        if (!match.hasMatch()) {
            // A form part that names no file would otherwise end in "ok" with nothing imported.
            m_entries.append({QString(), QString(), std::pair(400, wifitexts::invalidFileName.text())});
            return;
        }
        const std::optional<QString> name = uploadFileName(match.captured(1));
        if (!name) {
            m_entries.append({match.captured(1), QString(), std::pair(400, wifitexts::invalidFileName.text())});
            return;
        }
        if (!hasAcceptedType(*name, config().acceptedTypes)) {
            m_entries.append(
                {*name, QString(), std::pair(400, currentTranslations()->keyText("wifi_transfer_unsupported_file"))});
            return;
        }
        // Set before anything can fail, because saveFailed reports the part under this name.
        m_partName = *name;
        try {
            if (config().onUploadStart)
                config().onUploadStart(*name);
            // The file gets a fresh folder, so two uploads with the same name do not collide, and
            // NewOnly makes open fail rather than overwrite.
            m_file = std::make_unique<QFile>(makeUploadFolder(config().uploadFolder) + QLatin1Char('/') + *name);
            if (!m_file->open(QIODevice::WriteOnly | QIODevice::NewOnly))
                throw AppError(QStringLiteral("cannot create ") + m_file->fileName() + QStringLiteral(": ")
                               + m_file->errorString());
        } catch (const std::exception &e) {
            saveFailed(e);
        }
    }

    void partData(QByteArrayView data) override
    {
        // No open file means the part was skipped, refused or has failed; its bytes are read and
        // dropped.
        if (!m_file)
            return;
        try {
            // A short write, as on a full disk, counts as a failure of the whole part.
            if (m_file->write(data.data(), data.size()) != data.size())
                throw AppError(QStringLiteral("cannot write ") + m_file->fileName() + QStringLiteral(": ")
                               + m_file->errorString());
        } catch (const std::exception &e) {
            saveFailed(e);
        }
    }

    void partEnd() override
    {
        if (!m_file)
            return;
        try {
            // QFile buffers its writes, so a full disk may show only at the flush. The entry is
            // added after it, which keeps a file with unwritten data out of the import.
            if (!m_file->flush())
                throw AppError(QStringLiteral("cannot write ") + m_file->fileName() + QStringLiteral(": ")
                               + m_file->errorString());
            m_file->close();
            m_entries.append({m_partName, m_file->fileName(), std::nullopt});
            m_file.reset();
        } catch (const std::exception &e) {
            saveFailed(e);
        }
    }

    // After a refused or failed part the rest of the body is read but not kept.
    bool stopped() const { return !m_entries.isEmpty() && m_entries.back().error.has_value(); }

    void saveFailed(const std::exception &e)
    {
        serverLog().error(QStringLiteral("Error processing file upload: ") + errorText(e));
        // The partial file goes first, which also clears m_file so the rest of this part is
        // ignored. The error entry added below makes stopped() true for the parts that follow.
        abandonCurrentPart();
        if (config().onUploadFailed)
            config().onUploadFailed(m_partName);
        m_entries.append(
            {m_partName, QString(), std::pair(400, currentTranslations()->keyText("wifi_transfer_unknown_error"))});
    }

    // Files not handed to the import by now never will be: they belong to nobody else.
    void releaseFiles()
    {
        abandonCurrentPart();
        // With three entries and m_handed at 1, the first file is left to its import and the other
        // two are removed. Moving m_handed to the end makes a second call do nothing.
        for (qsizetype i = m_handed; i < m_entries.size(); ++i)
            discardQuietly(m_entries[i].path);
        m_handed = m_entries.size();
    }

    void abandonCurrentPart()
    {
        if (!m_file)
            return;
        // The path is copied before the file object goes, and the file is closed before its
        // removal because Windows does not delete an open file.
        const QString path = m_file->fileName();
        m_file->close();
        m_file.reset();
        discardQuietly(path);
    }

    static void discardQuietly(const QString &path)
    {
        if (path.isEmpty())
            return;
        try {
            discardUpload(path);
        } catch (const std::exception &e) {
            serverLog().warning(QStringLiteral("cannot remove an upload"), e);
        }
    }

    void bodyComplete()
    {
        // An import can take longer than the idle limit while the client rightly sends nothing.
        m_idle.stop();
        m_state = State::processing;
        if (!m_parser->complete()) {
            // Nothing of a body that is not valid multipart is imported (the reply discards it).
            replyUploadError(400, wifitexts::malformedUpload.text());
            return;
        }
        if (m_entries.isEmpty()) {
            replyUploadError(400, wifitexts::noFileInUpload.text());
            return;
        }
        importNext();
    }

    // Imports the saved files one after another; the first failure is the reply.
    void importNext()
    {
        // Reaching the end means that no entry failed, so the single "ok" covers all the files of
        // the request.
        if (m_handed >= m_entries.size()) {
            reply(httpResponse(200, kJsonType, jsonBody({{"msg", "ok"}})));
            return;
        }
        const Entry entry = m_entries[m_handed];
        if (entry.error) {
            replyUploadError(entry.error->first, entry.error->second);
            return;
        }
        // Counted as handed over before the callback runs, so that a client that disconnects
        // during the import does not cause releaseFiles to delete the file being imported.
        ++m_handed;
        if (!config().onUploadComplete) {
            discardQuietly(entry.path);
            importNext();
            return;
        }
        // The import may outlast the connection; the guarded pointer then turns its late result
        // into a no-op.
        QPointer<TransferConnection> self(this);
        config().onUploadComplete(UploadedFile{entry.name, entry.path}, [self](std::optional<QString> error) {
            if (!self)
                return;
            self->guarded([&] {
                if (!error) {
                    self->importNext();
                    return;
                }
                // The files after the failed one are not imported; the reply removes them through
                // releaseFiles.
                self->replyUploadError(400, *error);
            });
        });
    }

    void replyUploadError(int status, const QString &text)
    {
        reply(httpResponse(status, kJsonType, jsonBody({{"error", text.toStdString()}})));
    }

    void replyText(int status, const HttpHeaders &extra = {}, bool head = false)
    {
        reply(httpResponse(status, kTextType, QByteArray::number(status) + ' ' + httpReasonPhrase(status), !head, extra));
    }

    void reply(const QByteArray &response)
    {
        // The first answer stands, and later attempts from timers, errors or a finished import are
        // ignored.
        if (m_state == State::replying || m_state == State::draining || m_state == State::closed)
            return;
        m_idle.stop();
        m_headDeadline.stop();
        releaseFiles();
        // Giving the slot back now, not when the socket closes, lets a waiting upload begin while
        // this connection still drains.
        releaseSlot();
        m_state = m_unread ? State::draining : State::replying;
        m_socket->write(response);
        if (m_state == State::replying) {
            // disconnectFromHost sends what is still buffered before it closes, so the response is
            // not cut off.
            m_socket->disconnectFromHost();
        } else {
            // The client may still be sending: stop writing, read and drop what comes for a
            // while, so that it gets the answer instead of a reset.
            maybeShutdownWrite();
            QTimer::singleShot(kLingerMs, this, [this] { m_socket->abort(); closed(); });
        }
    }

    void maybeShutdownWrite()
    {
        // Called again after each bytesWritten, because shutting down while Qt still buffers part
        // of the response would lose that part. On platforms other than Unix only the flag is set,
        // and the linger timer ends the connection.
        if (m_state != State::draining || m_writeShut || m_socket->bytesToWrite() > 0)
            return;
        m_writeShut = true;
#ifdef Q_OS_UNIX
        ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
#endif
    }

    void headDeadline()
    {
        if (m_state != State::head)
            return;
        serverLog().debug(QStringLiteral("request head from ") + m_peer + QStringLiteral(" not complete in time"));
        // A connection that sent nothing asked for nothing, so it is dropped without an answer.
        if (m_head.isEmpty()) {
            drop();
            return;
        }
        m_unread = false; // no linger for a client that sends this slowly
        replyText(408);
    }

    void idleTimeout()
    {
        // A started head gets a 408. A connection that stays silent, or stalls in the middle of a
        // body, is dropped without a reply.
        if (m_state == State::head && !m_head.isEmpty())
            replyText(408);
        else if (m_state == State::head || m_state == State::body)
            drop();
    }

    void closed()
    {
        // disconnected and errorOccurred can both report the same end, and the linger timer calls
        // this too; only the first call does the cleanup.
        if (m_state == State::closed)
            return;
        m_state = State::closed;
        m_idle.stop();
        m_headDeadline.stop();
        releaseFiles();
        releaseSlot();
        m_server.connectionGone(this);
        deleteLater();
    }

    WifiTransferServer &m_server;
    QTcpSocket *m_socket;
    QString m_peer;
    QTimer m_idle;
    QTimer m_headDeadline;
    bool m_lineChecked = false;
    bool m_hasSlot = false;
    bool m_expectContinue = false;
    QByteArray m_early; // body bytes that came with the head of a queued upload
    State m_state = State::head;
    QByteArray m_head;
    bool m_unread = false;   // request bytes may still be on their way
    bool m_writeShut = false;
    std::unique_ptr<MultipartStreamParser> m_parser;
    // Bytes of the declared body that have not yet been fed to the parser; zero marks the end of
    // the upload.
    qint64 m_bodyLeft = 0;
    QString m_partName;
    std::unique_ptr<QFile> m_file;
    // In order of arrival. An entry with an error can only be the last one, since the parts after
    // it are skipped.
    QList<Entry> m_entries;
    qsizetype m_handed = 0; // entries before this one belong to the import now
};

} // namespace

std::unique_ptr<QTcpServer> bindTransferServer(const QHostAddress &address, quint16 preferredPort)
{
    auto server = std::make_unique<QTcpServer>();
    if (server->listen(address, preferredPort))
        return server;
    serverLog().error(QStringLiteral("无法绑定端口 %1: %2, 自动切换端口").arg(preferredPort).arg(server->errorString()));
    // Port 0 lets the system choose a free port, which is why callers must read the real one from
    // serverPort().
    if (!server->listen(address, 0))
        throw AppError(QStringLiteral("cannot listen: ") + server->errorString());
    return server;
}

// The token is made once per server object, so it stays the same when the server is stopped and
// started again.
WifiTransferServer::WifiTransferServer(TransferServerConfig config, QObject *parent)
    : QObject(parent), m_config(std::move(config)), m_token(newToken())
{
}

WifiTransferServer::~WifiTransferServer()
{
    stop();
    // Connections report to this object as they go; they must go before its members do.
    qDeleteAll(findChildren<TransferConnection *>(Qt::FindDirectChildrenOnly));
}

void WifiTransferServer::start()
{
    if (m_server)
        stop();
    try {
        std::optional<QString> address = findLocalWifiIp();
        if (!address) {
            serverLog().error(QStringLiteral("无法获取本地 IP 地址"));
            address = QStringLiteral("0.0.0.0");
        }
        // Only the advertised address and loopback: other interfaces of the machine never see the
        // port. Without an address the server serves this machine alone.
        const QHostAddress advertised(*address);
        // The any-address serves only as the mark for "none found"; it is not bound, and loopback
        // takes its place.
        const bool none = advertised == QHostAddress::AnyIPv4;
        m_server = bindTransferServer(none ? QHostAddress(QHostAddress::LocalHost) : advertised);
        m_port = m_server->serverPort();
        m_loopback.reset();
        if (!none && !advertised.isLoopback()) {
            m_loopback = std::make_unique<QTcpServer>();
            // Loopback uses the same port because isAllowedHost knows just one. A failure here is
            // only a warning, since the advertised address still works.
            if (!m_loopback->listen(QHostAddress::LocalHost, m_port)) {
                serverLog().warning(QStringLiteral("cannot listen on loopback: ") + m_loopback->errorString());
                m_loopback.reset();
            }
        }
        for (QTcpServer *server : {m_server.get(), m_loopback.get()}) {
            if (server)
                connect(server, &QTcpServer::newConnection, this, [this, server] { acceptConnections(server); });
        }
        m_address = *address;
        m_url = QStringLiteral("http://") + m_address + (m_port == 80 ? QString() : QStringLiteral(":%1").arg(m_port))
            + QLatin1Char('/') + m_token + QLatin1Char('/');
        serverLog().debug(QStringLiteral("HTTP 服务器启动，地址为: ") + publicAddress());
    } catch (const std::exception &e) {
        serverLog().error(QStringLiteral("无法启动 HTTP 服务器: ") + errorText(e));
    }
}

void WifiTransferServer::stop()
{
    if (!m_server)
        return;
    m_server->close();
    if (m_loopback)
        m_loopback->close();
    // findChildren returns a list of its own and drop() only schedules the deletion, so the
    // pointers stay valid through the loop.
    for (TransferConnection *connection : findChildren<TransferConnection *>(Qt::FindDirectChildrenOnly))
        connection->drop();
    serverLog().debug(QStringLiteral("HTTP 服务器已关闭"));
}

QString WifiTransferServer::publicAddress() const
{
    return m_url.isEmpty() ? QString() : m_url.left(m_url.size() - m_token.size() - 2);
}

bool WifiTransferServer::isAllowedHost(const QByteArray &host) const
{
    // The port is zero until a start has bound one, and no host name can be right before that.
    if (m_port == 0)
        return false;
    const QString port = QStringLiteral(":%1").arg(m_port);
    const QString text = QString::fromLatin1(host).toLower();
    for (const QString &name : {m_address, QStringLiteral("localhost"), QStringLiteral("127.0.0.1")}) {
        if (text == name + port || (m_port == 80 && text == name))
            return true;
    }
    return false;
}

void WifiTransferServer::acceptConnections(QTcpServer *server)
{
    // One signal may stand for several waiting clients, so the pending list is emptied each time.
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        const QString peer = socket->peerAddress().toString();
        if (m_perPeer.value(peer) >= kMaxTransferConnectionsPerPeer || !makeRoom(peer)) {
            // Closed at once, so a flood costs no descriptor for longer than this.
            socket->abort();
            delete socket;
            continue;
        }
        auto *connection = new TransferConnection(*this, socket, peer);
        ++m_perPeer[peer];
        // m_connections and m_perPeer change together, here and in connectionGone, so a peer's
        // count matches its entries.
        m_connections.insert(connection, peer);
        if (!m_provenPeers.contains(peer))
            m_tokenless.append(connection);
    }
}

bool WifiTransferServer::makeRoom(const QString &peer)
{
    // A peer that has shown the token is bound only by the total limit; an unknown one is also
    // held to the smaller limit for connections without a token.
    const bool proven = m_provenPeers.contains(peer);
    const auto full = [&] {
        return m_connections.size() >= kMaxTransferConnections
            || (!proven && m_tokenless.size() >= kMaxTokenlessConnections);
    };
    while (full()) {
        if (m_tokenless.isEmpty())
            return false;
        // The oldest has had the longest to show the token.
        auto *oldest = static_cast<TransferConnection *>(m_tokenless.first());
        serverLog().debug(QStringLiteral("dropped a connection without token from ") + m_connections.value(oldest)
                          + QStringLiteral(": the pool is full"));
        // drop() calls connectionGone directly, which shortens both lists, so each turn of the
        // loop makes progress. When only proven connections are left, the newcomer is refused
        // above.
        oldest->drop();
    }
    return true;
}

void WifiTransferServer::tokenShown(QObject *connection)
{
    // The connection moves out of the droppable list and its peer counts as proven, so further
    // connections from that peer are not listed as tokenless.
    if (m_tokenless.removeOne(connection))
        m_provenPeers.insert(m_connections.value(connection));
}

void WifiTransferServer::connectionGone(QObject *connection)
{
    // drop(), closed() and the destructor all report here; the first call removes the entry and
    // later ones find nothing, so the peer's count falls once.
    const auto it = m_connections.find(connection);
    if (it == m_connections.end())
        return;
    const QString peer = *it;
    m_connections.erase(it);
    m_tokenless.removeOne(connection);
    const auto count = m_perPeer.find(peer);
    if (count != m_perPeer.end() && --*count <= 0)
        m_perPeer.erase(count);
}

bool WifiTransferServer::takeUploadSlot(QObject *owner, std::function<void()> resume)
{
    if (m_uploads < kMaxConcurrentUploads) {
        ++m_uploads;
        return true;
    }
    // False means queued: resume is called later, with the slot already counted for the owner. The
    // guarded pointer lets the queue outlive a client that leaves.
    m_waitingUploads.append({QPointer<QObject>(owner), std::move(resume)});
    return false;
}

void WifiTransferServer::releaseUploadSlot()
{
    --m_uploads;
    // Waiting uploads are served in order of arrival, and owners already deleted are skipped. One
    // freed slot starts at most one upload, hence the break.
    while (!m_waitingUploads.isEmpty() && m_uploads < kMaxConcurrentUploads) {
        auto [owner, resume] = m_waitingUploads.takeFirst();
        if (!owner)
            continue;
        // Counted before resume runs, so the new owner's slot is already included if anything it
        // calls asks for the count.
        ++m_uploads;
        resume();
        break;
    }
}
