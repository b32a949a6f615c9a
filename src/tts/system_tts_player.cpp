#include "tts/system_tts_player.h"

#include "data/database/rows.h"
#include "tts/listen_controller.h"

#include <QCoreApplication>
#include <QFuture>
#include <QMutex>
#include <QSet>
#include <QPromise>
#include <QTextToSpeech>
#include <QThread>

#include <memory>

namespace {

// The platform engine made and listed away from the UI thread, then handed to it.
struct PreparedSpeech {
    QTextToSpeech *speech = nullptr; // on the UI thread, without a parent, until a player takes it
    QList<SystemTtsPlayer::Voice> voices;
    QString error;
    bool taken = false;
};

QTextToSpeech *makeSpeech()
{
    const QStringList engines = QTextToSpeech::availableEngines();
    for (const char *name : { "speechd", "flite" })
        if (engines.contains(QLatin1String(name)))
            return new QTextToSpeech(QLatin1String(name));
    return new QTextToSpeech;
}

// Empty when the engine can speak, else why not. speech-dispatcher reports an error when no
// voice has the system locale (espeak-ng's Mandarin is "cmn", which QLocale does not know, so a
// zh_CN desktop gets it) and still speaks with any voice set later: only an engine without
// voices has failed.
QString speechFault(QTextToSpeech &speech)
{
    if (speech.state() != QTextToSpeech::Error || !speech.availableLocales().isEmpty())
        return QString();
    const QString error = speech.errorString();
    return error.isEmpty() ? QStringLiteral("no speech engine") : error;
}

// Voices are listed per locale.
QList<SystemTtsPlayer::Voice> listVoices(QTextToSpeech &speech)
{
    QList<SystemTtsPlayer::Voice> voices;
    const QLocale initial = speech.locale();
    for (const QLocale &locale : speech.availableLocales()) {
        speech.setLocale(locale);
        for (const QVoice &voice : speech.availableVoices())
            voices.append(SystemTtsPlayer::Voice { locale, voice });
    }
    speech.setLocale(initial);
    return voices;
}

QList<QVariantMap> mapsOf(const QList<SystemTtsPlayer::Voice> &voices)
{
    QList<QVariantMap> maps;
    QSet<QString> names;
    for (const SystemTtsPlayer::Voice &v : voices) {
        if (names.contains(v.voice.name()))
            continue;
        names.insert(v.voice.name());
        maps.append(QVariantMap { { QStringLiteral("name"), v.voice.name() },
                                  { QStringLiteral("locale"), v.locale.name().replace(u'_', u'-') },
                                  { QStringLiteral("gender"), int(v.voice.gender()) } });
    }
    return maps;
}

QMutex g_preparationMutex;
std::shared_ptr<PreparedSpeech> g_prepared; // guarded by the mutex
QFuture<void> g_preparation;
QThread *g_preparer = nullptr;

} // namespace

void SystemTtsPlayer::prepareInBackground()
{
    QMutexLocker lock(&g_preparationMutex);
    if (g_preparer || !QCoreApplication::instance())
        return;
    auto promise = std::make_shared<QPromise<void>>();
    g_preparation = promise->future();
    promise->start();
    QThread *ui = QCoreApplication::instance()->thread();
    g_preparer = QThread::create([promise, ui] {
        auto prepared = std::make_shared<PreparedSpeech>();
        QTextToSpeech *speech = makeSpeech();
        prepared->error = speechFault(*speech);
        if (prepared->error.isEmpty())
            prepared->voices = listVoices(*speech);
        speech->moveToThread(ui);
        prepared->speech = speech;
        {
            QMutexLocker lock(&g_preparationMutex);
            g_prepared = prepared;
        }
        promise->finish();
    });
    g_preparer->setObjectName(QStringLiteral("speech engine"));
    QObject::connect(g_preparer, &QThread::finished, g_preparer, &QObject::deleteLater);
    // The thread ends before the program does: it hands its engine to the UI thread, which must
    // still be there (the application object's end runs the post routines, also without exec).
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { g_preparation.waitForFinished(); });
    qAddPostRoutine([] { g_preparation.waitForFinished(); });
    g_preparer->start();
}

QList<QVariantMap> SystemTtsPlayer::listVoiceMaps()
{
    prepareInBackground();
    QFuture<void> done;
    {
        QMutexLocker lock(&g_preparationMutex);
        done = g_preparation;
    }
    done.waitForFinished();
    QMutexLocker lock(&g_preparationMutex);
    return g_prepared ? mapsOf(g_prepared->voices) : QList<QVariantMap>();
}

std::function<QList<QVariantMap>()> SystemTtsPlayer::voiceLister() const
{
    prepareInBackground();
    return &SystemTtsPlayer::listVoiceMaps;
}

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

QFuture<void> SystemTtsPlayer::whenStartable()
{
    if (m_speech)
        return QtFuture::makeReadyFuture();
    prepareInBackground();
    QMutexLocker lock(&g_preparationMutex);
    return g_preparation;
}

bool SystemTtsPlayer::start(QString &error)
{
    if (m_speech) {
        error = m_error;
        return m_ok;
    }
    // The first player takes the process's prepared engine; another one makes its own here.
    std::shared_ptr<PreparedSpeech> prepared;
    prepareInBackground();
    g_preparation.waitForFinished();
    {
        QMutexLocker lock(&g_preparationMutex);
        if (g_prepared && !g_prepared->taken) {
            g_prepared->taken = true;
            prepared = g_prepared;
        }
    }
    if (prepared) {
        m_speech = prepared->speech;
        m_speech->setParent(this);
        m_error = prepared->error;
        m_voices = prepared->voices;
    } else {
        m_speech = makeSpeech();
        m_speech->setParent(this);
        m_error = speechFault(*m_speech);
        if (m_error.isEmpty())
            m_voices = listVoices(*m_speech);
    }
    if (!m_error.isEmpty()) {
        error = m_error;
        return false;
    }
    connectSpeech();
    m_ok = true;
    return true;
}

void SystemTtsPlayer::connectSpeech()
{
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
}

QList<QVariantMap> SystemTtsPlayer::voiceMaps() const { return mapsOf(m_voices); }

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
