/*
 * Speaks paragraphs by fetching audio from a voice's HTTP service and handing the saved file to
 * the audio player. A paragraph goes from speak to synthesize, which answers from the cache or
 * sends a request, and then to playback; after that the next paragraph is fetched and preloaded.
 * start has to run before speak, since it creates the network manager and the audio player. A
 * generation counter shared by speak, stop and cancelPendingSynthesis makes late results harmless
 * to newer playback.
 */
#include "tts/http_tts_player.h"

#include "app/core/app_error.h"
#include "app/core/app_folders.h"
#include "app/core/logger.h"
#include "layout/source/stored_files.h"
#include "tts/audio_file_player.h"
#include "tts/http_voice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>

namespace {

Logger &log() { return classLogger<HttpTtsPlayer>(); }

} // namespace

HttpTtsPlayer::HttpTtsPlayer() = default;

HttpTtsPlayer::~HttpTtsPlayer() { cancelPendingSynthesis(); }

bool HttpTtsPlayer::start(QString &)
{
    if (m_network)
        return true;
    m_network = new QNetworkAccessManager(this);
    m_audio = new AudioFilePlayer(this);
    m_audio->start();
    m_audio->finished = [this] {
        if (finished)
            finished();
    };
    // The prefix tells playback errors from synthesis errors, which reach the same callback.
    m_audio->failed = [this](const QString &error) {
        if (failed)
            failed(QStringLiteral("audio: ") + error);
    };
    return true;
}

void HttpTtsPlayer::setVoice(const TTSVoice &voice) { m_voice = voice; }

// An empty result means no book is set, so there is no cache to look in.
QString HttpTtsPlayer::cachePath(const QString &text) const
{
    if (m_bookId.isEmpty())
        return QString();
    const BookCacheFolder book(m_bookId);
    const CacheFolder folder(book.relativePath() + QStringLiteral("/tts"));
    return folder.filePath(httpVoiceCacheName(m_voice, text, m_rate));
}

// Calls done before returning on a cache hit or a bad voice, otherwise later from the reply's
// finished signal. Callers must cope with both.
void HttpTtsPlayer::synthesize(const QString &text, Done done)
{
    QString path;
    try {
        path = cachePath(text);
    } catch (const std::exception &e) {
        done(QString(), QString::fromUtf8(e.what()));
        return;
    }
    // A missing file has size 0 as well, so absent and empty files both lead to a new request.
    if (!path.isEmpty() && QFileInfo(path).size() > 0) {
        done(path, QString());
        return;
    }
    HttpVoiceRequest request;
    try {
        request = buildHttpVoiceRequest(m_voice, text, m_rate);
    } catch (const std::exception &e) {
        done(QString(), QString::fromUtf8(e.what()));
        return;
    }
    const QString host = request.request.url().host();
    // Reached only when a request is about to be sent; a paragraph served from the cache does not
    // count as a use.
    if (!m_usedVoices.contains(m_voice.id)) {
        m_usedVoices.append(m_voice.id);
        log().info(QStringLiteral("voice %1 speaks through %2").arg(m_voice.name, host));
        if (onFirstUse)
            onFirstUse(host);
    }
    request.request.setTransferTimeout(m_timeoutMs);
    QNetworkReply *reply = m_network->sendCustomRequest(request.request, request.method, request.body);
    m_pending.append(reply);
    // The request's redirect policy makes each redirect wait for redirectAllowed. Each target is
    // compared with the address first asked for, not with the previous hop.
    connect(reply, &QNetworkReply::redirected, reply,
            [reply, from = request.request.url(), secrets = request.carriesSecrets](const QUrl &to) {
                if (httpVoiceRedirectAllowed(from, to, secrets)) {
                    Q_EMIT reply->redirectAllowed();
                    return;
                }
                log().warning(QStringLiteral("redirect of %1 to %2 refused").arg(from.host(), to.host()));
                reply->abort();
            });
    // Shared by the two handlers below, which outlive this call.
    auto data = std::make_shared<QByteArray>();
    // The limit is checked as data arrives, so an endless reply is cut off early instead of
    // filling memory. The abort leads to the finished handler.
    connect(reply, &QNetworkReply::readyRead, reply, [reply, data] {
        *data += reply->readAll();
        if (data->size() > kMaxReplyBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, data, path, host, done] {
        reply->deleteLater();
        m_pending.removeAll(reply);
        // An aborted reply is already closed and cannot be read.
        if (reply->isOpen())
            *data += reply->readAll();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Tested before the network error, because the abort above also sets one and would hide
        // the real cause.
        if (data->size() > kMaxReplyBytes) {
            done(QString(), QStringLiteral("reply of %1 over %2 bytes").arg(host).arg(kMaxReplyBytes));
            return;
        }
        if (reply->error() != QNetworkReply::NoError) {
            // The status is 0 when no HTTP answer came, as with a refused connection.
            done(QString(), QStringLiteral("%1: %2 (%3)").arg(host, reply->errorString()).arg(status));
            return;
        }
        if (!looksLikeAudio(reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), data->left(16))) {
            done(QString(), QStringLiteral("%1 answered no audio").arg(host));
            return;
        }
        QString target = path;
        if (target.isEmpty())
            target = QDir::temp().filePath(QStringLiteral("folimo-tts-") + httpVoiceCacheName(m_voice, QString(), m_rate));
        QDir().mkpath(QFileInfo(target).absolutePath());
        // QSaveFile puts the file in place only on commit. A half-written one would otherwise pass
        // the size check above and be played as complete.
        QSaveFile file(target);
        if (!file.open(QIODevice::WriteOnly) || file.write(*data) != data->size() || !file.commit()) {
            done(QString(), QStringLiteral("cannot write the audio file"));
            return;
        }
        done(target, QString());
    });
}

void HttpTtsPlayer::speak(const QString &text, const QString &next)
{
    // If this call gets 5 and stop then makes it 6, the result for 5 is dropped when it arrives.
    const quint64 gen = ++m_generation;
    synthesize(text, [this, gen, next](const QString &path, const QString &error) {
        if (gen != m_generation)
            return;
        if (!error.isEmpty()) {
            log().error(QStringLiteral("synthesis failed"), error);
            if (failed)
                failed(error);
            return;
        }
        m_audio->play(path);
        // Requested only once the current paragraph has its file, so the preload does not compete
        // with it.
        if (!next.isEmpty())
            synthesize(next, [this, gen](const QString &nextPath, const QString &) {
                // An error here is dropped, since speak will ask for the text again when its turn
                // comes.
                if (gen == m_generation && !nextPath.isEmpty())
                    m_audio->prepare(nextPath);
            });
    });
}

void HttpTtsPlayer::pause()
{
    if (m_audio)
        m_audio->pause();
}

void HttpTtsPlayer::resume()
{
    if (m_audio)
        m_audio->resume();
}

// Leaves running requests alone; their audio can still reach the cache but is not played.
void HttpTtsPlayer::stop()
{
    ++m_generation;
    if (m_audio)
        m_audio->stop();
}

// Drops the requests themselves, while audio already playing goes on.
void HttpTtsPlayer::cancelPendingSynthesis()
{
    ++m_generation;
    // The list is taken out first because abort runs the finished handler, which removes its reply
    // from m_pending and would change the list under the loop.
    const QList<QPointer<QNetworkReply>> pending = std::exchange(m_pending, {});
    for (const QPointer<QNetworkReply> &reply : pending)
        if (reply)
            reply->abort();
}
