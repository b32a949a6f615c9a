#include "support/test_env.h"

#include "app/core/app_folders.h"
#include "settings/box_store.h"
#include "settings/setting_entry.h"

#include <QDir>
#include <QTemporaryDir>
#include <QUuid>

namespace testenv {

QString tempRoot()
{
    static QTemporaryDir *dir = [] {
        auto *d = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/folimo-test-XXXXXX"));
        d->setAutoRemove(true);
        return d;
    }();
    return dir->path();
}

QString makeTempDir(const QString &prefix)
{
    const QString path = tempRoot() + QLatin1Char('/') + prefix + QLatin1Char('-')
        + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    QDir().mkpath(path);
    return path;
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
    boxes::closeAll();
    openSettingsStore();
    return root;
}

QString fixture(const QString &relative) { return QStringLiteral(FOLIMO_FIXTURES_DIR "/") + relative; }

} // namespace testenv
