/*
 * Drives the pull-down lock view and the privacy page through clicks and key presses on a shown
 * window, and checks what the user sees against the stored lock state. The fixture gives each test
 * a fresh settings store, English labels and a locked PrivateBooks, which is one instance shared
 * by the whole process. Dialogs are found through the overlays open on the window, not through the
 * widget that opened them. Password checks finish off the UI thread, so the tests first look at
 * the waiting state, then let the event loop run until the outcome arrives.
 */
#include "i18n/paired_text.h"
#include "settings/app_settings.h"
#include "settings/private_books.h"
#include "settings/ui/lock_password_dialog.h"
#include "settings/ui/privacy_settings_page.h"
#include "settings/ui/pull_to_unlock_view.h"
#include "shell_test_support.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/toggle_switch.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {
class LockViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shelltest::freshSettings();
        setChineseInterface(false);
        PrivateBooks::instance().setLocked(true);
        window = std::make_unique<QWidget>();
        window->resize(900, 700);
        window->show();
        (void)QTest::qWaitForWindowExposed(window.get());
    }
    void TearDown() override
    {
        // Deleting the window takes its child views and dialogs along, and settle() then runs
        // deletions that were only posted; the shared lock state is reset after that, with the
        // widgets gone.
        window.reset();
        shelltest::settle();
        PrivateBooks::instance().setLocked(true);
    }
    LockPasswordDialog *openPasswordDialog() const
    {
        const QList<DialogOverlay *> open = DialogOverlay::openOn(window.get());
        // Null when no overlay is open and also when the last one holds another kind of view, so a
        // null result does not prove the window has no dialog.
        return open.isEmpty() ? nullptr : qobject_cast<LockPasswordDialog *>(open.last()->view());
    }

    std::unique_ptr<QWidget> window;
};
} // namespace

TEST_F(LockViewTest, PullingPastTheTriggerAsksForThePasswordAndOnlyTheRightOneUnlocks)
{
    ASSERT_TRUE(enablePrivateBookLock(QStringLiteral("pw"), 1000));
    auto *list = new QListWidget;
    auto *view = new PullToUnlockView(list, window.get());
    view->resize(600, 500);
    view->show();
    EXPECT_EQ(view->headerText(), QStringLiteral("Pull to Unlock"));

    // Two distances frame the trigger: 40 stays a drag and springs back, while the 80 used below
    // arms the pull.
    view->pullBy(40);
    EXPECT_EQ(view->state(), PullState::drag);
    view->release(); // not far enough: springs back
    EXPECT_EQ(view->state(), PullState::inactive);
    EXPECT_EQ(openPasswordDialog(), nullptr);

    struct Attempt {
        QString typed; // empty: cancel
        const char *done;
        bool hidden;
    };
    // The right password comes last: it unlocks the books, and a pull started after that would
    // lock instead of asking.
    for (const Attempt &a : { Attempt { QString(), "Unlock Failed", true }, Attempt { QStringLiteral("nope"), "Unlock Failed", true },
                              Attempt { QStringLiteral("pw"), "Unlocked Successfully", false } }) {
        view->pullBy(80);
        EXPECT_EQ(view->state(), PullState::armed);
        EXPECT_EQ(view->headerText(), QStringLiteral("Release to Unlock"));
        view->release();
        EXPECT_EQ(view->state(), PullState::processing);
        LockPasswordDialog *dialog = openPasswordDialog();
        ASSERT_NE(dialog, nullptr);
        if (a.typed.isEmpty()) {
            QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        } else {
            QTest::keyClicks(dialog->passwordField(), a.typed);
            QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
            // The check runs on a worker: the window goes on, the dialog waits and the pull stays
            // processing until it is done.
            EXPECT_TRUE(dialog->isWaiting());
            EXPECT_FALSE(dialog->okButton()->isEnabled());
            EXPECT_EQ(openPasswordDialog(), dialog);
            EXPECT_EQ(view->state(), PullState::processing);
            EXPECT_TRUE(privateBooksHidden());
            // qWaitFor keeps the event loop running, which delivering the worker's result needs;
            // the 60000 ms are only an upper limit.
            EXPECT_TRUE(QTest::qWaitFor([&] { return view->state() == PullState::done; }, 60000));
        }
        shelltest::settle();
        EXPECT_EQ(openPasswordDialog(), nullptr);
        EXPECT_EQ(view->state(), PullState::done);
        EXPECT_EQ(view->headerText(), QLatin1String(a.done));
        EXPECT_EQ(privateBooksHidden(), a.hidden);
        EXPECT_EQ(view->headerIconOpen(), !a.hidden);
    }

    // Unlocked: the next pull locks at once.
    view->pullBy(80);
    EXPECT_EQ(view->headerText(), QStringLiteral("Release to Lock"));
    view->release();
    EXPECT_EQ(openPasswordDialog(), nullptr);
    EXPECT_EQ(view->headerText(), QStringLiteral("Locked Successfully"));
    EXPECT_TRUE(privateBooksHidden());
}

TEST_F(LockViewTest, WithTheLockOffThereIsNothingToPull)
{
    // The fixture sets the locked flag but the fresh settings leave the lock switched off, so even
    // 100, well past the 80 that arms a pull above, has no effect.
    auto *view = new PullToUnlockView(new QListWidget, window.get());
    view->show();
    view->pullBy(100);
    view->release();
    EXPECT_EQ(view->state(), PullState::inactive);
    EXPECT_EQ(openPasswordDialog(), nullptr);
    EXPECT_FALSE(privateBooksHidden());
}

TEST_F(LockViewTest, ThePrivacySwitchSetsAPasswordAndTurningItOffNeedsIt)
{
    auto *page = new PrivacySettingsPage(window.get());
    page->resize(900, 700);
    page->show();
    EXPECT_FALSE(page->hasBiometricSwitch());
    EXPECT_TRUE(page->trackSwitch()->isChecked());

    QTest::mouseClick(page->privateBooksSwitch(), Qt::LeftButton);
    LockPasswordDialog *create = openPasswordDialog();
    ASSERT_NE(create, nullptr);
    ASSERT_NE(create->repeatField(), nullptr);
    // A cancelled creation must put the switch back, or it would show a lock that was never
    // stored.
    QTest::mouseClick(create->cancelButton(), Qt::LeftButton);
    shelltest::settle();
    EXPECT_FALSE(page->privateBooksSwitch()->isChecked());
    EXPECT_FALSE(readSetting(securityEnabledSetting()));

    QTest::mouseClick(page->privateBooksSwitch(), Qt::LeftButton);
    create = openPasswordDialog();
    QTest::keyClicks(create->passwordField(), QStringLiteral("secret"));
    // Differs from the first entry in the case of one letter, which is enough to keep OK disabled.
    QTest::keyClicks(create->repeatField(), QStringLiteral("secreT"));
    EXPECT_FALSE(create->okButton()->isEnabled());
    create->repeatField()->setText(QStringLiteral("secret"));
    QTest::mouseClick(create->okButton(), Qt::LeftButton);
    // The password is hashed on a worker while the dialog waits; nothing is stored before.
    EXPECT_TRUE(create->isWaiting());
    EXPECT_EQ(openPasswordDialog(), create);
    EXPECT_FALSE(readSetting(securityEnabledSetting()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return openPasswordDialog() == nullptr; }, 60000));
    shelltest::settle();
    EXPECT_TRUE(readSetting(securityEnabledSetting()));
    EXPECT_TRUE(page->privateBooksSwitch()->isChecked());
    EXPECT_TRUE(privateBooksHidden());

    // The wrong password runs first, while the lock is still on: its dialog closes too, but
    // setting and switch stay on. For secret, off is true and both must read false.
    for (const QString &typed : { QStringLiteral("wrong"), QStringLiteral("secret") }) {
        QTest::mouseClick(page->privateBooksSwitch(), Qt::LeftButton);
        LockPasswordDialog *enter = openPasswordDialog();
        ASSERT_NE(enter, nullptr);
        EXPECT_EQ(enter->repeatField(), nullptr);
        QTest::keyClicks(enter->passwordField(), typed);
        QTest::keyClick(enter->passwordField(), Qt::Key_Return);
        EXPECT_TRUE(QTest::qWaitFor([&] { return openPasswordDialog() == nullptr; }, 60000));
        shelltest::settle();
        const bool off = typed == QStringLiteral("secret");
        EXPECT_EQ(readSetting(securityEnabledSetting()), !off);
        EXPECT_EQ(page->privateBooksSwitch()->isChecked(), !off);
    }
    EXPECT_FALSE(privateBooksHidden());
}
