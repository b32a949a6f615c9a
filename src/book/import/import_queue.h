#pragma once

#include "book/import/book_importer.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

enum class ImportItemKind { book, image, font };
enum class ImportItemStatus { waiting, importing, success, failed };

// One file handed to the queue.
struct ImportItem {
    QString path;
    std::optional<QString> tagId;
    ImportItemKind kind = ImportItemKind::book;
    QString name; // last path component without its last extension
    QString size; // formatFileSize of the file's length
    ImportItemStatus status = ImportItemStatus::waiting;
    std::optional<QString> message;
    // Finishes when the import ends: normally on success, with the message as error on failure.
    QFuture<void> completion() const { return m_promise->future(); }

    ImportItem();

private:
    friend class ImportQueue;
    std::shared_ptr<QPromise<void>> m_promise;
};
using ImportItemPtr = std::shared_ptr<ImportItem>;

// The extensions, without dots, that make a file a font or an image of the queue.
const QStringList &fontExtensions();  // ttf, otf, ttc
const QStringList &imageExtensions(); // jpg, jpeg, png

// "1.50 MB": bytes in KB below one MB, in MB below one GB, else GB, with two decimals.
QString formatFileSize(qint64 bytes);
// Fonts (ttf, otf, ttc), images (jpg, jpeg, png), books (a book type's name ends the path);
// nothing for any other file or a file that cannot be read.
ImportItemPtr importItemFromPath(const QString &path, const std::optional<QString> &tagId);

// What the queue hands its items to; each answers once on the UI thread.
struct ImportQueueHandlers {
    std::function<void(const QString &path, const std::optional<QString> &tagId, std::function<void(ImportResult)> done)>
        importBook;
    std::function<void(const QString &path, std::function<void(bool imported)> done)> importFont;
    // Answers the image's id, or an empty text on failure.
    std::function<void(const QString &path, std::function<void(QString id)> done)> importImage;
    std::function<void()> triggerSync;
    std::function<void()> showSheet;
};

// The program's import queue: books one after another, fonts and images beside them, a sync
// pass after a run that imported anything. Lives on the UI thread.
class ImportQueue : public QObject {
    Q_OBJECT
public:
    explicit ImportQueue(ImportQueueHandlers handlers, QObject *parent = nullptr);
    // The program's queue, wired to the importer, the theme store and sync.
    static ImportQueue &instance();

    const QList<ImportItemPtr> &items() const { return m_items; }
    bool running() const { return m_running; }
    ImportItemPtr findImportItem(const QString &path) const;
    // The import sheet lives with the widgets: they hand the queue the way to open it.
    void setShowSheet(std::function<void()> showSheet) { m_handlers.showSheet = std::move(showSheet); }

    // Queues the supported files (a path already waiting or importing is skipped; a failed one
    // may be queued again), shows the sheet when any was added and starts a run.
    void enqueueImports(const QStringList &paths, const std::optional<QString> &tagId = std::nullopt);
    // One run over the waiting items, repeated until none waits.
    void processImportQueue();

Q_SIGNALS:
    void changed();

private:
    void runKind(ImportItemKind kind, std::function<void(bool)> done);
    void runNext(QList<ImportItemPtr> items, qsizetype index, ImportItemKind kind, bool any,
                 std::function<void(bool)> done);
    void finishItem(const ImportItemPtr &item, bool ok, const std::optional<QString> &message);
    bool hasWaiting() const;

    ImportQueueHandlers m_handlers;
    QList<ImportItemPtr> m_items;
    bool m_running = false;
};

// The library the program's queue imports into (set once the database is up).
void setImportLibrary(std::shared_ptr<ImportLibrary> library);
std::shared_ptr<ImportLibrary> importLibrary();
