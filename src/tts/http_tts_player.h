#pragma once

#include "data/database/rows.h"
#include "tts/tts_engine.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class AudioFilePlayer;
class QNetworkAccessManager;
class QNetworkReply;

// The engine of the user's HTTP voices: each paragraph is synthesised by the voice's service
// (or taken from the cache folder's books/<id>/tts), then played as an audio file; the next
// paragraph is synthesised meanwhile. Requests are cut off after the transfer timeout, replies
// above 20 MB or not audio fail. Headers and bodies are never logged.
class HttpTtsPlayer : public QObject, public TtsEngine {
    Q_OBJECT
public:
    static constexpr qint64 kMaxReplyBytes = 20ll * 1024 * 1024;

    HttpTtsPlayer();
    ~HttpTtsPlayer() override;

    bool start(QString &error) override;
    void setVoice(const TTSVoice &voice) override;
    void setRate(double rate) override { m_rate = rate; }
    void setBook(const QString &bookId) override { m_bookId = bookId; }
    void speak(const QString &text, const QString &next) override;
    void pause() override;
    void resume() override;
    void stop() override;
    void cancelPendingSynthesis() override;

    int pendingRequests() const { return int(m_pending.size()); }
    void setTransferTimeoutMs(int ms) { m_timeoutMs = ms; }
    AudioFilePlayer *audioPlayer() const { return m_audio; }
    // Told the host of a voice on its first use in this process (the voice may have come by sync).
    std::function<void(const QString &host)> onFirstUse;

private:
    using Done = std::function<void(const QString &path, const QString &error)>;
    // The cached file of the text, or a request for it; `done` gets the file or an error.
    void synthesize(const QString &text, Done done);
    QString cachePath(const QString &text) const;

    QNetworkAccessManager *m_network = nullptr;
    AudioFilePlayer *m_audio = nullptr;
    TTSVoice m_voice;
    QString m_bookId;
    double m_rate = 1.0;
    int m_timeoutMs = 30000;
    quint64 m_generation = 0;
    QList<QPointer<QNetworkReply>> m_pending;
    QStringList m_usedVoices;
};
