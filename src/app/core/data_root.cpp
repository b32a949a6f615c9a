#include "app/core/data_root.h"

#include "app/core/app_error.h"
#include "settings/box_store.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString applicationSupportFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty())
        throw AppError(QStringLiteral("Unable to get application support directory"));
    return QDir::cleanPath(folder);
}

namespace {
// Empty when the folder can hold the data root, else the reason it cannot.
QString unusableBecause(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isAbsolute())
        return QStringLiteral("not an absolute path");
    if (!info.exists())
        return QStringLiteral("missing");
    if (!info.isDir())
        return QStringLiteral("not a folder");
    if (!info.isWritable())
        return QStringLiteral("not writable");
    return QString();
}
} // namespace

ResolvedDataRoot resolveDataRoot()
{
    const QString support = applicationSupportFolder();
    QString stored;
    {
        auto box = boxes::openDetached(support + QStringLiteral("/databases"), QStringLiteral("global_settings"));
        const QVariant value = box->get(QStringLiteral("storage_path"));
        if (value.typeId() == QMetaType::QString)
            stored = value.toString();
    }
    if (stored.isEmpty())
        return { support, QString() };
    const QString reason = unusableBecause(stored);
    if (reason.isEmpty())
        return { QDir::cleanPath(stored), QString() };
    return { support, QStringLiteral("the chosen data folder %1 cannot be used (%2); using %3")
                          .arg(stored, reason, support) };
}
