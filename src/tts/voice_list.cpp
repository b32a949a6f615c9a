#include "tts/voice_list.h"

#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "data/database/dao/other_daos.h"
#include "i18n/locale_settings.h"

#include <QThread>

#include <algorithm>
#include <memory>

namespace {

Logger &log() { return Logger::get(QStringLiteral("VoiceList")); }

QList<TTSVoice> readUserVoices()
{
    TtsVoiceDao *dao = ServiceLocator::instance().tryGet<TtsVoiceDao>();
    if (!dao)
        return {};
    try {
        return firstValue(dao->watchAllVoices());
    } catch (const std::exception &e) {
        log().error(QStringLiteral("failed load tts voices"), e);
        return {};
    }
}

} // namespace

TTSVoice mapSystemVoice(const QVariantMap &map)
{
    TTSVoice voice;
    voice.id = map.value(QStringLiteral("name")).toString();
    voice.name = voice.id;
    voice.voice = voice.id;
    const QString locale = map.value(QStringLiteral("locale")).toString();
    // "C": a language the toolkit cannot name (espeak-ng's "cmn", "hak", ...), left unknown.
    if (!locale.isEmpty() && locale != QLatin1String("C"))
        voice.locale = locale;
    // Qt: 0 male, 1 female, 2 unknown.
    const int gender = map.value(QStringLiteral("gender"), 2).toInt();
    if (gender == 0 || gender == 1)
        voice.sex = gender == 0 ? 1 : 2;
    voice.group = QString::fromLatin1(kSystemVoiceGroup);
    voice.isLocal = true;
    return voice;
}

bool isHttpVoice(const TTSVoice &voice) { return voice.url && !voice.url->isEmpty(); }

namespace {
// The engine's maps as rows, the interface language's first.
QList<TTSVoice> systemVoicesOf(const QList<QVariantMap> &maps)
{
    QList<TTSVoice> voices;
    voices.reserve(maps.size());
    for (const QVariantMap &map : maps)
        voices.append(mapSystemVoice(map));
    // Voices of the interface language first, so the default voice (the first) can read a
    // book in that language; espeak-ng lists its voices alphabetically by language. In
    // Chinese, other Chinese languages (espeak-ng's Cantonese reads Han text) come next.
    const bool chinese = currentTranslations()->isChinese();
    auto rank = [chinese](const TTSVoice &v) {
        const QString language = v.locale.value_or(QString()).section(u'-', 0, 0).toLower();
        if (!chinese)
            return language == QLatin1String("en") ? 0 : 2;
        if (language == QLatin1String("zh") || language == QLatin1String("cmn"))
            return 0;
        static const QStringList others{ "yue", "hak", "nan", "wuu" };
        return others.contains(language) ? 1 : 2;
    };
    std::stable_sort(voices.begin(), voices.end(),
                     [&rank](const TTSVoice &a, const TTSVoice &b) { return rank(a) < rank(b); });
    return voices;
}
} // namespace

QList<TTSVoice> loadSystemVoices(const std::function<QList<QVariantMap>()> &source)
{
    QList<TTSVoice> voices;
    if (!source)
        return voices;
    try {
        voices = systemVoicesOf(source());
    } catch (const std::exception &e) {
        log().error(QStringLiteral("failed load local tts: ") + QString::fromUtf8(e.what()));
        return {};
    }
    return voices;
}

VoiceList &VoiceList::instance()
{
    static VoiceList *list = new VoiceList;
    return *list;
}

const TTSVoice *VoiceList::find(const QString &id) const
{
    const auto it = m_index.constFind(id);
    return it == m_index.constEnd() ? nullptr : &m_voices[*it];
}

void VoiceList::setSystemVoiceSource(std::function<QList<QVariantMap>()> source) { m_systemSource = std::move(source); }

void VoiceList::load(bool force, bool withSystem)
{
    if (m_loaded && !force && (m_systemLoaded || !withSystem))
        return;
    if (withSystem && !m_systemLoaded) {
        m_system = loadSystemVoices(m_systemSource);
        m_systemLoaded = true;
    }
    if (force || !m_loaded)
        m_user = readUserVoices();
    m_loaded = true;
    rebuild();
}

void VoiceList::loadSystemInBackground(std::function<QList<QVariantMap>()> lister)
{
    if (!m_loaded) {
        m_user = readUserVoices();
        m_loaded = true;
        rebuild();
    }
    if (m_systemLoaded || m_systemLoading || !lister)
        return;
    m_systemLoading = true;
    const int generation = m_generation;
    // Not the worker pool: the platform engine may keep the thread for seconds.
    auto maps = std::make_shared<QList<QVariantMap>>();
    QThread *thread = QThread::create([lister = std::move(lister), maps] {
        try {
            *maps = lister();
        } catch (const std::exception &e) {
            log().error(QStringLiteral("failed load local tts: ") + QString::fromUtf8(e.what()));
        }
    });
    thread->setObjectName(QStringLiteral("voice list"));
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &QThread::finished, this, [this, maps, generation] {
        if (generation != m_generation)
            return;
        m_systemLoading = false;
        // A synchronous load may have read them meanwhile.
        if (m_systemLoaded)
            return;
        m_system = systemVoicesOf(*maps);
        m_systemLoaded = true;
        rebuild();
    });
    thread->start();
}

void VoiceList::setUserVoices(const QList<TTSVoice> &voices)
{
    m_user = voices;
    m_loaded = true;
    rebuild();
}

void VoiceList::watch(const Stream<QList<TTSVoice>> &stream)
{
    m_watch = stream.listen([this](const QList<TTSVoice> &voices) { setUserVoices(voices); },
                            [](std::exception_ptr e) { log().error(QStringLiteral("failed watch tts voices"), e); });
}

void VoiceList::rebuild()
{
    m_voices = m_system;
    for (TTSVoice voice : m_user) {
        if (!voice.group || voice.group->isEmpty())
            voice.group = QString::fromLatin1(kUncategorizedVoiceGroup);
        m_voices.append(voice);
    }
    m_index.clear();
    m_index.reserve(m_voices.size());
    for (qsizetype i = 0; i < m_voices.size(); ++i)
        if (!m_index.contains(m_voices[i].id))
            m_index.insert(m_voices[i].id, i); // the first of an id wins
    emit changed();
}

void VoiceList::resetForTest()
{
    m_watch = Subscription();
    m_systemSource = nullptr;
    m_systemLoaded = m_loaded = m_systemLoading = false;
    ++m_generation;
    m_system.clear();
    m_user.clear();
    m_voices.clear();
    m_index.clear();
}

void loadTtsVoices(bool force, bool withSystem) { VoiceList::instance().load(force, withSystem); }

void initVoiceList()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    TtsVoiceDao *dao = ServiceLocator::instance().tryGet<TtsVoiceDao>();
    if (!dao)
        return;
    // The platform engine is asked only when read-aloud starts, not on every launch.
    VoiceList::instance().watch(dao->watchAllVoices());
}
