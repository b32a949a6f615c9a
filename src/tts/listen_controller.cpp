#include "tts/listen_controller.h"

#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "book/store/book_store.h"
#include "data/database/rows.h"
#include "i18n/locale_settings.h"
#include "layout/rewrite/content_rewrite.h"
#include "layout/source/chapter_content_cache.h"
#include "settings/setting_entry.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/page/reader/purify_rules_state.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace {

Logger &log() { return classLogger<ListenController>(); }

SettingEntry<QString> &ttsConfigSetting()
{
    static SettingEntry<QString> &entry = defineSetting<QString>(QStringLiteral("tts.config"), QString());
    return entry;
}

QString keyText(const char *key) { return currentTranslations()->keyText(key); }

} // namespace

std::vector<ListenParagraph> listenParagraphsOf(const ChapterContent &content)
{
    std::vector<ListenParagraph> paragraphs;
    QString text;
    int current = 0;
    bool open = false;
    auto close = [&] {
        if (open && !text.trimmed().isEmpty())
            paragraphs.push_back(ListenParagraph{ current, text.trimmed() });
        text.clear();
        open = false;
    };
    for (const ElementPtr &element : content.elements()) {
        if (!element->isText())
            continue;
        if (open && element->paragraphIndex != current)
            close();
        current = element->paragraphIndex;
        open = true;
        text += element->text();
    }
    close();
    return paragraphs;
}

int mapListenParagraph(const std::vector<ListenParagraph> &paragraphs, int paragraph)
{
    if (paragraphs.empty())
        return 0;
    const auto it = std::lower_bound(paragraphs.begin(), paragraphs.end(), paragraph,
                                     [](const ListenParagraph &p, int index) { return p.paragraphIndex < index; });
    return int(std::min<std::ptrdiff_t>(it - paragraphs.begin(), std::ptrdiff_t(paragraphs.size()) - 1));
}

double qtSpeechRate(double rate)
{
    if (!(rate > 0))
        return 0;
    return std::clamp(std::log2(std::clamp(rate, 0.5, 3.0)), -1.0, 1.0);
}

TTSConfig readTtsConfig()
{
    TTSConfig config;
    const QString text = readSetting(ttsConfigSetting());
    if (text.isEmpty())
        return config;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (!doc.isObject()) {
        log().warning(QStringLiteral("tts.config is not a JSON object, using the defaults"), error.errorString());
        return config;
    }
    const QJsonObject json = doc.object();
    if (json.value(QStringLiteral("voice")).isString())
        config.voice = json.value(QStringLiteral("voice")).toString();
    if (json.value(QStringLiteral("rate")).isDouble())
        config.rate = json.value(QStringLiteral("rate")).toDouble();
    return config;
}

void writeTtsConfig(const TTSConfig &config)
{
    QJsonObject json;
    if (config.voice)
        json.insert(QStringLiteral("voice"), *config.voice);
    if (config.rate)
        json.insert(QStringLiteral("rate"), *config.rate);
    writeSetting(ttsConfigSetting(), QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)));
}

ListenController &ListenController::instance()
{
    static ListenController *controller = new ListenController;
    return *controller;
}

ListenController::ListenController(std::function<std::unique_ptr<TtsEngine>()> engineFactory)
    : m_engineFactory(std::move(engineFactory))
{
}

ListenController::~ListenController()
{
    if (m_engine) {
        m_engine->finished = nullptr;
        m_engine->failed = nullptr;
        m_engine->stop();
    }
}

int ListenController::currentParagraphIndex() const
{
    if (m_position < 0 || std::size_t(m_position) >= m_paragraphs.size())
        return -2;
    return m_paragraphs[std::size_t(m_position)].paragraphIndex;
}

int ListenController::addParagraphListener(ParagraphListener listener)
{
    const int id = m_nextId++;
    m_paragraphListeners.emplace(id, std::move(listener));
    return id;
}

void ListenController::removeParagraphListener(int id) { m_paragraphListeners.erase(id); }

int ListenController::addStateListener(StateListener listener)
{
    const int id = m_nextId++;
    m_stateListeners.emplace(id, std::move(listener));
    return id;
}

void ListenController::removeStateListener(int id) { m_stateListeners.erase(id); }

void ListenController::initTtsEngines()
{
    if (m_started)
        return;
    QElapsedTimer watch;
    watch.start();
    if (m_engineFactory)
        m_engine = m_engineFactory();
    if (m_engine) {
        QString error;
        m_engineReady = m_engine->start(error);
        if (!m_engineReady)
            log().debug(QStringLiteral("failed init tts player: ") + error);
        QPointer<ListenController> self(this);
        // Reports arrive queued: an engine may report from inside speak().
        m_engine->finished = [self] {
            if (self)
                QMetaObject::invokeMethod(self, [self, gen = self->m_generation] {
                    if (self && gen == self->m_generation)
                        self->onEngineFinished();
                }, Qt::QueuedConnection);
        };
        m_engine->failed = [self](const QString &error) {
            if (self)
                QMetaObject::invokeMethod(self, [self, error, gen = self->m_generation] {
                    if (self && gen == self->m_generation)
                        self->onEngineFailed(error);
                }, Qt::QueuedConnection);
        };
        if (m_engineReady)
            m_voices = m_engine->voiceNames();
    }
    const TTSConfig config = readTtsConfig();
    if (m_voices.isEmpty()) {
        log().debug(QStringLiteral("没有可用语音"));
    } else {
        const QString voice = config.voice && m_voices.contains(*config.voice) ? *config.voice : m_voices.first();
        m_engine->setVoice(voice);
        m_voice = voice;
    }
    m_rate = std::clamp(config.rate.value_or(1.0), 0.5, 3.0);
    if (m_engine)
        m_engine->setRate(qtSpeechRate(m_rate));
    m_started = true;
    log().debug(QStringLiteral("init tts success. %1ms").arg(watch.elapsed()));
}

void ListenController::setBook(const QString &bookId, int sectionCount, SectionLoader loader)
{
    stopPlayback();
    m_bookId = bookId;
    m_sectionCount = std::max(0, sectionCount);
    m_loader = std::move(loader);
    m_sectionIndex = -1;
    m_position = -1;
    m_paragraphs.clear();
}

void ListenController::loadBook(const BookEntry &book)
{
    auto cache = std::make_shared<ChapterContentCache>(
        newChapterContentCache(book, readSectionsFile(SectionsFile{ BookFolder(book.id) })));
    const int count = int(cache->source().sections().size());
    setBook(book.id, count, [cache](int index) {
        const PurifyRulesState *rules = ServiceLocator::instance().tryGet<PurifyRulesState>();
        return cache->loadChapterContent(index, makeContentRewrite(rules ? rules->rules() : QList<PurifyRule>(),
                                                                   currentReaderConfig().openccType));
    });
}

void ListenController::togglePlayback()
{
    if (m_status == TTSStatus::stopping || m_status == TTSStatus::pausing)
        return;
    if (!m_engine || m_voices.isEmpty()) {
        fail(keyText("listen_no_voice"));
        return;
    }
    switch (m_status) {
    case TTSStatus::playing:
        setStatus(TTSStatus::pausing);
        m_engine->pause();
        setStatus(TTSStatus::paused);
        return;
    case TTSStatus::paused:
        m_engine->resume();
        setStatus(TTSStatus::playing);
        return;
    case TTSStatus::completed:
        playChapter(0, 0, false, true);
        return;
    default:
        if (m_paragraphs.empty())
            playChapter(std::max(0, m_sectionIndex), 0, false, true);
        else
            speakCurrent();
    }
}

void ListenController::playChapter(int sectionIndex, int paragraphIndex, bool mapParagraph, bool play)
{
    stopPlayback();
    ++m_generation;
    if (!m_loader || sectionIndex < 0 || sectionIndex >= m_sectionCount) {
        if (m_loader && sectionIndex >= m_sectionCount) {
            m_position = -1;
            m_paragraphs.clear();
            setStatus(TTSStatus::completed);
        }
        return;
    }
    QPointer<ListenController> self(this);
    const quint64 gen = m_generation;
    m_loader(sectionIndex)
        .then(this, [self, gen, sectionIndex, paragraphIndex, mapParagraph, play](const ChapterContent &content) {
            if (!self || gen != self->m_generation)
                return;
            std::vector<ListenParagraph> paragraphs = listenParagraphsOf(content);
            if (paragraphs.empty()) {
                self->playChapter(sectionIndex + 1, 0, false, play);
                return;
            }
            const int position = mapParagraph
                ? mapListenParagraph(paragraphs, paragraphIndex)
                : std::clamp(paragraphIndex, 0, int(paragraphs.size()) - 1);
            log().debug(QStringLiteral("开始播放章节. chapterIndex: %1, paraIndex: %2").arg(sectionIndex).arg(position));
            self->m_sectionIndex = sectionIndex;
            self->m_paragraphs = std::move(paragraphs);
            self->m_position = position;
            if (self->m_status == TTSStatus::shutdown || self->m_status == TTSStatus::completed)
                self->setStatus(TTSStatus::stopped);
            self->notifyParagraph();
            if (play)
                self->speakCurrent();
        })
        .onFailed(this, [self, gen, sectionIndex](const std::exception &e) {
            if (!self || gen != self->m_generation)
                return;
            log().error(QStringLiteral("failed load chapter %1 for read-aloud").arg(sectionIndex), e);
            self->fail(keyText("listen_tts_error"));
        });
}

void ListenController::stopPlayback()
{
    if (m_status != TTSStatus::playing && m_status != TTSStatus::paused)
        return;
    ++m_generation;
    setStatus(TTSStatus::stopping);
    if (m_engine)
        m_engine->stop();
    setStatus(TTSStatus::stopped);
}

void ListenController::setSpeechRate(double rate)
{
    m_rate = std::clamp(rate, 0.5, 3.0);
    if (m_engine)
        m_engine->setRate(qtSpeechRate(m_rate));
    saveConfig();
    if (m_status == TTSStatus::playing) {
        stopPlayback();
        speakCurrent();
    }
}

void ListenController::switchVoice(const QString &voice, bool resume)
{
    stopPlayback();
    m_voice = voice;
    if (m_engine)
        m_engine->setVoice(voice);
    saveConfig();
    if (resume)
        speakCurrent();
}

void ListenController::speakCurrent()
{
    if (!m_engine || m_voices.isEmpty()) {
        fail(keyText("listen_no_voice"));
        return;
    }
    // A failed engine counts as started but must never sit silent in "playing".
    if (!m_engineReady) {
        fail(keyText("listen_tts_error"));
        return;
    }
    if (m_position < 0 || std::size_t(m_position) >= m_paragraphs.size())
        return;
    ++m_generation;
    m_errorText.clear();
    setStatus(TTSStatus::playing);
    m_engine->speak(m_paragraphs[std::size_t(m_position)].text);
}

void ListenController::onEngineFinished()
{
    if (m_status != TTSStatus::playing)
        return;
    if (std::size_t(m_position + 1) < m_paragraphs.size()) {
        ++m_position;
        notifyParagraph();
        speakCurrent();
        return;
    }
    if (m_sectionIndex + 1 < m_sectionCount) {
        const int next = m_sectionIndex + 1;
        ++m_generation;
        m_status = TTSStatus::stopped; // the next section's load starts playing again
        playChapter(next, 0, false, true);
        return;
    }
    m_position = -1;
    m_paragraphs.clear();
    setStatus(TTSStatus::completed);
    notifyParagraph();
}

void ListenController::onEngineFailed(const QString &error)
{
    log().error(QStringLiteral("read-aloud failed"), error);
    ++m_generation;
    if (m_engine)
        m_engine->stop();
    m_status = TTSStatus::stopped;
    fail(keyText("listen_tts_error"));
}

void ListenController::fail(const QString &text)
{
    log().info(text);
    m_errorText = text;
    if (m_status == TTSStatus::playing || m_status == TTSStatus::paused)
        m_status = TTSStatus::stopped;
    notifyState();
}

void ListenController::setStatus(TTSStatus status)
{
    if (m_status == status)
        return;
    m_status = status;
    notifyState();
}

void ListenController::notifyParagraph()
{
    // Copies: a listener may remove itself.
    const auto listeners = m_paragraphListeners;
    for (const auto &[id, listener] : listeners)
        listener(m_sectionIndex, currentParagraphIndex());
}

void ListenController::notifyState()
{
    const auto listeners = m_stateListeners;
    for (const auto &[id, listener] : listeners)
        listener();
}

void ListenController::saveConfig()
{
    TTSConfig config;
    if (!m_voice.isEmpty())
        config.voice = m_voice;
    config.rate = m_rate;
    writeTtsConfig(config);
}
