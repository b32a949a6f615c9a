/*
 * Connects the transfer server to the import queue. createTransferServer fills the server's
 * configuration with the folder, the accepted types, the size limit and three callbacks; the
 * completion callback queues a stored file and calls done when its import has ended. Success and
 * failure both remove the stored file before done is called.
 */
#include "book/wifi/transfer_setup.h"

#include "app/core/app_error.h"
#include "app/core/app_folders.h"
#include "app/core/background.h"
#include "app/core/logger.h"
#include "book/import/import_queue.h"
#include "book/wifi/transfer_files.h"
#include "i18n/locale_settings.h"
#include "view/page/bookshelf/shelf_filters.h"

namespace {

// The upload callbacks log as the page they belong to.
Logger &pageLog() { return Logger::get(QStringLiteral("WifiTransferPage")); }

// It runs just before done is called, so an exception from the removal is logged here; let
// through, it would leave the client without its answer.
void discardLogged(const QString &path)
{
    try {
        discardUpload(path);
    } catch (const std::exception &e) {
        pageLog().warning(QStringLiteral("cannot remove an upload"), e);
    }
}

} // namespace

SettingEntry<qint64> &wifiTransferMaxUploadSetting()
{
    return defineSetting<qint64>(QStringLiteral("wifiTransfer.maxUploadBytes"), kDefaultMaxUploadBytes);
}

StorageFolder transferFolder() { return StorageFolder(QStringLiteral("transfer")); }

std::unique_ptr<WifiTransferServer> createTransferServer(const QString &tagId, ImportQueue &queue, QObject *parent)
{
    TransferServerConfig config;
    config.uploadFolder = transferFolder().folderPath();
    config.acceptedTypes = transferAcceptedTypes();
    // The limit is read once, so a changed setting applies to the next server created, not to this
    // one.
    config.maxUploadBytes = wifiTransferMaxUploadSetting().state();
    config.onUploadStart = [](const QString &name) { pageLog().debug(QStringLiteral("开始上传文件: ") + name); };
    config.onUploadFailed = [](const QString &name) { pageLog().error(QStringLiteral("上传文件失败: ") + name); };
    // The callback can run after the queue has been destroyed; the guarded pointer then reads null
    // and the upload ends as a failed import.
    QPointer<ImportQueue> queueGuard(&queue);
    config.onUploadComplete = [tagId, queueGuard](const UploadedFile &file,
                                                  std::function<void(std::optional<QString>)> done) {
        pageLog().debug(QStringLiteral("上传文件完成: ") + file.name);
        // The reply waits for the import; the file goes once the import has ended either way.
        auto failed = [file, done](const QString &error) {
            // An empty text marks the case where the queue holds no item for the path, which
            // leaves nothing to log.
            if (!error.isEmpty())
                pageLog().error(QStringLiteral("导入失败了 ") + file.name + QStringLiteral(": ") + error);
            discardLogged(file.path);
            done(currentTranslations()->keyText("wifi_transfer_import_failed"));
        };
        try {
            if (!queueGuard)
                throw AppError(QStringLiteral("the import queue is gone"));
            queueGuard->enqueueImports({file.path}, importTagForShelfTag(tagId));
            // The item is looked up by the path just queued, because its completion tells when the
            // stored file is no longer needed.
            const ImportItemPtr item = queueGuard->findImportItem(file.path);
            if (!item) {
                failed(QString());
                return;
            }
            whenDone(
                item->completion(), queueGuard.data(),
                [file, done] {
                    discardLogged(file.path);
                    done(std::nullopt);
                },
                [failed](std::exception_ptr error) { failed(errorText(error)); });
        } catch (const std::exception &e) {
            failed(errorText(e));
        }
    };
    return std::make_unique<WifiTransferServer>(std::move(config), parent);
}
