/*
 * Checks the rules of the private book lock without widgets: when books are hidden, how the
 * password is stored and compared, and how a pull gesture locks or unlocks. Two things decide
 * hiding, the stored security setting and the locked flag of the process-wide PrivateBooks, so the
 * fixture resets both before a test. A pull is driven by dragStep() and then run(), which gets a
 * scripted prompt and reports success through a callback. The synchronous enable and disable calls
 * are tested first, then their background forms, which need the event loop to finish their writes.
 */
#include "i18n/paired_text.h"
#include "settings/app_settings.h"
#include "settings/private_books.h"
#include "shell_test_support.h"
#include "support/test_env.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {
constexpr int kFast = 1000; // iterations for tests; the program uses kLockPasswordIterations

class LockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shelltest::freshSettings();
        setChineseInterface(false);
        PrivateBooks::instance().setLocked(true);
    }
    void TearDown() override { PrivateBooks::instance().setLocked(true); }
};

// A prompt that answers at once with the given text (none: the user cancelled).
PullToUnlock::PasswordPrompt answering(std::optional<QString> answer, int *asked = nullptr)
{
    // The reply comes inside the prompt call itself, so any wait left in a test is for the
    // password check and not for the user. The counter behind asked must outlive the prompt.
    return [answer, asked](std::function<void(std::optional<QString>)> reply) {
        if (asked)
            ++*asked;
        reply(answer);
    };
}
} // namespace

TEST_F(LockTest, PrivateBooksAreHiddenOnlyWhileTheLockIsOnAndLocked)
{
    struct Case {
        bool enabled;
        bool locked;
        bool hidden;
    };
    for (const Case c : { Case { false, false, false }, Case { false, true, false }, Case { true, false, false },
                          Case { true, true, true } }) {
        writeSetting(securityEnabledSetting(), c.enabled);
        PrivateBooks::instance().setLocked(c.locked);
        EXPECT_EQ(privateBooksHidden(), c.hidden) << c.enabled << c.locked;
    }
    // The last case left the books hidden, so switching the setting off flips the result from true
    // to false once: one signal.
    QSignalSpy spy(&PrivateBooks::instance(), &PrivateBooks::hiddenChanged);
    writeSetting(securityEnabledSetting(), false);
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(LockTest, ThePasswordIsKeptOnlyAsASaltedHash)
{
    const QString a = hashLockPassword(QStringLiteral("open sesame"), kFast);
    const QString b = hashLockPassword(QStringLiteral("open sesame"), kFast);
    EXPECT_NE(a, b); // a fresh salt each time
    // The scheme and the iteration count, here kFast, are part of the stored text, which is why
    // verifyLockPassword() needs no count of its own.
    EXPECT_TRUE(a.startsWith(QStringLiteral("pbkdf2-sha256$1000$")));
    EXPECT_TRUE(verifyLockPassword(QStringLiteral("open sesame"), a));
    EXPECT_TRUE(verifyLockPassword(QStringLiteral("open sesame"), b));
    for (const QString &wrong : { QStringLiteral("open sesame "), QStringLiteral("Open sesame"), QString() })
        EXPECT_FALSE(verifyLockPassword(wrong, a));
    // Malformed records must answer false rather than match or crash: nothing stored, no fields, a
    // zero iteration count, another scheme, and a real record missing its last four characters.
    for (const QString &broken : { QString(), QStringLiteral("plain"), QStringLiteral("pbkdf2-sha256$0$AA==$AA=="),
                                   QStringLiteral("md5$1000$c2FsdA==$aGFzaA=="), a.left(a.size() - 4) })
        EXPECT_FALSE(verifyLockPassword(QStringLiteral("open sesame"), broken)) << broken.toStdString();

    const QString root = testenv::useFreshSettingsStore();
    ASSERT_TRUE(enablePrivateBookLock(QStringLiteral("Geheimnis-42"), kFast));
    EXPECT_TRUE(readSetting(securityEnabledSetting()));
    EXPECT_FALSE(readSetting(lockPasswordSetting()).contains(QStringLiteral("Geheimnis")));
    EXPECT_FALSE(testenv::boxFileBytes(root + QStringLiteral("/databases")).contains("Geheimnis-42"));
}

TEST_F(LockTest, TurningTheLockOnNeedsAPasswordAndOffNeedsTheSameOne)
{
    // An empty password is refused and the setting stays off, so this call cannot leave a lock
    // without a password.
    EXPECT_FALSE(enablePrivateBookLock(QString(), kFast));
    EXPECT_FALSE(readSetting(securityEnabledSetting()));
    ASSERT_TRUE(enablePrivateBookLock(QStringLiteral("pw"), kFast));
    EXPECT_TRUE(disablingLockNeedsPassword());
    EXPECT_FALSE(disablePrivateBookLock(QStringLiteral("nope")));
    EXPECT_TRUE(privateBooksHidden());
    EXPECT_TRUE(disablePrivateBookLock(QStringLiteral("pw")));
    EXPECT_FALSE(privateBooksHidden());
    EXPECT_FALSE(hasLockPassword());
}

TEST_F(LockTest, UnlockingPullAsksForThePasswordAndOnlyTheRightOneUnlocks)
{
    ASSERT_TRUE(enablePrivateBookLock(QStringLiteral("pw"), kFast));
    struct Case {
        std::optional<QString> answer;
        bool unlocks;
    };
    for (const Case &c : { Case { std::nullopt, false }, Case { QStringLiteral("wrong"), false },
                           Case { QStringLiteral("pw"), true } }) {
        // Locks again for each case; after a successful unlock the pull would run in the locking
        // direction and not ask.
        PrivateBooks::instance().setLocked(true);
        PullToUnlock pull;
        pull.dragStep();
        int asked = 0;
        std::optional<bool> result;
        pull.run(answering(c.answer, &asked), [&](bool ok) { result = ok; });
        EXPECT_EQ(asked, 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 60000));
        EXPECT_EQ(*result, c.unlocks);
        EXPECT_EQ(privateBooksHidden(), !c.unlocks);
        // The direction is taken from the start of the pull: after the right password the books
        // are already unlocked, yet pullStartedLocked() still selects the unlock wording.
        EXPECT_EQ(pullToUnlockLabel(PullState::done, pull.pullStartedLocked(), pull.unlockSucceeded()),
                  c.unlocks ? QStringLiteral("Unlocked Successfully") : QStringLiteral("Unlock Failed"));
        EXPECT_EQ(pullToUnlockIconOpen(PullState::done, pull.pullStartedLocked(), pull.unlockSucceeded()), c.unlocks);
    }
}

TEST_F(LockTest, LockingPullNeedsNoPasswordAndWithoutAStoredOneNothingUnlocks)
{
    ASSERT_TRUE(enablePrivateBookLock(QStringLiteral("pw"), kFast));
    PrivateBooks::instance().setLocked(false);
    PullToUnlock lockPull;
    lockPull.dragStep();
    int asked = 0;
    bool done = false;
    // The prompt holds the right answer but must stay unused, so asked remains 0. The flag done is
    // read straight after run(), so locking has to finish within the call.
    lockPull.run(answering(QStringLiteral("pw"), &asked), [&](bool ok) { done = ok; });
    EXPECT_TRUE(done);
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(privateBooksHidden());
    EXPECT_EQ(pullToUnlockLabel(PullState::done, lockPull.pullStartedLocked(), lockPull.unlockSucceeded()),
              QStringLiteral("Locked Successfully"));

    // The lock switched on some other way, with no password stored: the books stay hidden.
    writeSetting(lockPasswordSetting(), QString());
    PullToUnlock pull;
    pull.dragStep();
    std::optional<bool> result;
    pull.run(answering(QStringLiteral("anything")), [&](bool ok) { result = ok; });
    EXPECT_EQ(result, std::optional<bool>(false));
    EXPECT_TRUE(privateBooksHidden());
    EXPECT_FALSE(checkBiometricAvailable());
}

TEST_F(LockTest, TheBackgroundFormsDeriveOnAWorkerAndWriteAfterwards)
{
    // Waits by running events; blocking on result() instead would stop the loop that the pending
    // writes need.
    auto settled = [](const QFuture<bool> &f) { return QTest::qWaitFor([&] { return f.isFinished(); }, 60000); };
    // Here result() blocks this thread without running its event loop, so the refusal must not
    // depend on that loop or the test would hang.
    EXPECT_FALSE(enablePrivateBookLockInBackground(QString(), kFast).result());

    QFuture<bool> enabling = enablePrivateBookLockInBackground(QStringLiteral("pw"), kFast);
    // The writes wait for the UI thread's event loop: nothing is stored yet.
    EXPECT_FALSE(readSetting(securityEnabledSetting()));
    EXPECT_FALSE(hasLockPassword());
    ASSERT_TRUE(settled(enabling));
    EXPECT_TRUE(enabling.result());
    EXPECT_TRUE(readSetting(securityEnabledSetting()));
    EXPECT_TRUE(verifyLockPassword(QStringLiteral("pw"), readSetting(lockPasswordSetting())));

    struct Case {
        QString typed;
        bool off;
    };
    // The wrong password goes first because pw removes the stored one: nope leaves lock and hash
    // in place, then pw clears both.
    for (const Case &c : { Case { QStringLiteral("nope"), false }, Case { QStringLiteral("pw"), true } }) {
        QFuture<bool> disabling = disablePrivateBookLockInBackground(c.typed);
        ASSERT_TRUE(settled(disabling));
        EXPECT_EQ(disabling.result(), c.off) << c.typed.toStdString();
        EXPECT_EQ(readSetting(securityEnabledSetting()), !c.off);
        EXPECT_EQ(hasLockPassword(), !c.off);
    }
    // Without a stored password turning it off needs nothing.
    writeSetting(securityEnabledSetting(), true);
    EXPECT_TRUE(disablePrivateBookLockInBackground(QString()).result());
    EXPECT_FALSE(readSetting(securityEnabledSetting()));
}

TEST_F(LockTest, PullLabelsFollowTheStateAndTheDirection)
{
    struct Case {
        PullState state;
        bool startedLocked;
        const char *text;
        bool open;
    };
    // Until the pull is done, the icon shows the state it started from: closed when unlocking,
    // open when locking. The states ready and processed share the wording of processing.
    const QList<Case> cases {
        { PullState::inactive, true, "Pull to Unlock", false }, { PullState::drag, false, "Pull to Lock", true },
        { PullState::armed, true, "Release to Unlock", false }, { PullState::armed, false, "Release to Lock", true },
        { PullState::processing, true, "Unlocking", false },     { PullState::ready, false, "Locking", true },
        { PullState::processed, true, "Unlocking", false },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(pullToUnlockLabel(c.state, c.startedLocked, false), QLatin1String(c.text));
        EXPECT_EQ(pullToUnlockIconOpen(c.state, c.startedLocked, false), c.open) << c.text;
    }
    setChineseInterface(true);
    EXPECT_EQ(pullToUnlockLabel(PullState::drag, true, false), QStringLiteral("下拉解锁"));
    setChineseInterface(false);
}
