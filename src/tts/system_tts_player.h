#pragma once

#include "tts/tts_engine.h"

#include <QList>
#include <QLocale>
#include <QObject>
#include <QTimer>
#include <QVoice>

class QTextToSpeech;

// The platform speech engine through Qt TextToSpeech (speech-dispatcher first, flite second).
// Qt reports no word progress here, so a paragraph ends when the engine returns to ready. An
// engine that has not begun speaking 10 s after a text was handed over (no audio output behind
// speech-dispatcher, say) reports a failure rather than leaving read-aloud silent.
class SystemTtsPlayer : public QObject, public TtsEngine {
    Q_OBJECT
public:
    SystemTtsPlayer();
    ~SystemTtsPlayer() override;

    bool start(QString &error) override;
    // The process's preparation (prepareInBackground) when this player has not started yet.
    QFuture<void> whenStartable() override;
    QList<QVariantMap> voiceMaps() const override;
    // Lists through the process's preparation (listVoiceMaps).
    std::function<QList<QVariantMap>()> voiceLister() const override;
    // Connecting to the platform engine and listing its voices takes seconds (speech-dispatcher
    // with espeak-ng's thousands of voices), so it is prepared once per process on a thread of
    // its own; the first player's start takes the prepared engine (waiting only for what is left).
    static void prepareInBackground();
    // The prepared engine's voice maps; waits for the preparation. Any thread.
    static QList<QVariantMap> listVoiceMaps();
    void setVoice(const TTSVoice &voice) override;
    void setRate(double rate) override;
    void speak(const QString &text, const QString &next) override;
    void pause() override;
    void resume() override;
    void stop() override;
    // The engine began speaking the last text.
    bool speakingStarted() const { return m_sawSpeaking; }

private:
public:
    struct Voice {
        QLocale locale;
        QVoice voice;
    };

private:
    void connectSpeech();

    QTextToSpeech *m_speech = nullptr;
    bool m_ok = false;
    QString m_error;
    QList<Voice> m_voices;
    bool m_speaking = false;
    bool m_sawSpeaking = false;
    // Paused: the paragraph is read again from its start at resume.
    bool m_paused = false;
    QString m_text;
    QTimer m_startWatch;
};
