/*
 * Gives tests their own folders, settings and database, and can cap how large the files of the
 * process grow. The useFresh functions build on one another: the database one calls the settings
 * one, which calls the data root one, so each call starts in a new folder under one temporary
 * root. They change state shared by the whole process, so the latest call decides what later code
 * sees.
 */
#include "support/test_env.h"

#include "app/core/app_folders.h"
#include "app/core/service_locator.h"
#include "data/database/register_database.h"
#include "settings/box_store.h"
#include "settings/setting_entry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <csignal>
#include <sys/resource.h>

namespace testenv {

QString tempRoot()
{
    // A static object, so the folder is removed when the test process exits.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/folimo-test-XXXXXX"));
    return dir.path();
}

QString makeTempDir(const QString &prefix)
{
    // Eight digits of a random UUID keep folders with the same prefix apart.
    const QString path = tempRoot() + QLatin1Char('/') + prefix + QLatin1Char('-')
        + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    QDir().mkpath(path);
    return path;
}

QProcessEnvironment environmentWithHome(const QString &home, QProcessEnvironment base)
{
    base.insert(QStringLiteral("HOME"), home);
    // Set as well as HOME, because an inherited XDG variable would take precedence over it.
    base.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    base.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    base.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    return base;
}

QString useFreshDataRoot()
{
    const QString root = makeTempDir(QStringLiteral("root"));
    setAppFolders(root);
    return root;
}

QString useFreshSettingsStore()
{
    const QString root = useFreshDataRoot();
    // Boxes an earlier test left open are closed before the store opens on the new root.
    boxes::closeAll();
    openSettingsStore();
    return root;
}

QString useFreshDatabase()
{
    const QString root = useFreshSettingsStore();
    // Drops services of an earlier test before new ones are registered.
    ServiceLocator::instance().reset();
    registerDatabase();
    return root;
}

QByteArray boxFileBytes(const QString &folder)
{
    QByteArray bytes;
    for (const QString &name : QDir(folder).entryList(QDir::Files)) {
        if (name == QLatin1String("keys.json"))
            continue;
        QFile f(folder + QLatin1Char('/') + name);
        if (f.open(QIODevice::ReadOnly))
            bytes += f.readAll();
    }
    return bytes;
}

QString fixture(const QString &relative) { return QStringLiteral(FOLIMO_FIXTURES_DIR "/") + relative; }

} // namespace testenv

namespace testenv {

FileSizeLimit::FileSizeLimit(qint64 bytes)
{
    rlimit limit {};
    getrlimit(RLIMIT_FSIZE, &limit);
    // No limit is the largest rlim_t: it becomes -1 here and the same large value again in the
    // destructor.
    m_previous = qint64(limit.rlim_cur);
    applyInChild(bytes);
}

FileSizeLimit::~FileSizeLimit()
{
    rlimit limit {};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = rlim_t(m_previous);
    setrlimit(RLIMIT_FSIZE, &limit);
}

void FileSizeLimit::applyInChild(qint64 bytes)
{
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit {};
    // Reading first keeps the hard limit as it is, so the soft one can be raised again later.
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = rlim_t(bytes);
    setrlimit(RLIMIT_FSIZE, &limit);
}

} // namespace testenv
