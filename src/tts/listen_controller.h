#pragma once

#include "app/core/app_enums.h"
#include "book/store/book_info.h"
#include "data/database/rows.h"
#include "layout/cache/chapter_cache_codec.h"
#include "layout/content/chapter_content.h"
#include "tts/tts_engine.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class VoiceList;

// One paragraph as it is read aloud: its text and its paragraph index in the book's section.
struct ListenParagraph {
    int paragraphIndex = 0;
    QString text;
};

// The text elements of a section grouped by paragraph, paragraphs without speakable text dropped.
std::vector<ListenParagraph> listenParagraphsOf(const ChapterContent &content);
// The same from the section's text as its cache file holds it.
std::vector<ListenParagraph> listenParagraphsOf(const SectionText &text);

// The position in `paragraphs` of the paragraph with the section's paragraph index `paragraph`
// (the next kept one when that one was dropped), clamped into the list; 0 for an empty list.
int mapListenParagraph(const std::vector<ListenParagraph> &paragraphs, int paragraph);

// The rate multiplier (0.5 to 3.0) on Qt's -1..1 scale: log2, clamped.
double qtSpeechRate(double rate);

// The read-aloud settings stored under "tts.config".
struct TTSConfig {
    std::optional<QString> voice;
    std::optional<double> rate;
};
// Whether a voice of `locale` can read `text`: Chinese, Japanese or Korean script needs a voice
// of one of those languages; an unknown locale fits.
bool voiceFitsText(const QString &locale, const QString &text);

// An empty or unreadable text gives the defaults (unreadable with a warning).
TTSConfig readTtsConfig();
void writeTtsConfig(const TTSConfig &config);

// The process's one read-aloud controller: reads a book aloud one paragraph per engine call,
// moving to the next non-empty section at a section's end and completing at the book's end.
class ListenController : public QObject {
    Q_OBJECT
public:
    using ParagraphListener = std::function<void(int sectionIndex, int paragraphIndex)>;
    using StateListener = std::function<void()>;
    using SectionLoader = std::function<QFuture<ChapterContent>(int sectionIndex)>;
    using ParagraphLoader = std::function<QFuture<std::vector<ListenParagraph>>(int sectionIndex)>;

    using EngineFactory = std::function<std::unique_ptr<TtsEngine>()>;

    static ListenController &instance();
    // Tests put a controller on fake engines in place of the process's one (null: back).
    static void overrideInstance(ListenController *controller);
    // The engines are created by the factories on the first initTtsEngines: the platform engine
    // for its own voices, the HTTP engine for voices with a URL. Voices come from `voices`
    // (the process's list when none).
    explicit ListenController(EngineFactory systemEngine = {}, EngineFactory httpEngine = {},
                              VoiceList *voices = nullptr);
    ~ListenController() override;

    TTSStatus status() const { return m_status; }
    bool isShutDown() const { return m_status == TTSStatus::shutdown; }
    bool isStarted() const { return m_started; }
    // initTtsEngines waits for the platform engine, which connects on a thread of its own: a
    // trial or playback asked for meanwhile runs once it has started.
    bool isStarting() const { return m_starting; }
    bool isIdle() const { return m_status != TTSStatus::playing && m_status != TTSStatus::pausing; }
    const QString &errorText() const { return m_errorText; }
    const QString &bookId() const { return m_bookId; }
    // The stored book being read (empty for a book set through setBook) and its chapters.
    const std::optional<BookEntry> &book() const { return m_book; }
    const QList<Chapter> &chapters() const { return m_chapters; }
    // The title of the chapter of the current section, empty when none.
    QString currentChapterTitle() const;
    int sectionCount() const { return m_sectionCount; }
    int currentSectionIndex() const { return m_sectionIndex; }
    // The section's paragraph index of the paragraph being read, -2 when there is none.
    int currentParagraphIndex() const;
    // Position in the current section's paragraph list.
    int currentPosition() const { return m_position; }
    const std::vector<ListenParagraph> &paragraphs() const { return m_paragraphs; }
    VoiceList &voiceList() const { return *m_voiceList; }
    // The chosen voice's id; its row, null when it is not in the list.
    const QString &voice() const { return m_voice; }
    const TTSVoice *currentVoice() const;
    double rate() const { return m_rate; }

    // Listeners are removed by the id they were given.
    int addParagraphListener(ParagraphListener listener);
    void removeParagraphListener(int id);
    int addStateListener(StateListener listener);
    void removeStateListener(int id);
    std::size_t paragraphListenerCount() const { return m_paragraphListeners.size(); }
    std::size_t stateListenerCount() const { return m_stateListeners.size(); }

    // One-time start: the engine, its voices, then voice and rate from "tts.config". Returns at
    // once while the platform engine still connects (isStarting); the rest follows then.
    void initTtsEngines();
    // For VoiceList::loadSystemInBackground: a lister of the platform engine's voices that runs
    // on any thread, without starting read-aloud (the engine is made, not started, when there is
    // none yet). Null without a platform engine.
    std::function<QList<QVariantMap>()> systemVoiceLister();
    // Makes the book current with its section count and how a section's content is loaded.
    // `contentKey` names what a section's content depends on; starting again in the last section
    // under the same key needs no load.
    void setBook(const QString &bookId, int sectionCount, SectionLoader loader,
                 std::function<QString(int sectionIndex)> contentKey = {});
    // The same with a loader of the section's paragraphs.
    void setBookParagraphs(const QString &bookId, int sectionCount, ParagraphLoader loader,
                           std::function<QString(int sectionIndex)> contentKey = {});
    // The same for a stored book: its sections file, the open book's rules and script conversion.
    void loadBook(const BookEntry &book);

    // Play or pause; nothing while stopping or pausing. Without a voice it logs and shows
    // "没有可用语音" / "No available voices".
    void togglePlayback();
    // Stops what plays, loads the section's paragraphs and stands at the paragraph (with
    // `mapParagraph` a paragraph index of the section); reads when `play`. An empty section
    // moves on to the next.
    void playChapter(int sectionIndex, int paragraphIndex, bool mapParagraph, bool play);
    void stopPlayback();
    // Stops synchronously: nothing is left to wait for.
    void awaitPendingPlayback() {}
    void cancelPendingSynthesis();
    void setSpeechRate(double rate);
    void switchVoice(const QString &voice, bool resume);
    // Speaks a text with a voice outside the book (the speech-engine page's trial); stops first.
    void tryVoice(const QString &voiceId, const QString &text);
    // Read-aloud off: stops, drops the timer and pending synthesis; the status is shutdown.
    void shutdown();

    // Sleep timer: pauses when it runs out. `customMinutes` for the custom kind.
    void setSleepTimer(DelayPauseType type, int customMinutes = 0);
    void cancelSleepTimer();
    // The timer ran out: a playing read-aloud pauses.
    void sleepTimerElapsed();
    DelayPauseType sleepTimerType() const { return m_sleepType; }
    // Seconds left, 0 when no timer runs.
    int sleepSecondsLeft() const;

    // The engines (created by initTtsEngines), for tests and the bench.
    TtsEngine *systemEngine() const { return m_systemEngine.get(); }
    TtsEngine *httpEngine() const { return m_httpEngine.get(); }

signals:
    // Status, error text, section, paragraph or timer changed.
    void changed();

private:
    void speakCurrent();
    // The start's second half, once the platform engine can start without waiting.
    void finishStart(const QElapsedTimer &watch);
    // While starting: `action` runs once the engines have started, unless a stop or load came
    // between (the last one asked for wins).
    bool deferUntilStarted(std::function<void()> action);
    void ensureVoice();
    TtsEngine *engineFor(const TTSVoice *voice) const;
    void wire(TtsEngine &engine);
    void stopEngines();
    void onEngineFinished();
    void onEngineFailed(const QString &error);
    void setStatus(TTSStatus status);
    void notifyParagraph();
    void notifyState();
    void fail(const QString &text);
    void saveConfig();

    EngineFactory m_systemFactory;
    EngineFactory m_httpFactory;
    std::unique_ptr<TtsEngine> m_systemEngine;
    std::unique_ptr<TtsEngine> m_httpEngine;
    VoiceList *m_voiceList;
    bool m_started = false;
    bool m_starting = false;
    std::function<void()> m_afterStart;
    bool m_systemReady = false;
    bool m_httpReady = false;
    // The engine ended the paragraph after a pause was asked (speech-dispatcher pauses late).
    bool m_endedWhilePaused = false;
    QTimer m_sleepTimer;
    QDeadlineTimer m_sleepDeadline;
    DelayPauseType m_sleepType = DelayPauseType::none;
    TTSStatus m_status = TTSStatus::shutdown;
    QString m_errorText;
    QString m_bookId;
    std::optional<BookEntry> m_book;
    QList<Chapter> m_chapters;
    int m_sectionCount = 0;
    ParagraphLoader m_loader;
    // The last section's paragraphs, kept under what they were made from.
    std::function<QString(int sectionIndex)> m_contentKey;
    QString m_memoKey;
    std::vector<ListenParagraph> m_memoParagraphs;
    int m_sectionIndex = -1;
    int m_position = -1;
    std::vector<ListenParagraph> m_paragraphs;
    // Bumped by every stop and load: late engine reports and loads are dropped.
    quint64 m_generation = 0;
    QString m_voice;
    double m_rate = 1.0;
    int m_nextId = 1;
    std::map<int, ParagraphListener> m_paragraphListeners;
    std::map<int, StateListener> m_stateListeners;
};
