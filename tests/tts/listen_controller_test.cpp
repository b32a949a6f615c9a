/*
 * Drives the read-aloud controller and its voice list with fake engines, so that each paragraph
 * ends when the test says so. A test creates the engines, sets a book whose loader returns ready
 * content, starts a chapter and reads what the engine was told to speak. Loads and engine reports
 * are handled through the event loop, so checks that depend on them wait or process events first.
 * Settings, database and interface language are shared by the whole process; tests that depend on
 * them set them up themselves.
 */
#include "app/core/service_locator.h"
#include "data/database/dao/other_daos.h"
#include "i18n/locale_settings.h"
#include "settings/box_store.h"
#include "support/loopback_http.h"
#include "support/test_env.h"
#include "layout/cache/chapter_cache_codec.h"
#include "tts/listen_controller.h"
#include "tts/voice_list.h"
#include "fake_tts_engine.h"

#include <QFuture>
#include <QPromise>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using testenv::waitUntil;
using testenv::FakeEngine;
using testenv::paragraphsContent;
using Sections = QList<QStringList>;

struct Fixture {
    // The controller owns the engine through the unique_ptr the factory returns; this pointer is
    // good only while the controller lives.
    FakeEngine *engine = nullptr;
    // Declared before the controller, which is given its address, so that it is destroyed after
    // it.
    VoiceList voices;
    std::unique_ptr<ListenController> controller;

    explicit Fixture(Sections sections, bool startOk = true, QString locale = QStringLiteral("en-US"))
    {
        // The factory writes to this fixture's engine member, so the fixture has to stay at the
        // address where it was built.
        controller = std::make_unique<ListenController>([this, startOk, locale] {
            auto e = std::make_unique<FakeEngine>();
            e->startOk = startOk;
            e->locale = locale;
            engine = e.get();
            return e;
        }, ListenController::EngineFactory(), &voices);
        // Runs the factory, so engine is set from here on and the tests use it without a null
        // check.
        controller->initTtsEngines();
        // The loader keeps its own copy of the sections, because it is called long after the
        // constructor's argument is gone.
        controller->setBook(QStringLiteral("book"), int(sections.size()), [sections](int i) {
            return QtFuture::makeReadyFuture(paragraphsContent(sections[i]));
        });
    }
    bool speaking(int count) { return waitUntil([&] { return engine->spoken.size() >= count; }); }
    // Only reports the end; the controller handles it in a later turn of the event loop, so a test
    // must wait before it checks what follows.
    void finishParagraph() { engine->finished(); }
};

} // namespace

// A paragraph of blanks is dropped like an empty one, and the rest keep their numbers in the
// section: "cd" is second in the list but still paragraph 3.
TEST(ListenParagraphs, GroupsTextByParagraphAndDropsEmptyOnes)
{
    const auto paragraphs = listenParagraphsOf(paragraphsContent({ "ab", "  ", "", "cd" }));
    ASSERT_EQ(paragraphs.size(), 2u);
    EXPECT_EQ(paragraphs[0].paragraphIndex, 0);
    EXPECT_EQ(paragraphs[0].text, "ab");
    EXPECT_EQ(paragraphs[1].paragraphIndex, 3);
    EXPECT_EQ(paragraphs[1].text, "cd");
}

// Read from a section's cache file, the text stored beside the elements gives the paragraphs the
// elements give.
TEST(ListenParagraphs, TheStoredTextGivesTheParagraphsOfTheElements)
{
    ChapterContent withImage = paragraphsContent({ "one", " ", "x", "", "  two  " });
    auto image = std::make_shared<ImageElement>();
    image->src = QStringLiteral("f");
    image->paragraphIndex = 2;
    // Elements 0 to 2 are "one", 3 is the blank and 4 the "x", so position 5 puts the image behind
    // the "x" in the same paragraph and keeps the indexes in order.
    withImage.elements().insert(withImage.elements().begin() + 5, image);
    for (const ChapterContent &content : { withImage, paragraphsContent({ "第一段", " e\u0301 " }), ChapterContent() }) {
        ChapterContent marked = content;
        for (std::size_t i = 0; i < marked.elements().size(); ++i) {
            ContentElement &e = *marked.elements()[i];
            // paragraphsContent() marks no paragraph ends, so they are set here: an element ends
            // its paragraph when it is the last one or the next has another index. The "x" is no
            // end, as the image after it also has index 2; the image is.
            e.isParagraphEnd = i + 1 == marked.elements().size() || marked.elements()[i + 1]->paragraphIndex != e.paragraphIndex;
        }
        const QByteArray bytes = toCacheBytes(marked);
        const std::optional<CachedSectionText> text = decodeCachedSectionText(bytes);
        ASSERT_TRUE(text);
        const std::vector<ListenParagraph> stored = listenParagraphsOf(text->text);
        const std::vector<ListenParagraph> elements = listenParagraphsOf(decodeChapterCache(bytes, 0));
        // An assertion and not an expectation, because the loop below uses the same index for both
        // lists.
        ASSERT_EQ(stored.size(), elements.size());
        for (std::size_t p = 0; p < stored.size(); ++p) {
            EXPECT_EQ(stored[p].paragraphIndex, elements[p].paragraphIndex) << p;
            EXPECT_EQ(stored[p].text, elements[p].text) << p;
        }
    }
}

// A paragraph that is not in the list lands on the entry that follows: 2 goes to position 1, which
// holds paragraph 3. Values outside are clamped, -5 to the first and 50 to the last. An empty list
// also gives 0, so the result is no proof that an entry exists.
TEST(ListenParagraphs, MapsSectionParagraphIntoTheList)
{
    const std::vector<ListenParagraph> list{ { 0, "a" }, { 3, "b" }, { 7, "c" } };
    const struct {
        int paragraph, position;
    } cases[] = { { -5, 0 }, { 0, 0 }, { 2, 1 }, { 3, 1 }, { 7, 2 }, { 50, 2 } };
    for (const auto &c : cases)
        EXPECT_EQ(mapListenParagraph(list, c.paragraph), c.position) << c.paragraph;
    EXPECT_EQ(mapListenParagraph({}, 4), 0);
}

// Halving and doubling the speed are the ends of the range: log2(0.1) is about -3.3 and becomes
// -1, log2(3) is about 1.58 and becomes 1. Normal speed is 0, and 1.5 gives about 0.58.
TEST(ListenRate, MapsMultiplierByLog2Clamped)
{
    const struct {
        double rate, qt;
    } cases[] = { { 1.0, 0.0 }, { 0.5, -1.0 }, { 0.1, -1.0 }, { 2.0, 1.0 }, { 3.0, 1.0 }, { 1.5, std::log2(1.5) } };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(qtSpeechRate(c.rate), c.qt) << c.rate;
}

// Starts at "two", passes section 1 because it holds only blanks, and ends after "three". The
// listener must hear of no position in section 1, so the moves go from 0 straight to 2.
TEST(ListenController, ReadsParagraphsAcrossEmptySectionsToTheBookEnd)
{
    Fixture f(Sections{ { "one", "two" }, { "", " " }, { "three" } });
    std::vector<std::pair<int, int>> moves;
    f.controller->addParagraphListener([&](int s, int p) { moves.emplace_back(s, p); });
    f.controller->playChapter(0, 1, true, true);
    ASSERT_TRUE(f.speaking(1));
    EXPECT_EQ(f.engine->spoken, QStringList{ "two" });
    EXPECT_EQ(f.controller->status(), TTSStatus::playing);
    f.finishParagraph();
    ASSERT_TRUE(f.speaking(2));
    EXPECT_EQ(f.engine->spoken.last(), "three");
    EXPECT_EQ(f.controller->currentSectionIndex(), 2);
    f.finishParagraph();
    ASSERT_TRUE(waitUntil([&] { return f.controller->status() == TTSStatus::completed; }));
    // The index reported once the book is read to its end. The section index stays at the last
    // section, and listeners get the same pair, { 2, -2 }.
    EXPECT_EQ(f.controller->currentParagraphIndex(), -2);
    const std::vector<std::pair<int, int>> expected{ { 0, 1 }, { 2, 0 }, { 2, -2 } };
    EXPECT_EQ(moves, expected);
}

TEST(ListenController, StandsWithoutSpeakingAndClampsPlainPositions)
{
    Fixture f(Sections{ { "one", "two" } });
    // The last argument false means take the position without speaking. Paragraph 9 does not
    // exist, so a section of two is entered at position 1.
    f.controller->playChapter(0, 9, false, false);
    ASSERT_TRUE(waitUntil([&] { return f.controller->currentPosition() == 1; }));
    EXPECT_TRUE(f.engine->spoken.isEmpty());
    EXPECT_EQ(f.controller->status(), TTSStatus::stopped);
    // The section is already loaded, so the toggle speaks within the call and the next line needs
    // no waiting.
    f.controller->togglePlayback();
    EXPECT_EQ(f.engine->spoken, QStringList{ "two" });
}

TEST(ListenController, ToggleIsIgnoredWhilePausingOrStopping)
{
    Fixture f(Sections{ { "one", "two" } });
    f.controller->playChapter(0, 0, false, true);
    ASSERT_TRUE(f.speaking(1));
    // Toggles again from inside the engine's pause(). Were that not ignored, the nested call would
    // resume or pause once more before the first one is done; the counts of one pause and no
    // resume rule this out.
    f.engine->onPause = [&] { f.controller->togglePlayback(); };
    f.controller->togglePlayback();
    EXPECT_EQ(f.controller->status(), TTSStatus::paused);
    EXPECT_EQ(f.engine->pauses, 1);
    EXPECT_EQ(f.engine->resumes, 0);
    f.controller->togglePlayback();
    EXPECT_EQ(f.controller->status(), TTSStatus::playing);
    // The same from inside stop(): the nested toggle must not start speaking again, so the engine
    // has still been given just one text.
    f.engine->onStop = [&] { f.controller->togglePlayback(); };
    f.controller->stopPlayback();
    EXPECT_EQ(f.controller->status(), TTSStatus::stopped);
    EXPECT_EQ(f.engine->pauses, 1);
    EXPECT_EQ(f.engine->spoken.size(), 1);
}

// speech-dispatcher may finish the paragraph after a pause was asked; resuming then goes on
// with the next paragraph instead of resuming nothing in silence.
TEST(ListenController, ParagraphEndedWhilePausedGoesOnAtResume)
{
    Fixture f(Sections{ { "one", "two" } });
    f.controller->playChapter(0, 0, false, true);
    ASSERT_TRUE(f.speaking(1));
    f.controller->togglePlayback();
    f.finishParagraph();
    // Lets the controller handle the reported end. It has to remember it without speaking, since
    // the user's pause still holds.
    QCoreApplication::processEvents();
    EXPECT_EQ(f.controller->status(), TTSStatus::paused);
    EXPECT_EQ(f.engine->spoken.size(), 1);
    f.controller->togglePlayback();
    ASSERT_TRUE(f.speaking(2));
    EXPECT_EQ(f.engine->spoken.last(), "two");
    // The engine had nothing left to resume, so the controller must have spoken the next paragraph
    // instead of calling resume().
    EXPECT_EQ(f.engine->resumes, 0);
    EXPECT_EQ(f.controller->status(), TTSStatus::playing);
    // A pause and resume with no end in between resumes the engine.
    f.controller->togglePlayback();
    f.controller->togglePlayback();
    EXPECT_EQ(f.engine->resumes, 1);
    // The paragraph in progress is continued by the engine and not spoken from its beginning, so
    // no third text was handed over.
    EXPECT_EQ(f.engine->spoken.size(), 2);
}

// Because an end is handled only in a later turn, a stop can come between report and handling. The
// stale report must then neither speak "two" nor move the position, which stays at the paragraph
// that was being read.
TEST(ListenController, LateEngineReportAfterStopIsDropped)
{
    Fixture f(Sections{ { "one", "two" } });
    f.controller->playChapter(0, 0, false, true);
    ASSERT_TRUE(f.speaking(1));
    f.finishParagraph(); // reported, then stopped before it is handled
    f.controller->stopPlayback();
    QCoreApplication::processEvents();
    EXPECT_EQ(f.engine->spoken.size(), 1);
    EXPECT_EQ(f.controller->currentPosition(), 0);
}

// The second listener shows that notifications really went out, so a count of 0 for the first one
// means it was removed and not that nothing happened.
TEST(ListenController, ListenersAreRemovedByIdentity)
{
    Fixture f(Sections{ { "one" } });
    int a = 0, b = 0;
    const int idA = f.controller->addStateListener([&] { ++a; });
    f.controller->addStateListener([&] { ++b; });
    f.controller->removeStateListener(idA);
    f.controller->playChapter(0, 0, false, true);
    ASSERT_TRUE(f.speaking(1));
    EXPECT_EQ(a, 0);
    EXPECT_GT(b, 0);
    EXPECT_EQ(f.controller->stateListenerCount(), 1u);
}

// start() returns false with a text, and the playback asked for must end in that error. Waiting
// for the error text, and not for a status, makes sure the failure has been handled before the
// checks.
TEST(ListenController, FailedEngineStopsWithAnErrorInsteadOfPlaying)
{
    Fixture f(Sections{ { "one" } }, false);
    f.controller->playChapter(0, 0, false, true);
    ASSERT_TRUE(waitUntil([&] { return !f.controller->errorText().isEmpty(); }));
    EXPECT_NE(f.controller->status(), TTSStatus::playing);
    EXPECT_TRUE(f.engine->spoken.isEmpty());
}

TEST(ListenController, WithoutVoiceToggleOnlyReportsIt)
{
    VoiceList voices;
    // Both factories are empty functions that the controller must not call, and the voice list is
    // empty too. The toggle then has nothing to speak with: it leaves an error text and the
    // controller stays shut down.
    ListenController controller({}, {}, &voices);
    controller.initTtsEngines();
    controller.togglePlayback();
    EXPECT_FALSE(controller.errorText().isEmpty());
    EXPECT_TRUE(controller.isShutDown());
}

TEST(ListenController, ConfigKeepsVoiceAndRateAndFallsBackToTheFirstVoice)
{
    // The store is shared by the process, so a voice or rate saved by another test would otherwise
    // decide what the first block starts with. Each block destroys its controller before the next
    // is built, so the values can pass only through the store.
    testenv::useFreshSettingsStore();
    {
        Fixture f(Sections{ { "one" } });
        f.controller->switchVoice(QStringLiteral("b"), false);
        f.controller->setSpeechRate(2.0);
    }
    {
        Fixture f(Sections{ { "one" } });
        EXPECT_EQ(f.controller->voice(), "b");
        EXPECT_DOUBLE_EQ(f.controller->rate(), 2.0);
        // The fake starts at 99, so 2.0 shows that the stored rate was handed to the engine and
        // not just kept in the controller.
        EXPECT_DOUBLE_EQ(f.engine->rate, 2.0);
    }
    // The fake offers only "a" and "b", so the unknown id falls back to the first voice, and the
    // missing rate to 1.0.
    writeTtsConfig(TTSConfig{ QStringLiteral("gone"), std::nullopt });
    {
        Fixture f(Sections{ { "one" } });
        EXPECT_EQ(f.controller->voice(), "a");
        EXPECT_DOUBLE_EQ(f.controller->rate(), 1.0);
    }
    // Cut-off JSON under the key of the settings entry has to read as no settings at all, not as
    // an error.
    boxes::find(QStringLiteral("settings"))->put(QStringLiteral("tts.config"), QStringLiteral("[1"));
    {
        Fixture f(Sections{ { "one" } });
        EXPECT_EQ(f.controller->voice(), "a");
        EXPECT_DOUBLE_EQ(f.controller->rate(), 1.0);
    }
}

TEST(ListenController, PassesTheNextParagraphAndRefusesAVoiceOfAnotherScript)
{
    {
        Fixture f(Sections{ { "one", "two" } });
        f.controller->playChapter(0, 0, false, true);
        ASSERT_TRUE(f.speaking(1));
        // The engine is told of "two" while it speaks "one", which lets an engine prepare it ahead
        // of time.
        EXPECT_EQ(f.engine->nexts, QStringList{ "two" });
    }
    // An English voice with Chinese text: the controller must report this instead of handing the
    // engine text its voice cannot read.
    Fixture f(Sections{ { QStringLiteral("第一段") } }, true, QStringLiteral("en-US"));
    f.controller->playChapter(0, 0, false, true);
    ASSERT_TRUE(waitUntil([&] { return !f.controller->errorText().isEmpty(); }));
    EXPECT_TRUE(f.engine->spoken.isEmpty());
    EXPECT_NE(f.controller->status(), TTSStatus::playing);
    // Only a locale known to belong to another script is refused: "en" fails for Chinese, but an
    // empty locale passes. Region and separator do not matter, as "cmn" and "ja_JP" show.
    const struct {
        const char *locale, *text;
        bool fits;
    } cases[] = { { "zh-CN", "第一段", true }, { "cmn", "第一段", true }, { "en", "第一段", false },
                  { "en-US", "plain", true }, { "", "第一段", true }, { "ja_JP", "かな", true } };
    for (const auto &c : cases)
        EXPECT_EQ(voiceFitsText(QString::fromUtf8(c.locale), QString::fromUtf8(c.text)), c.fits) << c.locale;
}

TEST(ListenController, SleepTimerPausesAndShutdownEndsReadAloud)
{
    Fixture f(Sections{ { "one", "two" } });
    f.controller->playChapter(0, 0, false, true);
    ASSERT_TRUE(f.speaking(1));
    f.controller->setSleepTimer(DelayPauseType::minute_10);
    EXPECT_EQ(f.controller->sleepTimerType(), DelayPauseType::minute_10);
    // Some time may have passed since the timer was set, so the test checks a range up to ten
    // minutes, 600 seconds, and no exact value.
    EXPECT_GT(f.controller->sleepSecondsLeft(), 0);
    EXPECT_LE(f.controller->sleepSecondsLeft(), 600);
    // Called directly so that nobody waits ten minutes. It pauses the playback and also clears the
    // timer, so a later resume is not paused by it again.
    f.controller->sleepTimerElapsed();
    EXPECT_EQ(f.controller->status(), TTSStatus::paused);
    EXPECT_EQ(f.controller->sleepTimerType(), DelayPauseType::none);
    f.controller->setSleepTimer(DelayPauseType::custom, 0); // no minutes: no timer
    EXPECT_EQ(f.controller->sleepTimerType(), DelayPauseType::none);
    f.controller->setSleepTimer(DelayPauseType::custom, 1);
    // A one-minute timer is still running here; shutting down has to clear it as well as stop the
    // engine.
    f.controller->shutdown();
    EXPECT_TRUE(f.controller->isShutDown());
    EXPECT_EQ(f.controller->sleepTimerType(), DelayPauseType::none);
    EXPECT_GE(f.engine->stops, 1);
}

TEST(VoiceList, EngineVoicesComeFirstAndUserVoicesFollowUncategorized)
{
    VoiceList list;
    int asked = 0;
    list.setSystemVoiceSource([&] {
        ++asked;
        return QList<QVariantMap>{ { { "name", "sys" }, { "locale", "zh-CN" }, { "gender", 1 } } };
    });
    TTSVoice user;
    user.id = QStringLiteral("u1");
    user.name = QStringLiteral("Mine");
    user.url = QStringLiteral("http://127.0.0.1/tts");
    list.setUserVoices({ user });
    list.load(true, true);
    // The second load must not ask the engine again, so the count stays at 1.
    list.load(true, true);
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(list.voices().size(), 1); // no database here: the user's voices read again are none
    list.setUserVoices({ user });
    ASSERT_EQ(list.voices().size(), 2);
    EXPECT_EQ(list.voices()[0].id, "sys");
    EXPECT_EQ(list.voices()[0].group, "system");
    EXPECT_EQ(list.voices()[0].locale, "zh-CN");
    // The engine's gender number is mapped and not copied: 1 becomes 2 here.
    EXPECT_EQ(list.voices()[0].sex, 2);
    EXPECT_TRUE(list.voices()[0].isLocal);
    EXPECT_FALSE(isHttpVoice(list.voices()[0]));
    EXPECT_EQ(list.voices()[1].group, "uncategorized");
    EXPECT_TRUE(isHttpVoice(list.voices()[1]));
    // A source that throws gives an empty list; the exception must not reach the caller.
    EXPECT_EQ(loadSystemVoices([]() -> QList<QVariantMap> { throw std::runtime_error("down"); }).size(), 0);
}

// The default voice is the first: it must speak the interface language where the engine has it.
TEST(VoiceList, InterfaceLanguageVoicesComeFirstAndUnnamedLanguagesHaveNoLocale)
{
    // The engine's order puts other languages first on purpose. "C" names no language, so the
    // voice with it gets no locale and is never moved forward.
    const QList<QVariantMap> engine{ { { "name", "Armenian" }, { "locale", "hy-AM" } },
                                     { { "name", "Mandarin" }, { "locale", "C" } },
                                     { { "name", "English" }, { "locale", "en-US" } },
                                     { { "name", "Cantonese" }, { "locale", "yue-HK" } },
                                     { { "name", "Chinese" }, { "locale", "zh-CN" } } };
    // For zh_CN the exact match comes first and the related Cantonese second, although the engine
    // lists them the other way round. The remaining voices keep the engine's order behind them.
    const struct {
        const char *language;
        QStringList order;
    } cases[] = { { "zh_CN", { "Chinese", "Cantonese", "Armenian", "Mandarin", "English" } },
                  { "en", { "English", "Armenian", "Mandarin", "Cantonese", "Chinese" } } };
    for (const auto &c : cases) {
        LocaleSettings::instance().setLocaleByName(QString::fromLatin1(c.language));
        QStringList names;
        for (const TTSVoice &v : loadSystemVoices([&] { return engine; }))
            names.append(v.name);
        EXPECT_EQ(names, c.order) << c.language;
    }
    // The loop ended with "en", and the next check needs a Chinese interface: without a zh-CN
    // voice, Cantonese must still come before Armenian.
    LocaleSettings::instance().setLocaleByName(QStringLiteral("zh_CN"));
    QList<QVariantMap> onlyCantonese{ engine[0], engine[3] };
    EXPECT_EQ(loadSystemVoices([&] { return onlyCantonese; }).first().name, "Cantonese");
    // A voice of a language the toolkit cannot name is not refused for the text's script.
    const TTSVoice unnamed = mapSystemVoice(engine[1]);
    EXPECT_FALSE(unnamed.locale.has_value());
    EXPECT_TRUE(voiceFitsText(unnamed.locale.value_or(QString()), QStringLiteral("第一段")));
}

TEST(VoiceList, FollowsTheVoiceTableAndTheEditorsDeletes)
{
    // The table has to start empty, since the list is expected to be empty right after it begins
    // to watch.
    testenv::useFreshDatabase();
    TtsVoiceDao &dao = ServiceLocator::instance().get<TtsVoiceDao>();
    VoiceList list;
    list.watch(dao.watchAllVoices());
    EXPECT_TRUE(list.voices().isEmpty());
    TTSVoice voice;
    voice.id = QStringLiteral("v1");
    voice.name = QStringLiteral("Mine");
    voice.url = QStringLiteral("https://tts.example/x");
    voice.createAt = voice.updateAt = Timestamp::nowLocal();
    dao.upsertVoices({ voice });
    // Changes to the watched table reach the list through the event loop, not within the upsert
    // call.
    ASSERT_TRUE(waitUntil([&] { return list.voices().size() == 1; }));
    EXPECT_EQ(list.voices()[0].name, "Mine");
    EXPECT_EQ(list.voices()[0].group, "uncategorized");
    // A controller on that list speaks through the HTTP engine for it; a deleted chosen voice
    // falls back to the first one left.
    FakeEngine *system = nullptr, *http = nullptr;
    ListenController controller([&] {
        auto e = std::make_unique<FakeEngine>();
        system = e.get();
        return e;
    }, [&] {
        auto e = std::make_unique<FakeEngine>();
        // This engine offers no voices of its own, so the list holds "a", "b" and then the user's
        // "v1", three in all.
        e->names.clear();
        http = e.get();
        return e;
    }, &list);
    controller.initTtsEngines();
    ASSERT_EQ(list.voices().size(), 3);
    EXPECT_EQ(list.voices()[2].id, "v1");
    controller.setBook(QStringLiteral("book"), 1, [](int) { return QtFuture::makeReadyFuture(paragraphsContent({ "one", "two" })); });
    controller.switchVoice(QStringLiteral("v1"), false);
    controller.playChapter(0, 0, false, true);
    ASSERT_TRUE(waitUntil([&] { return http->spoken.size() == 1; }));
    EXPECT_TRUE(system->spoken.isEmpty());
    EXPECT_EQ(http->voice, "v1");
    dao.deleteVoicesByIds({ QStringLiteral("v1") });
    // Waits until the list has dropped the voice, so the next start really has to choose another
    // one.
    ASSERT_TRUE(waitUntil([&] { return list.voices().size() == 2; }));
    controller.stopPlayback();
    // The stop kept the position at "one", so it is spoken again from there, now by the system
    // engine with voice "a".
    controller.togglePlayback();
    EXPECT_EQ(system->spoken, QStringList{ "one" });
    EXPECT_EQ(controller.voice(), "a");
}

TEST(ListenController, StartingAgainInTheLastSectionNeedsNoLoadUnlessItsKeyChanged)
{
    FakeEngine *engine = nullptr;
    VoiceList voices;
    ListenController controller([&] {
        auto e = std::make_unique<FakeEngine>();
        engine = e.get();
        return e;
    }, {}, &voices);
    controller.initTtsEngines();
    int loads = 0;
    // The key function reads it by reference: section 0 has the key "01" at first and "02" after
    // the change, which makes the section held by the controller out of date.
    QString rulesVersion = QStringLiteral("1");
    controller.setBook(QStringLiteral("book"), 2, [&](int) {
        ++loads;
        return QtFuture::makeReadyFuture(paragraphsContent({ "one", "two" }));
    }, [&](int section) { return QString::number(section) + rulesVersion; });
    controller.playChapter(0, 0, false, true);
    ASSERT_TRUE(waitUntil([&] { return engine->spoken.size() == 1; }));
    controller.playChapter(0, 1, false, true);
    ASSERT_TRUE(waitUntil([&] { return engine->spoken.size() == 2; }));
    EXPECT_EQ(engine->spoken.last(), "two");
    // The second start was in the same section with the same key, so only the position changed and
    // the loader was not called.
    EXPECT_EQ(loads, 1);
    rulesVersion = QStringLiteral("2");
    controller.playChapter(0, 0, false, true);
    ASSERT_TRUE(waitUntil([&] { return engine->spoken.size() == 3; }));
    EXPECT_EQ(loads, 2);
}

// The platform engine connects on a thread of its own for seconds: the UI thread never waits for
// it, and a trial or playback asked for meanwhile follows once it has connected (the last one
// asked for).
TEST(ListenController, StartsWithoutWaitingForThePlatformEngine)
{
    // The settings test may have saved a voice and a rate, and the trial writes to the same
    // controller settings; each order of tests has to give the same result.
    testenv::useFreshSettingsStore();
    // Each row makes its request while the engine is still connecting and lists all that may be
    // spoken afterwards. A newer request replaces the older: playback drops the trial, and setting
    // another book, even one without sections, drops it too.
    const struct {
        const char *name;
        std::function<void(ListenController &)> ask;
        QStringList spoken;
    } cases[] = {
        { "a trial", [](ListenController &c) { c.tryVoice(QStringLiteral("b"), QStringLiteral("trial")); }, { "trial" } },
        { "playback after a trial",
          [](ListenController &c) {
              c.tryVoice(QStringLiteral("b"), QStringLiteral("trial"));
              c.setBook(QStringLiteral("book"), 1, [](int) { return QtFuture::makeReadyFuture(paragraphsContent({ "one", "two" })); });
              c.playChapter(0, 1, false, true);
          },
          { "two" } },
        { "the play button",
          [](ListenController &c) {
              c.setBook(QStringLiteral("book"), 1, [](int) { return QtFuture::makeReadyFuture(paragraphsContent({ "one", "two" })); });
              c.togglePlayback();
          },
          { "one" } },
        { "a trial, then a stop", [](ListenController &c) {
              c.tryVoice(QStringLiteral("b"), QStringLiteral("trial"));
              c.setBook(QStringLiteral("other"), 0, {});
          }, {} },
    };
    for (const auto &c : cases) {
        QPromise<void> connecting;
        // A started promise that is not finished keeps the engine's future open, so the test alone
        // decides when the connection is made.
        connecting.start();
        FakeEngine *engine = nullptr;
        VoiceList voices;
        ListenController controller([&] {
            auto e = std::make_unique<FakeEngine>();
            e->startable = connecting.future();
            engine = e.get();
            return e;
        }, {}, &voices);
        controller.initTtsEngines();
        ASSERT_NE(engine, nullptr) << c.name;
        EXPECT_TRUE(controller.isStarting()) << c.name;
        EXPECT_FALSE(controller.isStarted()) << c.name;
        c.ask(controller);
        // Nothing may be spoken yet, but waiting is no error either, so the error text stays
        // empty.
        EXPECT_TRUE(engine->spoken.isEmpty()) << c.name;
        EXPECT_TRUE(controller.errorText().isEmpty()) << c.name;
        connecting.finish();
        ASSERT_TRUE(waitUntil([&] { return controller.isStarted(); })) << c.name;
        EXPECT_FALSE(controller.isStarting()) << c.name;
        // The fake sets this when start() comes before the future has finished, which would mean
        // the controller had not waited for it.
        EXPECT_FALSE(engine->startedEarly) << c.name;
        EXPECT_EQ(voices.voices().size(), 2) << c.name; // the platform's voices, listed once connected
        if (!c.spoken.isEmpty())
            ASSERT_TRUE(waitUntil([&] { return engine->spoken.size() == c.spoken.size(); })) << c.name;
        // Compares the whole list, so a replaced trial that was spoken after all fails the row
        // too.
        EXPECT_EQ(engine->spoken, c.spoken) << c.name;
        EXPECT_TRUE(controller.errorText().isEmpty()) << c.name;
    }
}
