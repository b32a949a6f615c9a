#pragma once

#include "sync/sync_plan.h"
#include "sync/sync_types.h"

#include <QHash>
#include <QJsonObject>
#include <QString>

#include <functional>

#include <optional>

class SyncStorage;

// Books and fonts in the store: books/<id> and fonts/<id> (ids only in their MD5 form), each
// folder with index.json: {id: {"name", "size", "md5"}}.
namespace filesync {

struct IndexEntry {
    QString name;
    qint64 size = 0;
    QString md5;
};
using Index = QHash<QString, IndexEntry>;

// "books" or "fonts"; empty for any other type.
QString remoteFolder(const QString &type);
// Ids become paths only when they are 32 hexadecimal digits.
bool isSafeId(const QString &id);
// The local file of a book (books/<id>/<id>) or font (fonts/<id>) under the data root.
QString localFile(const QString &type, const QString &id);

Index indexFromJson(const QJsonObject &o);
QJsonObject indexToJson(const Index &index);
// A missing index reads as empty. Blocking.
SyncResult readIndex(SyncStorage &storage, const QString &type, Index *index);

// Blocking bodies of the transfers (worker threads).
// progress is told (bytes moved, file size) after each chunk.
using FileProgress = std::function<void(qint64 done, qint64 total)>;
SyncResult pushFile(SyncStorage &storage, const QString &type, const QString &id, const QString &name,
                    const FileProgress &progress = {});
// Downloads to a temporary name beside the target, checks size and MD5 against the index, then
// renames into place.
SyncResult pullFile(SyncStorage &storage, const QString &type, const QString &id, const FileProgress &progress = {});
SyncResult deleteFile(SyncStorage &storage, const QString &type, const QString &id);

inline constexpr qint64 kMaxFileBytes = 4LL << 30;

} // namespace filesync

// The book and font handlers as the planning pass sees them: push resources for local items
// whose id the remote index lacks and whose local file exists.
class BookSyncHandler : public SyncFileHandler {
public:
    QFuture<QList<SyncResource>> planFilePush(const SyncContext &context) override;
};

class FontSyncHandler : public SyncFileHandler {
public:
    QFuture<QList<SyncResource>> planFilePush(const SyncContext &context) override;
};

// The delete resource of a deleted book: its id, title as name and size (0 when unset).
SyncResource bookDeleteResource(const QString &id, const QString &title, std::optional<qint64> size);

// After a book file was pulled: re-parse it with its row's type and rule, set its marker and
// tell the shelf. UI thread; the answer comes when the re-parse ends.
QFuture<SyncResult> afterBookDownload(const QString &bookId);
// After a font file was pulled: the font list reads its rows again.
SyncResult afterFontDownload(const QString &fontId);
