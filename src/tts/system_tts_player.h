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
    QList<QVariantMap> voiceMaps() const override;
    void setVoice(const TTSVoice &voice) override;
    void setRate(double rate) override;
    void speak(const QString &text, const QString &next) override;
    void pause() override;
    void resume() override;
    void stop() override;
    // The engine began speaking the last text.
    bool speakingStarted() const { return m_sawSpeaking; }

private:
    struct Voice {
        QLocale locale;
        QVoice voice;
    };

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
