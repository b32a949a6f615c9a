#include "tts/system_tts_player.h"

#include "data/database/rows.h"
#include "tts/listen_controller.h"

#include <QTextToSpeech>

SystemTtsPlayer::SystemTtsPlayer()
{
    m_startWatch.setSingleShot(true);
    m_startWatch.setInterval(10000);
    connect(&m_startWatch, &QTimer::timeout, this, [this] {
        if (!m_speaking || m_sawSpeaking)
            return;
        m_speaking = false;
        if (m_speech)
            m_speech->stop();
        if (failed)
            failed(QStringLiteral("the speech engine did not start speaking"));
    });
}

SystemTtsPlayer::~SystemTtsPlayer()
{
    if (m_speech)
        m_speech->stop();
}

bool SystemTtsPlayer::start(QString &error)
{
    if (m_speech) {
        error = m_error;
        return m_ok;
    }
    const QStringList engines = QTextToSpeech::availableEngines();
    QString engine;
    for (const char *name : { "speechd", "flite" }) {
        if (engines.contains(QLatin1String(name))) {
            engine = QLatin1String(name);
            break;
        }
    }
    m_speech = engine.isEmpty() ? new QTextToSpeech(this) : new QTextToSpeech(engine, this);
    // speech-dispatcher reports an error when no voice has the system locale (espeak-ng's
    // Mandarin is "cmn", which QLocale does not know, so a zh_CN desktop gets it) and still
    // speaks with any voice set later: only an engine without voices has failed.
    if (m_speech->state() == QTextToSpeech::Error && m_speech->availableLocales().isEmpty()) {
        m_error = m_speech->errorString();
        if (m_error.isEmpty())
            m_error = QStringLiteral("no speech engine");
        error = m_error;
        return false;
    }
    // Voices are listed per locale.
    const QLocale initial = m_speech->locale();
    for (const QLocale &locale : m_speech->availableLocales()) {
        m_speech->setLocale(locale);
        for (const QVoice &voice : m_speech->availableVoices())
            m_voices.append(Voice{ locale, voice });
    }
    m_speech->setLocale(initial);
    connect(m_speech, &QTextToSpeech::stateChanged, this, [this](QTextToSpeech::State state) {
        if (state == QTextToSpeech::Speaking) {
            m_sawSpeaking = true;
            m_startWatch.stop();
        } else if (state == QTextToSpeech::Ready && m_speaking && m_sawSpeaking) {
            m_speaking = false;
            if (finished)
                finished();
        } else if (state == QTextToSpeech::Error && m_speaking) {
            m_speaking = false;
            if (failed)
                failed(m_speech->errorString());
        }
    });
    m_ok = true;
    return true;
}

QList<QVariantMap> SystemTtsPlayer::voiceMaps() const
{
    QList<QVariantMap> maps;
    QStringList names;
    for (const Voice &v : m_voices) {
        if (names.contains(v.voice.name()))
            continue;
        names.append(v.voice.name());
        maps.append(QVariantMap{ { QStringLiteral("name"), v.voice.name() },
                                 { QStringLiteral("locale"), v.locale.name().replace(u'_', u'-') },
                                 { QStringLiteral("gender"), int(v.voice.gender()) } });
    }
    return maps;
}

void SystemTtsPlayer::setVoice(const TTSVoice &voice)
{
    if (!m_speech)
        return;
    const QString name = voice.voice.value_or(voice.name);
    for (const Voice &v : m_voices) {
        if (v.voice.name() == name) {
            m_speech->setLocale(v.locale);
            m_speech->setVoice(v.voice);
            return;
        }
    }
}

void SystemTtsPlayer::setRate(double rate)
{
    if (m_speech)
        m_speech->setRate(qtSpeechRate(rate));
}

void SystemTtsPlayer::speak(const QString &text, const QString &)
{
    if (!m_speech)
        return;
    m_text = text;
    m_paused = false;
    m_speaking = true;
    m_sawSpeaking = false;
    m_startWatch.start();
    m_speech->say(text);
}

// speech-dispatcher's pause (espeak-ng module) never reports the pause and leaves the daemon
// silent for every client, so a pause cancels the paragraph and resume reads it again.
void SystemTtsPlayer::pause()
{
    m_startWatch.stop();
    if (!m_speaking)
        return;
    m_speaking = false;
    m_paused = true;
    if (m_speech)
        m_speech->stop();
}

void SystemTtsPlayer::resume()
{
    if (!m_paused)
        return;
    speak(m_text, QString());
}

void SystemTtsPlayer::stop()
{
    m_paused = false;
    m_speaking = false;
    m_startWatch.stop();
    if (m_speech)
        m_speech->stop();
}
