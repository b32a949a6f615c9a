/*
 * Turns paths into book, font or image items and runs them through one handler per kind.
 * enqueueImports appends items and schedules processImportQueue, which starts a chain for each
 * kind; within a chain items run one after another, but the chains may overlap when a handler
 * answers later. An item goes from waiting to importing to success or failed, and listeners are
 * told through changed. When all chains have ended, one sync is triggered if something counted as
 * imported, and the queue is checked again for waiting items.
 */
#include "book/import/import_queue.h"

#include "app/core/app_error.h"
#include "app/core/logger.h"
#include "book/import/database_import_library.h"
#include "book/import/import_texts.h"
#include "book/store/book_type.h"
#include "sync/sync_controller.h"
#include "theme/bg_image_manager.h"
#include "theme/font/font_manager.h"

#include <QFileInfo>
#include <QTimer>

namespace {

// The local static is built on first use, so the slot does not depend on the initialisation order
// of other globals.
std::shared_ptr<ImportLibrary> &librarySlot()
{
    static std::shared_ptr<ImportLibrary> library;
    return library;
}

// Looks only at the file name, so dots in folder names do not matter: a.b/c.PNG gives "png", and
// a.b/c gives an empty string.
QString lastExtension(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 ? name.mid(dot + 1).toLower() : QString();
}

} // namespace

const QStringList &fontExtensions()
{
    static const QStringList extensions{QStringLiteral("ttf"), QStringLiteral("otf"), QStringLiteral("ttc")};
    return extensions;
}

const QStringList &imageExtensions()
{
    static const QStringList extensions{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png")};
    return extensions;
}

// The promise counts as running from creation until finishItem ends it.
ImportItem::ImportItem() : m_promise(std::make_shared<QPromise<void>>()) { m_promise->start(); }

// 1536 bytes give "1.50 KB" and 1572864 bytes give "1.50 MB"; sizes below 1 MB, 0 included, are
// shown in KB.
QString formatFileSize(qint64 bytes)
{
    const double mb = double(bytes) / 1024 / 1024;
    if (mb >= 1024)
        return QString::number(mb / 1024, 'f', 2) + QStringLiteral(" GB");
    if (mb >= 1)
        return QString::number(mb, 'f', 2) + QStringLiteral(" MB");
    return QString::number(double(bytes) / 1024, 'f', 2) + QStringLiteral(" KB");
}

// The extension is tested for fonts and images first, and only then is the path tried as a book.
// Null means either an unsupported type, which is not logged, or an error such as a missing file
// or a folder, which is; callers have to skip it.
ImportItemPtr importItemFromPath(const QString &path, const std::optional<QString> &tagId)
{
    try {
        const QString ext = lastExtension(path);
        ImportItemKind kind;
        if (fontExtensions().contains(ext))
            kind = ImportItemKind::font;
        else if (imageExtensions().contains(ext))
            kind = ImportItemKind::image;
        else if (bookTypeFromPathOrNull(path))
            kind = ImportItemKind::book;
        else
            return nullptr;
        const QFileInfo info(path);
        if (!info.isFile())
            throw AppError(QStringLiteral("no such file: ") + path);
        auto item = std::make_shared<ImportItem>();
        item->path = path;
        item->tagId = tagId;
        item->kind = kind;
        const QString name = info.fileName();
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        // Only the last extension is cut: vol.1.epub becomes vol.1.
        item->name = dot >= 0 ? name.left(dot) : name;
        item->size = formatFileSize(info.size());
        return item;
    } catch (const std::exception &e) {
        Logger::get(QStringLiteral("app")).error(QStringLiteral("ImportItem fromPath error: ") + errorText(e));
        return nullptr;
    }
}

ImportQueue::ImportQueue(ImportQueueHandlers handlers, QObject *parent) : QObject(parent), m_handlers(std::move(handlers))
{
}

ImportQueue &ImportQueue::instance()
{
    static ImportQueue *queue = [] {
        ImportQueueHandlers handlers;
        handlers.importBook = [](const QString &path, const std::optional<QString> &tagId,
                                 std::function<void(ImportResult)> done) {
            // A library put in place with setImportLibrary is used as it is; otherwise the
            // database one is made at the first book import and kept for the later ones.
            auto library = importLibrary();
            if (!library) {
                library = DatabaseImportLibrary::fromServiceLocator();
                setImportLibrary(library);
            }
            // The nested instance() call is reached only when a book is imported, after the static
            // has been initialised; calling it during the initialisation would re-enter it.
            importBookFile(path, tagId, library, &ImportQueue::instance(), std::move(done));
        };
        // Fonts and images are handled before the handler returns, so their answer arrives inside
        // the call, unlike a handler that answers from the event loop.
        handlers.importFont = [](const QString &path, std::function<void(bool)> done) {
            done(FontManager::instance().importFont(path));
        };
        handlers.importImage = [](const QString &path, std::function<void(QString)> done) {
            done(BgImageManager::importBackgroundImage(path));
        };
        handlers.triggerSync = [] { SyncController::instance().triggerSync(); };
        return new ImportQueue(std::move(handlers));
    }();
    return *queue;
}

ImportItemPtr ImportQueue::findImportItem(const QString &path) const
{
    for (const ImportItemPtr &item : m_items) {
        if (item->path == path)
            return item;
    }
    return nullptr;
}

void ImportQueue::enqueueImports(const QStringList &paths, const std::optional<QString> &tagId)
{
    bool added = false;
    for (const QString &path : paths) {
        ImportItemPtr item = importItemFromPath(path, tagId);
        if (!item)
            continue;
        // The same file is queued once while it waits or runs; after it ends it may come again.
        const bool pending = std::any_of(m_items.begin(), m_items.end(), [&](const ImportItemPtr &other) {
            return other->path == path
                && (other->status == ImportItemStatus::waiting || other->status == ImportItemStatus::importing);
        });
        if (pending)
            continue;
        m_items.append(item);
        added = true;
    }
    if (added && m_handlers.showSheet)
        m_handlers.showSheet();
    Q_EMIT changed();
    // The run starts from the event loop, after this call has returned to its caller. It is
    // scheduled even if nothing was added, as processImportQueue returns at once when no item
    // waits.
    QTimer::singleShot(0, this, [this] { processImportQueue(); });
}

bool ImportQueue::hasWaiting() const
{
    return std::any_of(m_items.begin(), m_items.end(),
                       [](const ImportItemPtr &item) { return item->status == ImportItemStatus::waiting; });
}

// Only one run exists at a time: a call during a run does nothing, since the end of that run
// schedules another check.
void ImportQueue::processImportQueue()
{
    if (!hasWaiting() || m_running)
        return;
    m_running = true;
    // Shared by the copies of kindDone, which may be called at different times. pending counts the
    // kinds still running and must match the number of runKind calls below.
    struct Run {
        int pending = 3;
        bool any = false;
    };
    auto run = std::make_shared<Run>();
    auto kindDone = [this, run](bool imported) {
        run->any = run->any || imported;
        if (--run->pending > 0)
            return;
        if (run->any && m_handlers.triggerSync) {
            // Caught here because an exception would skip the reset of m_running, and the queue
            // would then start no further run.
            try {
                m_handlers.triggerSync();
            } catch (const std::exception &e) {
                Logger::get(QStringLiteral("BookImporter")).error(QStringLiteral("sync after import failed"), e);
            }
        }
        m_running = false;
        // Items queued during the run, and the run after an error, are taken up next.
        QTimer::singleShot(0, this, [this] { processImportQueue(); });
    };
    // A kind without waiting items reports false at once, so the count still reaches zero.
    runKind(ImportItemKind::image, kindDone);
    runKind(ImportItemKind::font, kindDone);
    runKind(ImportItemKind::book, kindDone);
}

void ImportQueue::runKind(ImportItemKind kind, std::function<void(bool)> done)
{
    // A snapshot: items queued from now on are left to the next run, and the indexes used by
    // runNext stay valid while m_items grows.
    QList<ImportItemPtr> waiting;
    for (const ImportItemPtr &item : m_items) {
        if (item->kind == kind && item->status == ImportItemStatus::waiting)
            waiting.append(item);
    }
    runNext(waiting, 0, kind, false, std::move(done));
}

// Moves on by calling itself from the handler's answer instead of looping, so the next item starts
// only when the current one has ended. any carries what has counted so far and reaches done after
// the last item. A handler has to answer exactly once: without an answer the run never ends, and a
// second answer would start the rest of the chain twice.
void ImportQueue::runNext(QList<ImportItemPtr> items, qsizetype index, ImportItemKind kind, bool any,
                          std::function<void(bool)> done)
{
    if (index >= items.size()) {
        done(any);
        return;
    }
    const ImportItemPtr item = items[index];
    item->status = ImportItemStatus::importing;
    Q_EMIT changed();
    // Captures copies of the list and of done, because the answer may come after this call has
    // returned. counts is the new running total for the chain, not the outcome of this item alone,
    // so callers pass any || ok.
    auto next = [this, items, index, kind, done](bool ok, bool counts, std::optional<QString> message) {
        finishItem(items[index], ok, message);
        // Images count as handled whether they succeeded or not.
        runNext(items, index + 1, kind, counts, done);
    };
    const QString failed = importtexts::importFailed();
    try {
        switch (kind) {
        case ImportItemKind::book:
            m_handlers.importBook(item->path, item->tagId, [next, any, failed](ImportResult result) {
                // A stored book decides success, and its message is then the optional notice; a
                // failure without its own text gets the general one.
                const bool ok = result.book.has_value();
                next(ok, any || ok, ok ? result.notice : std::optional<QString>(result.error.value_or(failed)));
            });
            break;
        case ImportItemKind::font:
            m_handlers.importFont(item->path, [next, any, failed](bool ok) {
                next(ok, any || ok, ok ? std::nullopt : std::optional<QString>(failed));
            });
            break;
        case ImportItemKind::image:
            m_handlers.importImage(item->path, [next, failed](QString id) {
                const bool ok = !id.isEmpty();
                next(ok, true, ok ? std::nullopt : std::optional<QString>(failed));
            });
            break;
        }
    } catch (const std::exception &e) {
        Logger::get(QStringLiteral("BookImporter")).error(QStringLiteral("import of ") + item->path + QStringLiteral(" failed"), e);
        // A handler that throws instead of answering fails just this item, and the chain goes on
        // with the next.
        next(false, any || kind == ImportItemKind::image, errorText(e));
    }
}

void ImportQueue::finishItem(const ImportItemPtr &item, bool ok, const std::optional<QString> &message)
{
    // Status and message are set before the promise ends, so code that reacts to the promise finds
    // the final state.
    item->status = ok ? ImportItemStatus::success : ImportItemStatus::failed;
    item->message = message;
    if (ok)
        item->m_promise->finish();
    else {
        // The exception has to be stored before finish(), as a finished promise takes no more
        // results or exceptions.
        item->m_promise->setException(std::make_exception_ptr(AppError(message.value_or(QString()))));
        item->m_promise->finish();
    }
    Q_EMIT changed();
}

void setImportLibrary(std::shared_ptr<ImportLibrary> library) { librarySlot() = std::move(library); }
std::shared_ptr<ImportLibrary> importLibrary() { return librarySlot(); }
