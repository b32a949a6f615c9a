/*
 * Opens one PDF book and holds its reading state: page sizes, outline, links, current page and
 * database row. Loading opens the file with Qt Pdf and again with Poppler, then builds the render
 * queue, the outline and the row subscription before choosing the start page. Page changes pass
 * through one setter, which checks the range, restarts the delayed save and emits the change.
 * Links are read once on a worker and come back through a signal. Disposal undoes this in a fixed
 * order, because the workers and the pending save still need the open document.
 */
#include "view/page/pdf/pdf_reader_controller.h"

#include "app/core/app_error.h"
#include "app/core/debouncer.h"
#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "book/store/book_store.h"
#include "data/database/app_database.h"
#include "data/database/dao/book_dao.h"
#include "data/database/dao/notes_dao.h"
#include "data/database/table_ops.h"
#include "i18n/paired_text.h"
#include "statistics/reading_session_tracker.h"
#include "view/page/bookshelf/book_tag_writes.h"
#include "view/page/pdf/pdf_page_render.h"

#include <QPdfBookmarkModel>
#include <QPdfDocument>

#include <poppler/qt6/poppler-qt6.h>

#include <QTimer>

#include <cmath>

namespace {
const Logger &pdfLog() { return Logger::get(QStringLiteral("PdfReaderController")); }

// The position is taken before the entry is appended, so it equals the entry's own place in the
// list, and children pass it on as their parent. For A with child B, followed by C, the indexes
// are 0, 1 and 2, and B's parent is 0.
void addNode(QList<PdfChapter> &out, const PdfOutlineNode &node, std::optional<int> parent, const QString &bookId)
{
    const int position = int(out.size());
    PdfChapter entry;
    entry.chapter.bookId = bookId;
    entry.chapter.title = node.title;
    entry.chapter.index = position;
    entry.chapter.sectionIndex = position;
    entry.chapter.isValid = true;
    entry.chapter.parentIndex = parent;
    entry.destinationPage = node.page;
    out << entry;
    for (const PdfOutlineNode &child : node.children)
        addNode(out, child, position, bookId);
}

// Walks the model depth first, a row's children before its next sibling. The top level has depth
// 0, so nodes down to depth 64 are kept and deeper ones are dropped without an error.
QList<PdfOutlineNode> readNodes(const QPdfBookmarkModel &model, const QModelIndex &parent, int depth)
{
    QList<PdfOutlineNode> out;
    // A malformed outline may nest without end; real ones are shallow.
    if (depth > 64)
        return out;
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        PdfOutlineNode node;
        node.title = model.data(index, int(QPdfBookmarkModel::Role::Title)).toString();
        const QVariant page = model.data(index, int(QPdfBookmarkModel::Role::Page));
        // The model counts pages from 0 and the node from 1, so page 0 is stored as 1. A missing
        // or negative page leaves the field empty, and the node still stays in the outline for its
        // title and children.
        if (page.isValid() && page.toInt() >= 0)
            node.page = page.toInt() + 1;
        node.children = readNodes(model, index, depth + 1);
        out << node;
    }
    return out;
}

// The text becomes the AppError that load throws. Errors without a wording of their own leave the
// switch and get the general sentence at the end.
QString openErrorText(QPdfDocument::Error error)
{
    switch (error) {
    case QPdfDocument::Error::None: return QString();
    case QPdfDocument::Error::FileNotFound: return QStringLiteral("the PDF file is missing");
    case QPdfDocument::Error::InvalidFileFormat: return QStringLiteral("the file is not a readable PDF");
    case QPdfDocument::Error::IncorrectPassword: return QStringLiteral("incorrect PDF password");
    case QPdfDocument::Error::UnsupportedSecurityScheme: return QStringLiteral("unsupported PDF security scheme");
    case QPdfDocument::Error::DataNotYetAvailable:
    case QPdfDocument::Error::Unknown: break;
    }
    return QStringLiteral("the PDF could not be opened");
}
} // namespace

QString pdfPageLabel(int pageIndex)
{
    return pairedText("第 %1 页", "Section %1").arg(pageIndex + 1);
}

QList<PdfChapter> collectPdfOutline(const QList<PdfOutlineNode> &outline, const QString &bookId)
{
    QList<PdfChapter> out;
    for (const PdfOutlineNode &node : outline)
        addNode(out, node, std::nullopt, bookId);
    return out;
}

QList<PdfOutlineNode> readPdfOutline(QPdfDocument &document)
{
    // The model is needed only during this call, since the nodes hold their own titles and page
    // numbers.
    QPdfBookmarkModel model;
    model.setDocument(&document);
    return readNodes(model, QModelIndex(), 0);
}

QList<QList<PdfLink>> readPdfLinks(const QString &path, const QString &password, const std::function<bool()> &isCancelled)
{
    QList<QList<PdfLink>> out;
    if (isCancelled && isCancelled())
        return out;
    // The one password is offered as both owner and user password, so either kind opens the file.
    std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(path, password.toUtf8(), password.toUtf8());
    if (!doc)
        return out;
    return readPdfLinks(*doc, isCancelled);
}

QList<QList<PdfLink>> readPdfLinks(Poppler::Document &document, const std::function<bool()> &isCancelled)
{
    QList<QList<PdfLink>> out;
    auto stopped = [&isCancelled] { return isCancelled && isCancelled(); };
    // A document still locked gives an empty outer list, not one empty list per page, so a caller
    // has to check the size before indexing by page.
    if (stopped() || document.isLocked())
        return out;
    Poppler::Document *doc = &document;
    const int pages = doc->numPages();
    for (int i = 0; i < pages; ++i) {
        if (stopped())
            return {};
        QList<PdfLink> pageLinks;
        if (std::unique_ptr<Poppler::Page> page = doc->page(i)) {
            for (const std::unique_ptr<Poppler::Link> &link : page->links()) {
                PdfLink item;
                // Normalizing makes width and height non-negative, so hit tests work whichever
                // corner the rectangle was given from.
                item.area = link->linkArea().normalized();
                if (link->linkType() == Poppler::Link::Goto) {
                    const auto *go = static_cast<const Poppler::LinkGoto *>(link.get());
                    if (go->isExternal())
                        continue;
                    // Poppler numbers destination pages from 1. In a 10-page file, destination 10
                    // becomes 9 and is kept, while 0 becomes -1 and the link is dropped.
                    item.targetPage = go->destination().pageNumber() - 1;
                    if (item.targetPage < 0 || item.targetPage >= pages)
                        continue;
                } else if (link->linkType() == Poppler::Link::Browse) {
                    item.url = static_cast<const Poppler::LinkBrowse *>(link.get())->url();
                } else {
                    continue;
                }
                pageLinks << item;
            }
        }
        // A list is appended even for a page that could not be read or has no links, which keeps
        // list i belonging to page i.
        out << pageLinks;
    }
    return out;
}

// Exact matches get a full pass first, because an outline need not be in page order. With
// destinations 1, 5 and 9, page index 4 (page 5) gives entry 1, and index 5 (page 6) gives entry
// 2, the first one after it. Entries without a destination count as 0 and match no real page.
std::optional<int> currentPdfOutlineEntry(const QList<PdfChapter> &chapters, int pageIndex)
{
    const int number = pageIndex + 1;
    for (const PdfChapter &c : chapters)
        if (c.destinationPage.value_or(0) == number)
            return c.chapter.index;
    for (const PdfChapter &c : chapters)
        if (c.destinationPage.value_or(0) > number)
            return c.chapter.index;
    return std::nullopt;
}

PdfReaderController::PdfReaderController(QObject *parent) : QObject(parent), m_save(new Debouncer(kSaveDelayMs, this)) {}

PdfReaderController::~PdfReaderController() { dispose(); }

// Works once per controller. m_document is set only after the file has opened and has pages, so a
// failure up to that point leaves isLoaded false.
void PdfReaderController::load(const BookEntry &book, const std::optional<BookNotes> &bookmark, const PdfPasswordAsk &ask)
{
    if (m_document)
        throw AppError(QStringLiteral("the PDF reader is already loaded"));
    m_path = BookFolder(book.id).filePath(book.id);
    auto document = std::make_unique<QPdfDocument>();
    QPdfDocument::Error error = document->load(m_path);
    // A wrong password asks again; cancelling (or an empty answer) ends the opening.
    while (error == QPdfDocument::Error::IncorrectPassword) {
        const std::optional<QString> password = ask ? ask(book.title) : std::nullopt;
        if (!password || password->isEmpty())
            throw AppError(QStringLiteral("No password supplied by PasswordProvider."));
        document->close();
        document->setPassword(*password);
        error = document->load(m_path);
        // Only a password that opened the file is kept. It stays empty for an unencrypted file and
        // is reused for Poppler, the render queue and the link reading.
        if (error == QPdfDocument::Error::None)
            m_password = *password;
    }
    if (error != QPdfDocument::Error::None)
        throw AppError(openErrorText(error));
    if (document->pageCount() <= 0)
        throw AppError(QStringLiteral("the PDF has no pages"));
    m_document = std::move(document);
    m_poppler = Poppler::Document::load(m_path, m_password.toUtf8(), m_password.toUtf8());
    m_pageSizes = readPdfPageSizes(*m_document, m_poppler.get(), &m_invalidSizes);
    // Poppler may have failed or be locked, and then the book is treated as having no forms. The
    // empty path tells the queue not to open a Poppler copy of its own.
    const bool forms = m_poppler && !m_poppler->isLocked() && m_poppler->formType() != Poppler::Document::NoForm;
    m_renderQueue = std::make_unique<PdfRenderQueue>(*m_document, forms ? m_path : QString(), m_password);
    m_book = book;
    m_outline = readPdfOutline(*m_document);
    m_chapters = collectPdfOutline(*m_outline, book.id);
    if (BookDao *dao = ServiceLocator::instance().tryGet<BookDao>()) {
        QPointer<PdfReaderController> self(this);
        // The listener checks a QPointer, so a row arriving after the controller is gone is
        // ignored.
        m_subscription = dao->getBookById(book.id).listen([self](const std::optional<BookDetail> &detail) {
            if (self)
                self->takeRow(detail);
        });
    }
    if (!m_book->readStartTime) {
        const Timestamp now = Timestamp::nowLocal();
        BookTableCompanion c;
        c.readStartTime = std::optional<Timestamp>(now);
        const BoundStatement st = buildUpdateById(BookEntry::table(), c.toColumns(), book.id);
        if (AppDatabase *db = ServiceLocator::instance().tryGet<AppDatabase>())
            db->update(st.sqlText, st.args);
        // The copy in memory gets the same time as the row, so book() is right even before the
        // database stream reports the change.
        m_book->readStartTime = now;
        pdfLog().debug(QStringLiteral("首次阅读，记录阅读时间 《%1》 %2").arg(bookNameForLog(book), now.toString()));
    }
    int start = int(book.lastReadSectionIndex.value_or(0));
    // A bookmark on the first page opens the first page too.
    if (bookmark && bookmark->sectionIndex >= 0)
        start = int(bookmark->sectionIndex);
    // A stored position can lie past the end of the file: 12 in a 10-page file opens index 9. The
    // page count was checked above, so the upper bound is at least 0.
    m_pageIndex = std::clamp(start, 0, pageCount() - 1);
}

QPdfDocument &PdfReaderController::document() const
{
    if (!m_document)
        throw AppError(QStringLiteral("the PDF document is not loaded"));
    return *m_document;
}

const BookEntry &PdfReaderController::book() const
{
    if (!m_book)
        throw AppError(QStringLiteral("the PDF book is not loaded"));
    return *m_book;
}

const QList<PdfOutlineNode> &PdfReaderController::outline() const
{
    if (!m_outline)
        throw AppError(QStringLiteral("the PDF outline is not loaded"));
    return *m_outline;
}

const QList<PdfChapter> &PdfReaderController::chapters() const
{
    if (!m_chapters)
        throw AppError(QStringLiteral("the PDF outline is not loaded"));
    return *m_chapters;
}

// Answers 0 before the load, which makes hasNextPage false and setPdfPage reject every index.
int PdfReaderController::pageCount() const { return m_document ? m_document->pageCount() : 0; }

PdfRenderQueue &PdfReaderController::renderQueue() const
{
    if (!m_renderQueue)
        throw AppError(QStringLiteral("the PDF document is not loaded"));
    return *m_renderQueue;
}

void PdfReaderController::takeRow(const std::optional<BookDetail> &detail)
{
    // A row that disappeared keeps the last one.
    if (!detail || (m_book && *m_book == detail->book))
        return;
    m_book = detail->book;
    Q_EMIT bookChanged();
}

// An index out of range is ignored, not clamped. Setting the current page again still restarts the
// save and flushes the reading time, but emits no signal.
void PdfReaderController::setPdfPage(int index)
{
    if (!m_document || m_disposed || index < 0 || index >= pageCount())
        return;
    const bool changed = index != m_pageIndex;
    m_pageIndex = index;
    const int pages = pageCount();
    m_save->debounce([this, index, pages] { savePdfProgress(index, pages); });
    if (ReadingSessionTracker *tracker = ServiceLocator::instance().tryGet<ReadingSessionTracker>())
        tracker->flushReadingTime();
    if (changed)
        Q_EMIT pageIndexChanged(index);
}

void PdfReaderController::showPdfPage(int index)
{
    if (!m_document || index < 0 || index >= pageCount())
        return;
    setPdfPage(index);
    Q_EMIT goToPageRequested(index, 200);
}

void PdfReaderController::savePdfProgress(int index, int pages)
{
    if (!m_book || pages <= 0)
        return;
    // Progress is counted in ten-thousandths of the book, from the 0-based index: 50 of 200 pages
    // gives 2500. The last of 4 pages gives 7500, so progress does not reach 10000 and the
    // finished mark is set separately below.
    const qint64 progress = qint64(std::trunc(double(index) / double(pages) * 10000.0));
    if (BookDao *dao = ServiceLocator::instance().tryGet<BookDao>())
        dao->saveReadingPosition(m_book->id, index, 0, 0, progress);
    // The last page marks the book finished, or renews the finish time of a finished one.
    if (index == pages - 1)
        setBookFinished(m_book->id, true);
}

// The ids are selected first and the deletion goes through NotesDao, which is not called when the
// page has no bookmark.
void PdfReaderController::removePdfPageBookmarks(int page)
{
    if (!m_book)
        return;
    AppDatabase &db = ServiceLocator::instance().get<AppDatabase>();
    const auto rows = db.select(QStringLiteral("SELECT id FROM book_notes WHERE book_id = ? AND section_index = ? AND type = ?"),
                                { m_book->id, qint64(page), enumName(NoteType::bookmark) });
    QStringList ids;
    for (int i = 0; i < rows.size(); ++i)
        ids << sql::valueText(rows.row(i).at(0));
    if (!ids.isEmpty())
        ServiceLocator::instance().get<NotesDao>().deleteNotes(ids);
}

void PdfReaderController::addPdfPageBookmark(int page, const QString &description)
{
    if (!m_book)
        return;
    // Old bookmarks go first; after the insert, this call would delete the new one as well.
    removePdfPageBookmarks(page);
    BookNotesTableCompanion c = BookNotesTableCompanion::insert(m_book->id, page, 0, 0, NoteType::bookmark, NoteStyleType::background);
    c.sectionName = std::optional<QString>(pdfPageLabel(page));
    c.description = std::optional<QString>(description);
    ServiceLocator::instance().get<NotesDao>().upsertNote(c);
}

void PdfReaderController::setLinks(QList<QList<PdfLink>> links)
{
    m_links = std::move(links);
    Q_EMIT linksChanged();
}

void PdfReaderController::startReadingLinksAfter(int delayMs)
{
    // With this object as its context, the timer does not fire once the controller is destroyed.
    QTimer::singleShot(delayMs, this, [this] { startReadingLinks(); });
}

void PdfReaderController::startReadingLinks()
{
    if (!m_document || m_disposed || m_linksRead.cancelled || m_linksStarted)
        return;
    m_linksStarted = true;
    using Links = QList<QList<PdfLink>>;
    // The document read for the page sizes is handed to the worker.
    std::shared_ptr<Poppler::Document> poppler = std::move(m_poppler);
    // The move above left m_poppler null, so this thread no longer touches the document the worker
    // reads. Without one, the worker opens the file itself.
    m_linksRead = runInBackgroundWithPort<Links>(
        [poppler, path = m_path, password = m_password](const std::function<void(const Links &)> &send,
                                                        const std::function<bool()> &isCancelled) {
            Links links = poppler ? readPdfLinks(*poppler, isCancelled) : readPdfLinks(path, password, isCancelled);
            if (!isCancelled())
                send(links);
        },
        this, [this](const Links &links) { setLinks(links); });
}

// Runs from the session's dispose hook and again from the destructor, where the flag makes it do
// nothing.
void PdfReaderController::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    // A reading still under way ends at its next page; waiting for it keeps the worker (and its
    // copy of the password) from outliving the reader.
    m_linksRead.cancel();
    try {
        // Waiting rethrows what the task threw. Cancellation is expected here and other standard
        // exceptions are logged, so the rest of the cleanup still runs.
        m_linksRead.future.waitForFinished();
    } catch (const TaskCancelled &) {
    } catch (const std::exception &e) {
        pdfLog().warning(QStringLiteral("reading the PDF links failed"), e);
    }
    // The pending save carries the page count taken when the page changed.
    m_save->flush();
    m_save->cancelDebounce();
    m_subscription.cancel();
    // The render worker ends before the document it reads closes.
    if (m_renderQueue)
        m_renderQueue->stop();
    m_poppler.reset();
    if (m_document)
        m_document->close();
    m_password.clear();
    // The lists are emptied but the optionals stay set, so outline() and chapters() return empty
    // lists after disposal and do not throw.
    if (m_outline)
        m_outline->clear();
    if (m_chapters)
        m_chapters->clear();
}
