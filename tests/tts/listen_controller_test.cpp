#include "settings/box_store.h"
#include "support/loopback_http.h"
#include "support/test_env.h"
#include "tts/listen_controller.h"

#include <QFuture>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using testenv::waitUntil;
using Sections = QList<QStringList>;

// Records calls; a paragraph ends only when the test says so.
struct FakeEngine : TtsEngine {
    bool startOk = true;
    QStringList names{ QStringLiteral("a"), QStringLiteral("b") };
    QStringList spoken;
    QString voice;
    double rate = 99;
    int pauses = 0, resumes = 0, stops = 0;
    std::function<void()> onPause, onStop;

    bool start(QString &error) override
    {
        if (!startOk)
            error = QStringLiteral("no engine");
        return startOk;
    }
    QStringList voiceNames() const override { return names; }
    void setVoice(const QString &name) override { voice = name; }
    void setRate(double r) override { rate = r; }
    void speak(const QString &text) override { spoken << text; }
    void pause() override
    {
        ++pauses;
        if (onPause)
            onPause();
    }
    void resume() override { ++resumes; }
    void stop() override
    {
        ++stops;
        if (onStop)
            onStop();
    }
};

ChapterContent paragraphsContent(const QStringList &paragraphs)
{
    ElementList elements;
    for (int p = 0; p < paragraphs.size(); ++p) {
        for (const QChar c : paragraphs[p]) {
            auto e = std::make_shared<TextElement>(QString(c));
            e->paragraphIndex = p;
            elements.push_back(e);
        }
    }
    return ChapterContent(std::move(elements));
}

struct Fixture {
    FakeEngine *engine = nullptr;
    std::unique_ptr<ListenController> controller;

    explicit Fixture(Sections sections, bool startOk = true)
    {
        controller = std::make_unique<ListenController>([this, startOk] {
            auto e = std::make_unique<FakeEngine>();
            e->startOk = startOk;
            engine = e.get();
            return e;
        });
        controller->initTtsEngines();
        controller->setBook(QStringLiteral("book"), int(sections.size()), [sections](int i) {
            return QtFuture::makeReadyFuture(paragraphsContent(sections[i]));
        });
    }
    bool speaking(int count) { return waitUntil([&] { return engine->spoken.size() >= count; }); }
    void finishParagraph() { engine->finished(); }
};

} // namespace

TEST(ListenParagraphs, GroupsTextByParagraphAndDropsEmptyOnes)
{
    const auto paragraphs = listenParagraphsOf(paragraphsContent({ "ab", "  ", "", "cd" }));
    ASSERT_EQ(paragraphs.size(), 2u);
    EXPECT_EQ(paragraphs[0].paragraphIndex, 0);
    EXPECT_EQ(paragraphs[0].text, "ab");
    EXPECT_EQ(paragraphs[1].paragraphIndex, 3);
    EXPECT_EQ(paragraphs[1].text, "cd");
}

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

TEST(ListenRate, MapsMultiplierByLog2Clamped)
{
    const struct {
        double rate, qt;
    } cases[] = { { 1.0, 0.0 }, { 0.5, -1.0 }, { 0.1, -1.0 }, { 2.0, 1.0 }, { 3.0, 1.0 }, { 1.5, std::log2(1.5) } };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(qtSpeechRate(c.rate), c.qt) << c.rate;
}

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
    EXPECT_EQ(f.controller->currentParagraphIndex(), -2);
    const std::vector<std::pair<int, int>> expected{ { 0, 1 }, { 2, 0 }, { 2, -2 } };
    EXPECT_EQ(moves, expected);
}

TEST(ListenController, StandsWithoutSpeakingAndClampsPlainPositions)
{
    Fixture f(Sections{ { "one", "two" } });
    f.controller->playChapter(0, 9, false, false);
    ASSERT_TRUE(waitUntil([&] { return f.controller->currentPosition() == 1; }));
    EXPECT_TRUE(f.engine->spoken.isEmpty());
    EXPECT_EQ(f.controller->status(), TTSStatus::stopped);
    f.controller->togglePlayback();
    EXPECT_EQ(f.engine->spoken, QStringList{ "two" });
}

TEST(ListenController, ToggleIsIgnoredWhilePausingOrStopping)
{
    Fixture f(Sections{ { "one", "two" } });
    f.controller->playChapter(0, 0, false, true);
    ASSERT_TRUE(f.speaking(1));
    f.engine->onPause = [&] { f.controller->togglePlayback(); };
    f.controller->togglePlayback();
    EXPECT_EQ(f.controller->status(), TTSStatus::paused);
    EXPECT_EQ(f.engine->pauses, 1);
    EXPECT_EQ(f.engine->resumes, 0);
    f.controller->togglePlayback();
    EXPECT_EQ(f.controller->status(), TTSStatus::playing);
    f.engine->onStop = [&] { f.controller->togglePlayback(); };
    f.controller->stopPlayback();
    EXPECT_EQ(f.controller->status(), TTSStatus::stopped);
    EXPECT_EQ(f.engine->pauses, 1);
    EXPECT_EQ(f.engine->spoken.size(), 1);
}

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
    ListenController controller;
    controller.initTtsEngines();
    controller.togglePlayback();
    EXPECT_FALSE(controller.errorText().isEmpty());
    EXPECT_TRUE(controller.isShutDown());
}

TEST(ListenController, ConfigKeepsVoiceAndRateAndFallsBackToTheFirstVoice)
{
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
        EXPECT_DOUBLE_EQ(f.engine->rate, 1.0);
    }
    writeTtsConfig(TTSConfig{ QStringLiteral("gone"), std::nullopt });
    {
        Fixture f(Sections{ { "one" } });
        EXPECT_EQ(f.controller->voice(), "a");
        EXPECT_DOUBLE_EQ(f.controller->rate(), 1.0);
    }
    boxes::find(QStringLiteral("settings"))->put(QStringLiteral("tts.config"), QStringLiteral("[1"));
    {
        Fixture f(Sections{ { "one" } });
        EXPECT_EQ(f.controller->voice(), "a");
        EXPECT_DOUBLE_EQ(f.controller->rate(), 1.0);
    }
}
