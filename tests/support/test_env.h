#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QtGlobal>
#include <QString>

#include <functional>

// Test helpers shared by every test executable.
namespace testenv {

// Runs the event loop until the condition holds or 10 s passed; gives the condition.
inline bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A fresh temporary folder for this test process (removed at exit).
QString tempRoot();
// A new empty folder under tempRoot().
QString makeTempDir(const QString &prefix = QStringLiteral("t"));
// The environment for a child program whose HOME and XDG data, config and cache folders lie
// under `home`.
QProcessEnvironment environmentWithHome(const QString &home,
                                        QProcessEnvironment base = QProcessEnvironment::systemEnvironment());
// Points AppFolders at a new empty data root and returns it.
QString useFreshDataRoot();
// A fresh data root with the settings store open on it (boxes "settings", "delete_log",
// "create_log" in its databases folder); returns the root.
QString useFreshSettingsStore();
// A fresh settings store and an empty service locator with the database services registered
// (the database file opens on first use); returns the root.
QString useFreshDatabase();
// Every byte of the files in a folder of boxes (the box files and their side files; not the key
// file), to look for text stored in the clear.
QByteArray boxFileBytes(const QString &folder);
// The path of a file under tests/fixtures.
QString fixture(const QString &relative);

// While it lives, no file of this process may grow past `bytes` (writes beyond fail with EFBIG,
// the signal that would end the process is ignored): a full disk as the process sees it.
class FileSizeLimit {
public:
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    // The same for a child process, from QProcess::setChildProcessModifier (async-signal-safe).
    static void applyInChild(qint64 bytes);

private:
    qint64 m_previous;
};

} // namespace testenv
