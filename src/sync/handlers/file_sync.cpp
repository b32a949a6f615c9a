/*
 * Moves book and font files between this device and the store, where an index.json per type
 * records the size and MD5 of the files. A push uploads the file before it adds the entry, a pull
 * checks the download against its entry before moving it into place, and a delete removes the file
 * before the entry. Index edits go through updateIndex(), which starts again when another device
 * was faster. The two planFilePush() methods list local files that the index in the sync context
 * lacks, and the steps after a download reparse the book or announce the font.
 */
#include "sync/handlers/file_sync.h"

#include "app/core/app_error.h"
#include "app/core/app_folders.h"
#include "app/core/background.h"
#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "book/import/book_reparse.h"
#include "book/store/book_store.h"
#include "book/store/book_type.h"
#include "data/database/app_database.h"
#include "data/database/dao/other_daos.h"
#include "data/database/schema.h"
#include "i18n/locale_settings.h"
#include "sync/storage/sync_storage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {

Logger &syncLog() { return Logger::get(QStringLiteral("SyncLogger")); }

// An unknown type has an empty folder and would give "/index.json", so pushFile(), pullFile() and
// deleteFile() turn such types away first.
QString indexPath(const QString &type) { return filesync::remoteFolder(type) + QStringLiteral("/index.json"); }

// Reads the index, lets change edit it and writes it back only if no other device rewrote it
// meanwhile (else again with theirs); change answers false when nothing is to be written.
SyncResult updateIndex(SyncStorage &storage, const QString &type, const std::function<bool(filesync::Index &)> &change)
{
    // Each round applies change to a freshly read index, so change can run up to eight times and
    // must give the right edit each time.
    for (int attempt = 0; attempt < 8; ++attempt) {
        QByteArray bytes;
        const SyncResult read = storage.read(indexPath(type), 64LL << 20, &bytes);
        if (!read.success && !isNotFound(read))
            return read;
        // Nullopt stands for an index that does not exist yet. Otherwise these are the exact bytes
        // read, which replaceIf() needs to tell whether the stored index is still the same.
        const std::optional<QByteArray> before = read.success ? std::optional<QByteArray>(bytes) : std::nullopt;
        filesync::Index index;
        if (before) {
            const QJsonDocument doc = QJsonDocument::fromJson(bytes);
            // Going on with an empty index here would write back this one edit and lose the other
            // entries.
            if (!doc.isObject())
                return SyncResult::failed(QStringLiteral("damaged index: ") + indexPath(type));
            index = filesync::indexFromJson(doc.object());
        }
        if (!change(index))
            return SyncResult::ok();
        const SyncResult written
            = storage.replaceIf(indexPath(type), QJsonDocument(filesync::indexToJson(index)).toJson(QJsonDocument::Compact), before);
        // A conflict leads to another round; success and other errors go back to the caller at
        // once.
        if (!isConflict(written))
            return written;
    }
    return SyncResult::failed(QStringLiteral("the store's index keeps changing: ") + indexPath(type));
}

// indexFromJson() lower-cases the checksums it reads as well, so the comparison in pullFile() does
// not depend on the case in the store.
QString md5Lower(const QString &path)
{
    return md5HexOfFile(path).toLower();
}

} // namespace

namespace filesync {

QString remoteFolder(const QString &type)
{
    if (type == QLatin1String("book"))
        return QStringLiteral("books");
    if (type == QLatin1String("font"))
        return QStringLiteral("fonts");
    // The empty result marks an unknown type, and callers test for it.
    return QString();
}

bool isSafeId(const QString &id)
{
    // Ids become file names here and in the store, so text that could lead out of the folder must
    // not match: "../x" fails, while 32 hexadecimal digits in either case pass.
    static const QRegularExpression md5(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    return md5.match(id).hasMatch();
}

QString localFile(const QString &type, const QString &id)
{
    // This throws where the push, pull and delete functions return a failed result, so they test
    // the id before they get here.
    if (!isSafeId(id))
        throw AppError(QStringLiteral("not a file id: ") + id);
    if (type == QLatin1String("book"))
        return BookFolder(id).filePath(id);
    // Types other than "book" all end up in the fonts folder, so the type has to be checked by the
    // caller.
    return AppFolders::current().root() + QStringLiteral("/fonts/") + id;
}

Index indexFromJson(const QJsonObject &o)
{
    Index index;
    for (auto it = o.begin(); it != o.end(); ++it) {
        // A bad entry is skipped and the rest stay usable. As updateIndex() writes back what was
        // read here, a skipped entry is gone from the store after its next write.
        if (!isSafeId(it.key()) || !it.value().isObject())
            continue;
        const QJsonObject e = it.value().toObject();
        // A size that is no whole byte count in the cap would switch the download cap off.
        const QJsonValue size = e.value(QStringLiteral("size"));
        // The default of -1 makes a missing or non-numeric size fail the range test too.
        const double bytes = size.toDouble(-1);
        // The last test finds fractions: 10.5 becomes 10 as a whole number and differs. It stands
        // after the range tests, so the cast gets a value between 0 and kMaxFileBytes.
        if (!size.isDouble() || bytes < 0 || bytes > double(kMaxFileBytes) || bytes != double(qint64(bytes))) {
            syncLog().warning(QStringLiteral("store index: entry %1 with an invalid size skipped").arg(it.key()));
            continue;
        }
        index.insert(it.key(), { e.value(QStringLiteral("name")).toString(), qint64(bytes),
                                 e.value(QStringLiteral("md5")).toString().toLower() });
    }
    return index;
}

QJsonObject indexToJson(const Index &index)
{
    // Files are named by id: a title (of a private book too) stays in the encrypted archive.
    // Entries of stores written by earlier versions lose their titles when the index is rewritten.
    QJsonObject o;
    // JSON numbers are doubles, which hold whole numbers exactly up to 2^53.
    for (auto it = index.begin(); it != index.end(); ++it)
        o.insert(it.key(), QJsonObject { { QStringLiteral("name"), it.key() },
                                         { QStringLiteral("size"), double(it->size) },
                                         { QStringLiteral("md5"), it->md5 } });
    return o;
}

SyncResult readIndex(SyncStorage &storage, const QString &type, Index *index)
{
    // After a failure the caller holds an empty index, so it must go by the result and not by the
    // contents.
    index->clear();
    // Read directly: only a definite "not found" means an empty index (a listing that lost
    // the file would make the next push rewrite the index with one entry).
    QByteArray bytes;
    const SyncResult read = storage.read(indexPath(type), 64LL << 20, &bytes);
    if (isNotFound(read))
        return SyncResult::ok();
    if (!read.success)
        return read;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isObject())
        return SyncResult::failed(QStringLiteral("damaged index: ") + indexPath(type));
    *index = indexFromJson(doc.object());
    return SyncResult::ok();
}

SyncResult pushFile(SyncStorage &storage, const QString &type, const QString &id, const QString &name,
                    const FileProgress &progress)
{
    if (!isSafeId(id) || remoteFolder(type).isEmpty())
        return SyncResult::failed(QStringLiteral("not a file id: ") + id);
    const QString local = localFile(type, id);
    if (!QFileInfo(local).isFile())
        return SyncResult::failed(QStringLiteral("local file not found: ") + name);
    // The entry is named by id; the name passed in serves the error message above. Size and
    // checksum are those of the local file before the upload starts.
    IndexEntry entry { id, QFileInfo(local).size(), md5Lower(local) };
    const qint64 total = entry.size;
    SyncResult r = storage.upload(remoteFolder(type) + QLatin1Char('/') + id, local, [&](qint64 done) {
        if (progress)
            progress(done, total);
    });
    // The index stays untouched after a failed upload; an entry without its file would send other
    // devices after a download that cannot succeed.
    if (!r.success)
        return r;
    return updateIndex(storage, type, [&](Index &index) {
        // insert() replaces an entry with the same id, so pushing again renews its size and
        // checksum.
        index.insert(id, entry);
        return true;
    });
}

SyncResult pullFile(SyncStorage &storage, const QString &type, const QString &id, const FileProgress &progress)
{
    if (!isSafeId(id) || remoteFolder(type).isEmpty())
        return SyncResult::failed(QStringLiteral("not a file id: ") + id);
    Index index;
    SyncResult r = readIndex(storage, type, &index);
    if (!r.success)
        return r;
    const auto found = index.constFind(id);
    if (found == index.constEnd())
        return SyncResult::failed(QStringLiteral("cloud file not found: ") + id);
    const QString target = localFile(type, id);
    QDir().mkpath(QFileInfo(target).absolutePath());
    // The download goes to a file beside the target, so an existing copy stays as it is until the
    // new one has passed its checks. A leftover of an earlier run is removed first.
    const QString part = target + QStringLiteral(".part");
    QFile::remove(part);
    const qint64 total = found->size;
    // The size in the index also limits the transfer: for an entry of 1000 bytes the limit passed
    // is 1000, or kMaxFileBytes if that is smaller.
    r = storage.download(remoteFolder(type) + QLatin1Char('/') + id, part, std::min(kMaxFileBytes, total), [&](qint64 done) {
        if (progress)
            progress(done, total);
    });
    if (!r.success) {
        QFile::remove(part);
        return r;
    }
    QString md5;
    try {
        // Reading the file can throw; the exception becomes a failed result, and the partial file
        // is removed as on the other failures.
        md5 = md5Lower(part);
    } catch (const std::exception &e) {
        QFile::remove(part);
        return SyncResult::failed(QString::fromUtf8(e.what()));
    }
    // Checksum and size must both agree with the entry; otherwise the download is discarded and
    // the target is left alone.
    if (md5 != found->md5 || QFileInfo(part).size() != found->size) {
        QFile::remove(part);
        return SyncResult::failed(QStringLiteral("downloaded file does not match its checksum: ") + id);
    }
    // QFile::rename() does not overwrite an existing file, so the old target has to go first.
    QFile::remove(target);
    if (!QFile::rename(part, target)) {
        QFile::remove(part);
        return SyncResult::failed(QStringLiteral("cannot move the downloaded file into place: ") + target);
    }
    return SyncResult::ok();
}

SyncResult deleteFile(SyncStorage &storage, const QString &type, const QString &id)
{
    if (!isSafeId(id) || remoteFolder(type).isEmpty())
        return SyncResult::failed(QStringLiteral("not a file id: ") + id);
    // If the file cannot be removed, its entry stays, so the index still lists it and the delete
    // can be tried again.
    if (const SyncResult r = storage.remove(remoteFolder(type) + QLatin1Char('/') + id); !r.success)
        return r;
    // remove() gives the number of entries taken out; with 0 there is nothing to change and the
    // index is not written.
    return updateIndex(storage, type, [&](Index &index) { return index.remove(id) > 0; });
}

} // namespace filesync

namespace {

filesync::Index contextIndex(const SyncContext &context, const QString &type)
{
    // Uses the index already held by the context, without another read from the store. A missing
    // folder gives an empty index, and the local files then all count as not yet pushed.
    return filesync::indexFromJson(context.remoteIndex.value(filesync::remoteFolder(type)).toObject());
}

SyncResource pushResource(const QString &type, const QString &id, const QString &name, qint64 size)
{
    SyncResource r;
    r.syncType = SyncResource::Push;
    r.type = type;
    r.id = id;
    r.name = name;
    r.totalBytes = size;
    return r;
}

} // namespace

QFuture<QList<SyncResource>> BookSyncHandler::planFilePush(const SyncContext &context)
{
    // Parsed before the worker starts and copied into it, so the worker does not need the context.
    const filesync::Index remote = contextIndex(context, QStringLiteral("book"));
    return runInBackground([remote] {
        QList<SyncResource> out;
        AppDatabase &db = ServiceLocator::instance().get<AppDatabase>();
        const sql::ResultSet rows = db.customSelect(QStringLiteral("SELECT \"id\", \"title\" FROM \"book\" ORDER BY \"id\""));
        for (int i = 0; i < rows.size(); ++i) {
            const QString id = sql::valueText(rows.row(i).at(0));
            // The id is tested before the folder is looked at and before localFile(), which throws
            // on a bad one. A book without the synced marker is held back even when its file
            // exists.
            if (remote.contains(id) || !filesync::isSafeId(id) || !BookFolder(id).hasSyncedMarker())
                continue;
            const QFileInfo file(filesync::localFile(QStringLiteral("book"), id));
            // A row whose file is not on this device has nothing to upload.
            if (file.isFile())
                out << pushResource(QStringLiteral("book"), id, sql::valueText(rows.row(i).at(1)), file.size());
        }
        return out;
    }, true);
}

QFuture<QList<SyncResource>> FontSyncHandler::planFilePush(const SyncContext &context)
{
    const filesync::Index remote = contextIndex(context, QStringLiteral("font"));
    return runInBackground([remote] {
        QList<SyncResource> out;
        AppDatabase &db = ServiceLocator::instance().get<AppDatabase>();
        const sql::ResultSet rows = db.customSelect(QStringLiteral("SELECT \"id\", \"name\" FROM \"fonts\" ORDER BY \"id\""));
        for (int i = 0; i < rows.size(); ++i) {
            const QString id = sql::valueText(rows.row(i).at(0));
            // As for books, but fonts have no marker to wait for.
            if (remote.contains(id) || !filesync::isSafeId(id))
                continue;
            const QFileInfo file(filesync::localFile(QStringLiteral("font"), id));
            if (file.isFile())
                out << pushResource(QStringLiteral("font"), id, sql::valueText(rows.row(i).at(1)), file.size());
        }
        return out;
    }, true);
}

SyncResource bookDeleteResource(const QString &id, const QString &title, std::optional<qint64> size)
{
    SyncResource r;
    r.syncType = SyncResource::Delete;
    r.type = QStringLiteral("book");
    r.id = id;
    r.name = title;
    // An unknown size is given as 0 bytes.
    r.totalBytes = size.value_or(0);
    return r;
}

// Parses the downloaded book again with the type and outline rule from its row. Errors of the
// query and of the parse arrive as failed results in the future, not as exceptions, so the caller
// has to look at the result.
QFuture<SyncResult> afterBookDownload(const QString &bookId)
{
    QPromise<SyncResult> promise;
    QFuture<SyncResult> future = promise.future();
    promise.start();
    const auto failed = [](const QString &error) {
        syncLog().error(QStringLiteral("book parse failed"), error);
        return SyncResult::failed(currentTranslations()->keyText("sync_errors_book_parse_failed", { { "error", error } }));
    };
    std::optional<QString> typeName;
    std::optional<QString> rule;
    try {
        const sql::ResultSet rows = ServiceLocator::instance().get<AppDatabase>().customSelect(
            QStringLiteral("SELECT \"type\", \"outline_rule\" FROM \"book\" WHERE \"id\" = ?"), { sql::Value(bookId) });
        if (rows.empty())
            throw AppError(QStringLiteral("no book row ") + bookId);
        // A null column stays nullopt and is passed on as such, apart from an empty text.
        if (!sql::isNull(rows.row(0).at(0)))
            typeName = sql::valueText(rows.row(0).at(0));
        if (!sql::isNull(rows.row(0).at(1)))
            rule = sql::valueText(rows.row(0).at(1));
    } catch (const std::exception &e) {
        promise.addResult(failed(QString::fromUtf8(e.what())));
        promise.finish();
        return future;
    }
    const BookType type = bookTypeFromName(typeName);
    // Both callbacks need the promise, which can be moved but not copied, so they share it. The
    // future was taken before the move and stays tied to it.
    auto shared = std::make_shared<QPromise<SyncResult>>(std::move(promise));
    whenDone(reparseBookWithRule(bookId, type, rule), qApp,
             [shared, bookId](const BookInfo &) {
                 // The book is marked complete before the table is announced, so listeners that
                 // read again find it finished.
                 markBookComplete(bookId);
                 ServiceLocator::instance().get<AppDatabase>().notifyTablesUpdated({ tables::book });
                 shared->addResult(SyncResult::ok());
                 shared->finish();
             },
             [shared, failed](const std::exception_ptr &error) {
                 QString text;
                 // The text of an exception_ptr can be read only by rethrowing it. The last catch
                 // takes exceptions of other types, so the promise is finished for them too.
                 try {
                     std::rethrow_exception(error);
                 } catch (const std::exception &e) {
                     text = QString::fromUtf8(e.what());
                 } catch (...) {
                     text = QStringLiteral("unknown error");
                 }
                 shared->addResult(failed(text));
                 shared->finish();
             });
    return future;
}

SyncResult afterFontDownload(const QString &)
{
    // A font needs no parsing, so the id goes unused; listeners to the fonts table are told to
    // read again.
    ServiceLocator::instance().get<AppDatabase>().notifyTablesUpdated({ tables::fonts });
    return SyncResult::ok();
}
