/*
 * Reads a book aloud one paragraph at a time through one of two engines, picked by the current
 * voice. playChapter loads a section's paragraphs asynchronously, speakCurrent hands one to the
 * engine, and the engine's queued finish report reaches onEngineFinished, which steps to the next
 * paragraph or section until the book completes. m_generation guards these steps: a load, report
 * or held action keeps the value it started under and is dropped when that has changed. Playback
 * needs initTtsEngines first; while it waits for the platform engine, the latest request is held
 * in m_afterStart.
 */
#include "tts/listen_controller.h"

#include "app/core/background.h"
#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "book/store/book_store.h"
#include "data/database/rows.h"
#include "i18n/locale_settings.h"
#include "layout/rewrite/content_rewrite.h"
#include "layout/source/chapter_content_cache.h"
#include "settings/setting_entry.h"
#include "tts/http_tts_player.h"
#include "tts/system_tts_player.h"
#include "tts/voice_list.h"
#include "view/page/reader/config/reader_text_style.h"
#include "data/database/dao/other_daos.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

Logger &log() { return classLogger<ListenController>(); }

SettingEntry<QString> &ttsConfigSetting()
{
    // The static reference makes defineSetting run once, on first use; later calls return the same
    // entry.
    static SettingEntry<QString> &entry = defineSetting<QString>(QStringLiteral("tts.config"), QString());
    return entry;
}

QString keyText(const char *key) { return currentTranslations()->keyText(key); }

} // namespace

// Joins consecutive text elements with the same paragraph index before trimming, so spaces between
// two runs of one paragraph survive. Other elements are skipped and do not end a paragraph.
std::vector<ListenParagraph> listenParagraphsOf(const ChapterContent &content)
{
    std::vector<ListenParagraph> paragraphs;
    QString text;
    int current = 0;
    bool open = false;
    // Stores the text under `current`, so it has to run before `current` moves to the next
    // paragraph. `open` keeps the initial index 0 from counting as a paragraph when the first text
    // belongs to a later one.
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
    // No index change follows the last paragraph, so it is closed here.
    close();
    return paragraphs;
}

// The stored index is the place in the section, not in the result: the texts "A", "", "B" give
// indices 0 and 2.
std::vector<ListenParagraph> listenParagraphsOf(const SectionText &text)
{
    std::vector<ListenParagraph> paragraphs;
    for (std::size_t p = 0; p < text.paragraphEnds.size(); ++p) {
        const QStringView paragraph = text.paragraph(p).trimmed();
        if (!paragraph.isEmpty())
            paragraphs.push_back(ListenParagraph{ int(p), paragraph.toString() });
    }
    return paragraphs;
}

int mapListenParagraph(const std::vector<ListenParagraph> &paragraphs, int paragraph)
{
    if (paragraphs.empty())
        return 0;
    // Needs paragraph indices in ascending order. With kept indices 0, 2 and 5, index 3 finds
    // position 2 (the paragraph 5), and index 9 finds the end, 3, which is brought back to 2.
    const auto it = std::lower_bound(paragraphs.begin(), paragraphs.end(), paragraph,
                                     [](const ListenParagraph &p, int index) { return p.paragraphIndex < index; });
    return int(std::min<std::ptrdiff_t>(it - paragraphs.begin(), std::ptrdiff_t(paragraphs.size()) - 1));
}

// Rate 1 gives 0, 2 gives 1 and 0.5 gives -1; 3 would give about 1.58 and is cut to 1, so rates
// from 2 up sound alike on this scale.
double qtSpeechRate(double rate)
{
    // Written as a negation so that NaN also ends here, as do zero and negative rates; all get the
    // normal speed 0.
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
    // Each value is taken only when it has the right JSON type, so one bad value does not lose the
    // other: {"voice": 5, "rate": 1.5} still gives the rate.
    const QJsonObject json = doc.object();
    if (json.value(QStringLiteral("voice")).isString())
        config.voice = json.value(QStringLiteral("voice")).toString();
    if (json.value(QStringLiteral("rate")).isDouble())
        config.rate = json.value(QStringLiteral("rate")).toDouble();
    return config;
}

// Replaces the whole stored object. A value that is not set is left out, so readTtsConfig gives it
// back as unset.
void writeTtsConfig(const TTSConfig &config)
{
    QJsonObject json;
    if (config.voice)
        json.insert(QStringLiteral("voice"), *config.voice);
    if (config.rate)
        json.insert(QStringLiteral("rate"), *config.rate);
    writeSetting(ttsConfigSetting(), QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)));
}

bool voiceFitsText(const QString &locale, const QString &text)
{
    if (locale.isEmpty())
        return true;
    // One Han, kana or Hangul character is enough to need such a voice. The check works in one
    // direction only: text without these scripts passes for every locale.
    bool cjk = false;
    for (const QChar c : text) {
        const QChar::Script script = c.script();
        if (script == QChar::Script_Han || script == QChar::Script_Hiragana || script == QChar::Script_Katakana
            || script == QChar::Script_Hangul) {
            cjk = true;
            break;
        }
    }
    if (!cjk)
        return true;
    // Only the language part counts: "zh-CN" gives "zh" and "ja_JP" gives "ja", which fit, while
    // "en-US" gives "en", which does not.
    const QString language = locale.section(QRegularExpression(QStringLiteral("[-_]")), 0, 0).toLower();
    static const QStringList cjkLanguages{ "zh", "cmn", "yue", "hak", "nan", "wuu", "ja", "ko" };
    return cjkLanguages.contains(language);
}

namespace {
ListenController *g_override = nullptr;
}

void ListenController::overrideInstance(ListenController *controller) { g_override = controller; }

ListenController &ListenController::instance()
{
    // Checked before the static below, so while an override is set the process's own controller is
    // not created by this call.
    if (g_override)
        return *g_override;
    // Held by a plain pointer that is never deleted, so its destructor does not run during static
    // destruction at exit.
    static ListenController *controller =
        new ListenController([] { return std::unique_ptr<TtsEngine>(std::make_unique<SystemTtsPlayer>()); },
                             [] { return std::unique_ptr<TtsEngine>(std::make_unique<HttpTtsPlayer>()); });
    return *controller;
}

ListenController::ListenController(EngineFactory systemEngine, EngineFactory httpEngine, VoiceList *voices)
    : m_systemFactory(std::move(systemEngine))
    , m_httpFactory(std::move(httpEngine))
    , m_voiceList(voices ? voices : &VoiceList::instance())
{
    m_sleepTimer.setSingleShot(true);
    connect(&m_sleepTimer, &QTimer::timeout, this, &ListenController::sleepTimerElapsed);
    connect(m_voiceList, &VoiceList::changed, this, [this] { notifyState(); });
}

void ListenController::sleepTimerElapsed()
{
    // The timer and type are cleared before the pause, so listeners told of the pause already see
    // no sleep timer. The explicit stop matters when this is called directly and not by the
    // timeout.
    m_sleepTimer.stop();
    m_sleepType = DelayPauseType::none;
    log().info(QStringLiteral("sleep timer elapsed"));
    if (m_status == TTSStatus::playing)
        togglePlayback();
    notifyState();
}

ListenController::~ListenController()
{
    for (TtsEngine *engine : { m_systemEngine.get(), m_httpEngine.get() }) {
        if (!engine)
            continue;
        // The callbacks go before stop: a report from inside stop would still find the QPointer
        // set, because QObject clears it only in its own destructor, which runs later.
        engine->finished = nullptr;
        engine->failed = nullptr;
        engine->stop();
    }
}

int ListenController::currentParagraphIndex() const
{
    if (m_position < 0 || std::size_t(m_position) >= m_paragraphs.size())
        return -2;
    return m_paragraphs[std::size_t(m_position)].paragraphIndex;
}

const TTSVoice *ListenController::currentVoice() const { return m_voiceList->find(m_voice); }

int ListenController::addParagraphListener(ParagraphListener listener)
{
    // Both kinds of listener draw from one counter, so an id is unique across the two maps, and
    // removing it from the wrong one erases nothing.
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

void ListenController::wire(TtsEngine &engine)
{
    QPointer<ListenController> self(this);
    // Reports arrive queued: an engine may report from inside speak().
    engine.finished = [self] {
        // The generation is taken when the engine reports and compared when the report is
        // delivered. A stop or a new paragraph between the two makes it stale, so it cannot
        // advance the wrong paragraph.
        if (self)
            QMetaObject::invokeMethod(self, [self, gen = self->m_generation] {
                if (self && gen == self->m_generation)
                    self->onEngineFinished();
            }, Qt::QueuedConnection);
    };
    engine.failed = [self](const QString &error) {
        if (self)
            QMetaObject::invokeMethod(self, [self, error, gen = self->m_generation] {
                if (self && gen == self->m_generation)
                    self->onEngineFailed(error);
            }, Qt::QueuedConnection);
    };
}

void ListenController::initTtsEngines()
{
    if (m_started || m_starting)
        return;
    QElapsedTimer watch;
    watch.start();
    // The engine may already exist, made by systemVoiceLister; it is then kept and not wired
    // again.
    if (m_systemFactory && !m_systemEngine) {
        m_systemEngine = m_systemFactory();
        if (m_systemEngine)
            wire(*m_systemEngine);
    }
    // The platform engine is started when its voices are asked for; an engine that is absent or
    // fails to start counts as having no voices.
    m_voiceList->setSystemVoiceSource([this]() -> QList<QVariantMap> {
        if (!m_systemEngine)
            return {};
        QString error;
        if (!m_systemEngine->start(error))
            return {};
        return m_systemEngine->voiceMaps();
    });
    if (m_httpFactory && !m_httpEngine) {
        m_httpEngine = m_httpFactory();
        if (m_httpEngine) {
            wire(*m_httpEngine);
            QString error;
            // A failed start does not stop the initialisation: it is remembered in m_httpReady,
            // and speakCurrent and tryVoice check that before they use the engine.
            m_httpReady = m_httpEngine->start(error);
            if (!m_httpReady)
                log().debug(QStringLiteral("failed init audio player: ") + error);
        }
    }
    // The platform engine connects for seconds: the UI thread goes on meanwhile.
    const QFuture<void> startable = m_systemEngine ? m_systemEngine->whenStartable() : QtFuture::makeReadyFuture();
    // With nothing to wait for, the start completes inside this call and m_started is set on
    // return.
    if (startable.isFinished()) {
        finishStart(watch);
        return;
    }
    m_starting = true;
    m_voiceList->load(false, false);
    const auto finish = [this, watch] { finishStart(watch); };
    // A failed wait also goes on to finishStart; otherwise m_starting would stay set and every
    // later request would be held for good.
    whenDone(startable, this, finish, [finish](const std::exception_ptr &) { finish(); });
    notifyState();
}

// Returns true when the action was held, and the caller must then return. There is one slot, so a
// newer request replaces the older one. When the held method runs again m_starting is false, so it
// passes this check and does its work.
bool ListenController::deferUntilStarted(std::function<void()> action)
{
    if (!m_starting)
        return false;
    m_afterStart = [this, action = std::move(action), gen = m_generation] {
        if (gen == m_generation)
            action();
    };
    return true;
}

void ListenController::finishStart(const QElapsedTimer &watch)
{
    m_voiceList->load(false, true);
    if (m_systemEngine) {
        QString error;
        m_systemReady = m_systemEngine->start(error);
        if (!m_systemReady)
            log().debug(QStringLiteral("failed init tts player: ") + error);
    }
    // Read before switchVoice, which saves the settings while m_rate is still its default. With a
    // stored rate of 1.5, switchVoice writes 1.0, and setSpeechRate then puts 1.5 back from this
    // copy.
    const TTSConfig config = readTtsConfig();
    const QList<TTSVoice> &voices = m_voiceList->voices();
    if (voices.isEmpty()) {
        log().debug(QStringLiteral("没有可用语音"));
    } else {
        // A saved voice that is no longer in the list gives way to the first one, and switchVoice
        // saves that choice.
        const QString voice = config.voice && m_voiceList->find(*config.voice) ? *config.voice : voices.first().id;
        switchVoice(voice, false);
    }
    setSpeechRate(config.rate.value_or(1.0));
    m_started = true;
    // Has to be cleared before the held action runs, or deferUntilStarted would hold it again.
    m_starting = false;
    log().debug(QStringLiteral("init tts success. %1ms").arg(watch.elapsed()));
    // The slot is emptied before the call, so the action runs once.
    if (const std::function<void()> after = std::exchange(m_afterStart, nullptr))
        after();
    notifyState();
}

std::function<QList<QVariantMap>()> ListenController::systemVoiceLister()
{
    if (m_systemFactory && !m_systemEngine) {
        m_systemEngine = m_systemFactory();
        if (m_systemEngine)
            wire(*m_systemEngine);
    }
    return m_systemEngine ? m_systemEngine->voiceLister() : nullptr;
}

// Null when there is no voice, and also when the engine for that kind of voice does not exist;
// callers check the result before use.
TtsEngine *ListenController::engineFor(const TTSVoice *voice) const
{
    if (!voice)
        return nullptr;
    return isHttpVoice(*voice) ? m_httpEngine.get() : m_systemEngine.get();
}

void ListenController::stopEngines()
{
    for (TtsEngine *engine : { m_systemEngine.get(), m_httpEngine.get() })
        if (engine)
            engine->stop();
}

void ListenController::cancelPendingSynthesis()
{
    if (m_httpEngine)
        m_httpEngine->cancelPendingSynthesis();
}

void ListenController::tryVoice(const QString &voiceId, const QString &text)
{
    initTtsEngines();
    stopPlayback();
    // stopPlayback leaves the generation alone when nothing plays, so it is raised here to drop a
    // section still loading. It comes before the deferral, which captures the new value.
    ++m_generation;
    if (deferUntilStarted([this, voiceId, text] { tryVoice(voiceId, text); }))
        return;
    const TTSVoice *voice = m_voiceList->find(voiceId);
    TtsEngine *engine = engineFor(voice);
    // A missing voice gives a null engine, so the dereference after the first test is reached only
    // with a voice.
    if (!engine || !(isHttpVoice(*voice) ? m_httpReady : m_systemReady)) {
        fail(keyText(engine ? "listen_tts_error" : "listen_no_voice"));
        return;
    }
    m_errorText.clear();
    engine->setVoice(*voice);
    // The status stays as it is during a trial, so onEngineFinished ignores the report at its end
    // and the book does not advance.
    engine->speak(text, QString());
}

void ListenController::shutdown()
{
    stopPlayback();
    // stopPlayback returns early when nothing plays or is paused. The raised generation also drops
    // a pending load or held action, and stopEngines also silences a trial, which runs without a
    // playing status.
    ++m_generation;
    stopEngines();
    cancelSleepTimer();
    cancelPendingSynthesis();
    setStatus(TTSStatus::shutdown);
}

void ListenController::setSleepTimer(DelayPauseType type, int customMinutes)
{
    int minutes = 0;
    switch (type) {
    case DelayPauseType::minute_10: minutes = 10; break;
    case DelayPauseType::minute_20: minutes = 20; break;
    case DelayPauseType::minute_30: minutes = 30; break;
    case DelayPauseType::minute_60: minutes = 60; break;
    case DelayPauseType::minute_90: minutes = 90; break;
    case DelayPauseType::custom: minutes = customMinutes; break;
    case DelayPauseType::none: break;
    }
    // The kind `none` and a custom time of zero or less both cancel a running timer.
    if (minutes <= 0) {
        cancelSleepTimer();
        return;
    }
    m_sleepType = type;
    m_sleepDeadline = QDeadlineTimer(std::chrono::minutes(minutes));
    m_sleepTimer.start(std::chrono::minutes(minutes));
    notifyState();
}

void ListenController::cancelSleepTimer()
{
    const bool was = m_sleepType != DelayPauseType::none;
    m_sleepTimer.stop();
    m_sleepType = DelayPauseType::none;
    if (was)
        notifyState();
}

int ListenController::sleepSecondsLeft() const
{
    if (!m_sleepTimer.isActive())
        return 0;
    // Rounds up to whole seconds: 59001 ms shows 60 and 1 ms shows 1, so 0 appears only once the
    // time is used up.
    return int((std::max<qint64>(0, m_sleepDeadline.remainingTime()) + 999) / 1000);
}

void ListenController::setBook(const QString &bookId, int sectionCount, SectionLoader loader,
                               std::function<QString(int sectionIndex)> contentKey)
{
    ParagraphLoader paragraphs;
    if (loader)
        // Grouped where the content was loaded: on its worker when it loads on one.
        paragraphs = [loader = std::move(loader)](int index) {
            return loader(index).then([](const ChapterContent &content) { return listenParagraphsOf(content); });
        };
    setBookParagraphs(bookId, sectionCount, std::move(paragraphs), std::move(contentKey));
}

void ListenController::setBookParagraphs(const QString &bookId, int sectionCount, ParagraphLoader loader,
                                         std::function<QString(int sectionIndex)> contentKey)
{
    // Done before any field changes, so listeners told of the stop still see the previous book.
    stopPlayback();
    // A section still loading for the book before comes to nothing.
    ++m_generation;
    m_bookId = bookId;
    m_book.reset();
    m_chapters.clear();
    m_contentKey = std::move(contentKey);
    // A content key need not name the book (the one from loadBook does not), so paragraphs kept
    // from the previous book could match a key of the new one.
    m_memoKey.clear();
    m_memoParagraphs.clear();
    for (TtsEngine *engine : { m_systemEngine.get(), m_httpEngine.get() })
        if (engine)
            engine->setBook(bookId);
    m_sectionCount = std::max(0, sectionCount);
    m_loader = std::move(loader);
    // No section is chosen yet; togglePlayback turns -1 into section 0.
    m_sectionIndex = -1;
    m_position = -1;
    m_paragraphs.clear();
}

void ListenController::loadBook(const BookEntry &book)
{
    auto cache = std::make_shared<ChapterContentCache>(
        newChapterContentCache(book, readSectionsFile(SectionsFile{ BookFolder(book.id) })));
    const int count = int(cache->source().sections().size());
    const QString bookId = book.id;
    // The book's own rules, read each time a section loads.
    auto rulesOf = [bookId] {
        if (auto *dao = ServiceLocator::instance().tryGet<PurifyRuleDao>())
            return dao->selectPurifyRules(bookId);
        return QList<PurifyRule>();
    };
    // What a section's paragraphs depend on besides the cached chapter: its rules and the conversion.
    auto contentKey = [rulesOf](int index) {
        QString key = QString::number(index) + u'|' + QString::number(int(currentReaderConfig().openccType));
        for (const PurifyRule &rule : rulesOf())
            key += u'|' + rule.toString();
        return key;
    };
    setBookParagraphs(book.id, count, [cache, rulesOf](int index) {
        // Rules and conversion are read when the load is asked for, on the calling thread; the
        // background task gets only the finished rewrite.
        ContentRewrite rewrite = makeContentRewrite(rulesOf(), currentReaderConfig().openccType);
        return runInBackground([cache, index, rewrite = std::move(rewrite)] {
            // Without rules or conversion the text stored beside the elements is what is read:
            // no elements are built for it.
            if (!rewrite)
                if (const std::optional<SectionText> text = cache->readSectionText(index))
                    return listenParagraphsOf(*text);
            return listenParagraphsOf(waitFor(cache->loadChapterContent(index, rewrite)));
        });
    }, contentKey);
    // Set after setBookParagraphs, which clears both the book and its chapters.
    m_book = book;
    m_chapters = readTocFile(TocFileReader{ BookFolder(book.id) });
    notifyState();
}

void ListenController::ensureVoice()
{
    // The chosen voice was deleted (here or by sync): the first one reads.
    if (!currentVoice() && !m_voiceList->voices().isEmpty())
        switchVoice(m_voiceList->voices().first().id, false);
}

QString ListenController::currentChapterTitle() const
{
    QString title;
    // Takes the last chapter that starts at or before the current section, which relies on
    // chapters ordered by section. With chapters at sections 0, 4 and 9, section 6 gives the
    // second; before a section is chosen the title is empty.
    for (const Chapter &chapter : m_chapters) {
        if (chapter.sectionIndex > m_sectionIndex)
            break;
        title = chapter.title;
    }
    return title;
}

void ListenController::togglePlayback()
{
    if (m_status == TTSStatus::stopping || m_status == TTSStatus::pausing)
        return;
    if (deferUntilStarted([this] { togglePlayback(); }))
        return;
    ensureVoice();
    TtsEngine *engine = engineFor(currentVoice());
    if (!engine) {
        fail(keyText("listen_no_voice"));
        return;
    }
    switch (m_status) {
    case TTSStatus::playing:
        setStatus(TTSStatus::pausing);
        engine->pause();
        setStatus(TTSStatus::paused);
        return;
    case TTSStatus::paused:
        setStatus(TTSStatus::playing);
        // The paragraph ended during the pause, so there is nothing to resume: the finish that was
        // held back is handled now. The status is already playing, as onEngineFinished does
        // nothing otherwise.
        if (m_endedWhilePaused) {
            m_endedWhilePaused = false;
            onEngineFinished();
        } else {
            engine->resume();
        }
        return;
    case TTSStatus::completed:
        playChapter(0, 0, false, true);
        return;
    default:
        // Paragraphs kept from an earlier stop are read again from the current position without a
        // load.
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
        // Reached past the last section, also when trailing empty sections are skipped: with 6
        // sections and 4 and 5 empty, section 4 leads to 5, then to 6, which completes the book.
        if (m_loader && sectionIndex >= m_sectionCount) {
            m_position = -1;
            m_paragraphs.clear();
            setStatus(TTSStatus::completed);
        }
        return;
    }
    QPointer<ListenController> self(this);
    const quint64 gen = m_generation;
    auto use = [self, gen, sectionIndex, paragraphIndex, mapParagraph, play](std::vector<ListenParagraph> paragraphs) {
        if (!self || gen != self->m_generation)
            return;
        if (paragraphs.empty()) {
            self->playChapter(sectionIndex + 1, 0, false, play);
            return;
        }
        // Positions count kept paragraphs only. With kept indices 0, 2 and 5, the value 2 means
        // position 1 when mapped and position 2 when not.
        const int position = mapParagraph ? mapListenParagraph(paragraphs, paragraphIndex)
                                          : std::clamp(paragraphIndex, 0, int(paragraphs.size()) - 1);
        log().debug(QStringLiteral("开始播放章节. chapterIndex: %1, paraIndex: %2").arg(sectionIndex).arg(position));
        self->m_sectionIndex = sectionIndex;
        self->m_paragraphs = std::move(paragraphs);
        self->m_position = position;
        // Needed even without playing: if the status stayed completed, the next togglePlayback
        // would go back to the first section and lose this place.
        if (self->m_status == TTSStatus::shutdown || self->m_status == TTSStatus::completed)
            self->setStatus(TTSStatus::stopped);
        self->notifyParagraph();
        if (play)
            self->speakCurrent();
    };
    // Starting again in the section last loaded, with the same rules, needs no load.
    const QString key = m_contentKey ? m_contentKey(sectionIndex) : QString();
    if (!key.isEmpty() && key == m_memoKey) {
        // Queued, so the paragraphs arrive after this call returns, as they do from a load, and a
        // stop in between still drops them through the generation check in `use`.
        QMetaObject::invokeMethod(this, [use, paragraphs = m_memoParagraphs] { use(paragraphs); }, Qt::QueuedConnection);
        return;
    }
    m_loader(sectionIndex)
        .then(this, [self, gen, key, use](std::vector<ListenParagraph> paragraphs) {
            if (!self || gen != self->m_generation)
                return;
            if (!key.isEmpty()) {
                // Only a load that is still wanted is kept, and only for one section; the copy is
                // made before the list is moved on.
                self->m_memoKey = key;
                self->m_memoParagraphs = paragraphs;
            }
            use(std::move(paragraphs));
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
    // Makes reports already queued for the stopped paragraph stale.
    ++m_generation;
    m_endedWhilePaused = false;
    setStatus(TTSStatus::stopping);
    stopEngines();
    setStatus(TTSStatus::stopped);
}

void ListenController::setSpeechRate(double rate)
{
    m_rate = std::clamp(rate, 0.5, 3.0);
    for (TtsEngine *engine : { m_systemEngine.get(), m_httpEngine.get() })
        if (engine)
            engine->setRate(m_rate);
    saveConfig();
    // The paragraph being read starts again from its beginning at the new rate; a paused one is
    // left paused.
    if (m_status == TTSStatus::playing) {
        stopPlayback();
        speakCurrent();
    }
}

void ListenController::switchVoice(const QString &voice, bool resume)
{
    stopPlayback();
    // Kept even when the list has no such voice; ensureVoice then picks another before the next
    // reading.
    m_voice = voice;
    if (const TTSVoice *row = currentVoice())
        if (TtsEngine *engine = engineFor(row))
            engine->setVoice(*row);
    saveConfig();
    notifyState();
    if (resume)
        speakCurrent();
}

void ListenController::speakCurrent()
{
    if (deferUntilStarted([this] { speakCurrent(); }))
        return;
    ensureVoice();
    const TTSVoice *voice = currentVoice();
    TtsEngine *engine = engineFor(voice);
    if (!engine) {
        fail(keyText("listen_no_voice"));
        return;
    }
    // A failed engine counts as started but must never sit silent in "playing".
    if (!(isHttpVoice(*voice) ? m_httpReady : m_systemReady)) {
        fail(keyText("listen_tts_error"));
        return;
    }
    // No paragraph is chosen, for example before a section was loaded; this is not an error and
    // nothing is shown.
    if (m_position < 0 || std::size_t(m_position) >= m_paragraphs.size())
        return;
    const QString &text = m_paragraphs[std::size_t(m_position)].text;
    if (!voiceFitsText(voice->locale.value_or(QString()), text)) {
        log().info(QStringLiteral("voice %1 (%2) does not read this script").arg(voice->name, voice->locale.value_or(QString())));
        fail(keyText("listen_tts_error"));
        return;
    }
    // Each paragraph gets its own generation, so a late report about the one before cannot count
    // for this one.
    ++m_generation;
    m_endedWhilePaused = false;
    m_errorText.clear();
    setStatus(TTSStatus::playing);
    const QString next = std::size_t(m_position + 1) < m_paragraphs.size()
        ? m_paragraphs[std::size_t(m_position + 1)].text : QString();
    // A trial may have left another voice on the engine.
    engine->setVoice(*voice);
    engine->speak(text, next);
}

void ListenController::onEngineFinished()
{
    // The end is only noted, so the next paragraph does not start during a pause; togglePlayback
    // acts on it when reading goes on.
    if (m_status == TTSStatus::paused || m_status == TTSStatus::pausing) {
        m_endedWhilePaused = true;
        return;
    }
    if (m_status != TTSStatus::playing)
        return;
    if (std::size_t(m_position + 1) < m_paragraphs.size()) {
        ++m_position;
        notifyParagraph();
        // The status is still playing here, so speakCurrent sends no state change between
        // paragraphs; listeners hear of the step through notifyParagraph.
        speakCurrent();
        return;
    }
    if (m_sectionIndex + 1 < m_sectionCount) {
        const int next = m_sectionIndex + 1;
        ++m_generation;
        // Set directly, so no stop is announced between sections, and stopPlayback inside
        // playChapter finds nothing to stop.
        m_status = TTSStatus::stopped; // the next section's load starts playing again
        playChapter(next, 0, false, true);
        return;
    }
    // Cleared before the status changes, so listeners told of the completion already get -2 as the
    // current paragraph.
    m_position = -1;
    m_paragraphs.clear();
    setStatus(TTSStatus::completed);
    notifyParagraph();
}

void ListenController::onEngineFailed(const QString &error)
{
    log().error(QStringLiteral("read-aloud failed"), error);
    ++m_generation;
    stopEngines();
    m_status = TTSStatus::stopped;
    fail(keyText("listen_tts_error"));
}

void ListenController::fail(const QString &text)
{
    log().info(text);
    m_errorText = text;
    // Assigned without setStatus, so listeners get one notification, with the error text and the
    // stopped status both in place.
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
    emit changed();
    // Copies: a listener may remove itself.
    const auto listeners = m_paragraphListeners;
    for (const auto &[id, listener] : listeners)
        listener(m_sectionIndex, currentParagraphIndex());
}

void ListenController::notifyState()
{
    emit changed();
    const auto listeners = m_stateListeners;
    for (const auto &[id, listener] : listeners)
        listener();
}

void ListenController::saveConfig()
{
    TTSConfig config;
    // An empty id means no voice was chosen yet, and the key is then left out; the rate is written
    // each time.
    if (!m_voice.isEmpty())
        config.voice = m_voice;
    config.rate = m_rate;
    writeTtsConfig(config);
}
