// The wake lock against a fake org.freedesktop.ScreenSaver on a private session bus.
#include "view/page/reader/screen_saver_inhibitor.h"

#include "support/log_capture.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Plays the service side of the D-Bus interface. The class info sets the interface name the slots
// are exported under; without it Qt would derive one from the class name and calls to
// org.freedesktop.ScreenSaver would not match. `held` has the cookies not yet given back, while
// `inhibits` counts the calls made, so a test can tell a repeated request from a released one.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QList<uint> held;
    int inhibits = 0;
    QString lastApplication;

public Q_SLOTS:
    uint Inhibit(const QString &application, const QString &reason)
    {
        Q_UNUSED(reason);
        lastApplication = application;
        // `inhibits` is not lowered by a release, so cookies do not repeat: the first call gives
        // 101, the second 102. A late release of 101 can therefore not drop 102.
        const uint cookie = uint(100 + ++inhibits);
        held << cookie;
        return cookie;
    }
    void UnInhibit(uint cookie) { held.removeAll(cookie); }
};

// A session bus of its own, ended with the test.
class PrivateBus {
public:
    // Failure leaves `address` empty instead of raising an error, so a test has to check it before
    // calling connect().
    PrivateBus()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            return;
        // --nofork keeps the daemon a direct child, which lets the destructor end it with kill();
        // --print-address=1 sends the bus address to standard output, where readLine() picks it
        // up.
        m_process.start(daemon, { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                                  QStringLiteral("--print-address=1") });
        if (!m_process.waitForStarted() || !m_process.waitForReadyRead(10000))
            return;
        address = QString::fromUtf8(m_process.readLine().trimmed());
    }
    ~PrivateBus()
    {
        // Qt keeps a named connection until it is disconnected by name. Closing them here, while
        // the daemon still runs, also frees the names for another test.
        for (const QString &name : m_names)
            QDBusConnection::disconnectFromBus(name);
        m_process.kill();
        m_process.waitForFinished();
    }
    QDBusConnection connect(const QString &name)
    {
        m_names << name;
        return QDBusConnection::connectToBus(address, name);
    }
    QString address;

private:
    QProcess m_process;
    QStringList m_names;
};

} // namespace

TEST(ScreenSaverInhibitor, InhibitsWhileOnAndReleasesWhenOffOrGone)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon (Debian package dbus) did not start";
    QDBusConnection serviceSide = bus.connect(QStringLiteral("service"));
    ASSERT_TRUE(serviceSide.isConnected());
    FakeScreenSaver saver;
    ASSERT_TRUE(serviceSide.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &saver,
                                           QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(serviceSide.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));

    {
        ScreenSaverInhibitor inhibitor(bus.connect(QStringLiteral("reader")));
        inhibitor.set(true);
        inhibitor.set(true); // a second call holds no second inhibition
        // The fake lives in this same thread, so both its slot and the reply need the event loop
        // that qWaitFor() runs.
        ASSERT_TRUE(QTest::qWaitFor([&] { return inhibitor.held(); }, 10000));
        EXPECT_EQ(saver.held.size(), 1);
        EXPECT_EQ(saver.inhibits, 1);
        EXPECT_EQ(saver.lastApplication, QStringLiteral("Folimo"));

        inhibitor.set(false);
        // The inhibitor reports the release at once, but the fake hears of it only when its call
        // is dispatched, hence the wait on the next line.
        EXPECT_FALSE(inhibitor.held());
        ASSERT_TRUE(QTest::qWaitFor([&] { return saver.held.isEmpty(); }, 10000));

        // Switched off before the reply came: the inhibition is released as soon as it does.
        inhibitor.set(true);
        inhibitor.set(false);
        // The list is empty before the second request arrives too, so waiting for the count first
        // keeps the next check from passing too early.
        ASSERT_TRUE(QTest::qWaitFor([&] { return saver.inhibits == 2; }, 10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return saver.held.isEmpty(); }, 10000));
        EXPECT_FALSE(inhibitor.held());

        inhibitor.set(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return inhibitor.held(); }, 10000));
        EXPECT_EQ(saver.held.size(), 1);
    }
    // The inhibitor went away (the application closing) holding one: it is released.
    EXPECT_TRUE(QTest::qWaitFor([&] { return saver.held.isEmpty(); }, 10000));
}

TEST(ScreenSaverInhibitor, WithoutAServiceLogsOnceAndGoesOn)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon (Debian package dbus) did not start";
    testenv::LogCapture log;
    ScreenSaverInhibitor inhibitor(bus.connect(QStringLiteral("lonely")));
    for (int i = 0; i < 3; ++i) {
        inhibitor.set(true);
        QTest::qWait(200);
        inhibitor.set(false);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.contains(QStringLiteral("screen wake lock not available")); }, 10000));
    // Leaves time for a second message to turn up before the count is taken.
    QTest::qWait(200);
    EXPECT_EQ(log.messages().filter(QStringLiteral("screen wake lock not available")).size(), 1);
    EXPECT_FALSE(inhibitor.held());

    // No bus at all.
    testenv::LogCapture noBus;
    ScreenSaverInhibitor offline(QDBusConnection(QStringLiteral("never-connected")));
    offline.set(true);
    EXPECT_FALSE(offline.held());
    EXPECT_TRUE(noBus.contains(QStringLiteral("no session bus")));
}

#include "screen_saver_inhibitor_test.moc"
