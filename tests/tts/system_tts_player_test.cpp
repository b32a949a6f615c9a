#include "support/loopback_http.h"
#include "tts/system_tts_player.h"
#include "tts/voice_list.h"

#include <QTest>
#include <gtest/gtest.h>

// The one test on the platform engine. Machines without a voice skip it; without a sound server
// (PULSE_SERVER unset: the tests' own runtime folder holds none) speech-dispatcher begins but never
// reports the end, so only the start is checked there.
TEST(SystemTtsPlayer, SpeaksWithTheFirstVoiceAndReportsTheEnd)
{
    SystemTtsPlayer player;
    QString error;
    if (!player.start(error) || player.voiceMaps().isEmpty())
        GTEST_SKIP() << "no system voice: " << error.toStdString();
    bool finished = false;
    QString failure;
    player.finished = [&] { finished = true; };
    player.failed = [&](const QString &e) { failure = e; };
    const TTSVoice voice = mapSystemVoice(player.voiceMaps().first());
    EXPECT_FALSE(voice.name.isEmpty());
    player.setVoice(voice);
    player.setRate(1.0);
    player.speak(QStringLiteral("a"), QString());
    // Speaking or failed, the engine never stays silent.
    ASSERT_TRUE(testenv::waitUntil([&] { return player.speakingStarted() || !failure.isEmpty(); }, 20000));
    if (!failure.isEmpty())
        GTEST_SKIP() << "the engine cannot speak here: " << failure.toStdString();
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        player.stop();
        GTEST_SKIP() << "no sound server: the end of speech is not reported";
    }
    EXPECT_TRUE(testenv::waitUntil([&] { return finished || !failure.isEmpty(); }, 20000));
    EXPECT_TRUE(finished) << failure.toStdString();

    // A pause and a resume still end the paragraph (the platform's own pause left it silent).
    finished = false;
    player.speak(QStringLiteral("one two three four five six seven eight nine ten"), QString());
    ASSERT_TRUE(testenv::waitUntil([&] { return player.speakingStarted() || !failure.isEmpty(); }, 20000));
    player.pause();
    QTest::qWait(300);
    EXPECT_FALSE(finished);
    player.resume();
    EXPECT_TRUE(testenv::waitUntil([&] { return finished || !failure.isEmpty(); }, 30000));
    EXPECT_TRUE(finished) << failure.toStdString();
}
