#pragma once

#include "app/core/background.h"
#include "book/store/book_info.h"
#include "data/database/dao/book_dao.h"
#include "data/database/rows.h"
#include "data/database/stream.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>

#include <functional>
#include <memory>
#include <optional>

class Debouncer;
class PdfRenderQueue;
class QPdfDocument;
namespace Poppler {
class Document;
}

// A node of a PDF's outline; page is the 1-based destination page, none when it has none.
struct PdfOutlineNode {
    QString title;
    std::optional<int> page;
    QList<PdfOutlineNode> children;
};

// An outline entry flattened for the contents list: the chapter (index and sectionIndex are the
// entry's position, parentIndex its parent's) and the node's destination page.
struct PdfChapter {
    Chapter chapter;
    std::optional<int> destinationPage; // 1-based
};

// A link of a page: its area as a share of the page (0..1 in both directions) and either a page
// to go to (0-based) or a web address.
struct PdfLink {
    QRectF area;
    int targetPage = -1;
    QString url;
};

// Depth first, parents before children.
QList<PdfChapter> collectPdfOutline(const QList<PdfOutlineNode> &outline, const QString &bookId);
// The outline of an open document (Qt Pdf's bookmark model: pages 0-based there).
QList<PdfOutlineNode> readPdfOutline(QPdfDocument &document);
// The link annotations of every page, read with a second PDF library (Qt Pdf does not publish
// link rectangles). Runs where it is called; meant for a worker. Empty lists on any failure.
// When isCancelled answers true the reading ends before the next page, with an empty result.
QList<QList<PdfLink>> readPdfLinks(const QString &path, const QString &password,
                                   const std::function<bool()> &isCancelled = {});
QList<QList<PdfLink>> readPdfLinks(Poppler::Document &document, const std::function<bool()> &isCancelled = {});
// The current outline entry for a page index: the first entry whose destination is that page,
// else the first whose destination lies after it; none else.
std::optional<int> currentPdfOutlineEntry(const QList<PdfChapter> &chapters, int pageIndex);

// Asks for the password of an encrypted PDF named `name`; none when the user gives none.
using PdfPasswordAsk = std::function<std::optional<QString>(const QString &name)>;

// The one open PDF book: its document, its row kept current from the database, its outline and
// the current page. Views move between pages only through it; it writes the reading position
// 100 ms after the page stops changing.
class PdfReaderController : public QObject {
    Q_OBJECT
public:
    static constexpr int kSaveDelayMs = 100;

    explicit PdfReaderController(QObject *parent = nullptr);
    ~PdfReaderController() override;

    // Opens the book file; asks for a password only while the document reports a wrong one.
    // Throws AppError when the file cannot be opened (the text says why). The password lives in
    // memory for this opening only.
    void load(const BookEntry &book, const std::optional<BookNotes> &bookmark, const PdfPasswordAsk &ask);

    // Write-once state of the load; reading before it throws.
    QPdfDocument &document() const;
    const BookEntry &book() const;
    const QList<PdfOutlineNode> &outline() const;
    const QList<PdfChapter> &chapters() const;
    bool isLoaded() const { return m_document != nullptr; }
    const QString &filePath() const { return m_path; }

    // The page sizes in points for the layout (read once at the load) and the pages whose size in
    // the file is unusable (laid out at another page's size, drawn as an error page).
    const QList<QSizeF> &pageSizes() const { return m_pageSizes; }
    bool pageSizeInvalid(int page) const { return m_invalidSizes.value(page, false); }
    // The one render worker of the open document, shared by the page view and the thumbnails.
    PdfRenderQueue &renderQueue() const;

    int pageIndex() const { return m_pageIndex; }
    int pageCount() const;
    bool hasPreviousPage() const { return m_pageIndex > 0; }
    bool hasNextPage() const { return m_pageIndex < pageCount() - 1; }

    // The viewer shows this page: the index follows, the save restarts, reading time flushes.
    void setPdfPage(int index);
    // setPdfPage, then asks the viewer to go there (200 ms).
    void showPdfPage(int index);
    // The position save the debouncer runs.
    void savePdfProgress(int index, int pages);

    // A page has at most one bookmark: this replaces every note of the page.
    void addPdfPageBookmark(int page, const QString &description);
    // Deletes the book's bookmarks of the page (other notes stay).
    void removePdfPageBookmarks(int page);

    const QList<QList<PdfLink>> &links() const { return m_links; }
    void setLinks(QList<QList<PdfLink>> links);
    // Reads the link rectangles of the loaded document on a worker; setLinks follows. The job
    // never outlives the reader: dispose stops it and waits for it. Runs once.
    void startReadingLinks();
    // Starts the link reading after the delay unless something started it before (the page view
    // starts it once its first page shows, so the links do not compete with that page).
    void startReadingLinksAfter(int delayMs);
    QFuture<void> linksRead() const { return m_linksRead.future; }
    const QString &password() const { return m_password; }

    // The dispose hook: a link reading under way is stopped and waited for, a pending save runs
    // now with the page count of the open document, then the subscription ends and the document
    // closes.
    void dispose();

Q_SIGNALS:
    void pageIndexChanged(int index);
    void bookChanged();
    void goToPageRequested(int index, int durationMs);
    void linksChanged();

private:
    void takeRow(const std::optional<BookDetail> &detail);

    Debouncer *m_save;
    std::unique_ptr<QPdfDocument> m_document;
    std::shared_ptr<Poppler::Document> m_poppler; // sizes at the load, then the links
    std::unique_ptr<PdfRenderQueue> m_renderQueue;
    QList<QSizeF> m_pageSizes;
    QList<bool> m_invalidSizes;
    bool m_linksStarted = false;
    std::optional<BookEntry> m_book;
    std::optional<QList<PdfOutlineNode>> m_outline;
    std::optional<QList<PdfChapter>> m_chapters;
    Subscription m_subscription;
    QString m_path;
    QString m_password;
    int m_pageIndex = 0;
    QList<QList<PdfLink>> m_links;
    PortTask<void> m_linksRead;
    bool m_disposed = false;
};

// The page bookmark label: "第 n 页" / "Section n" with n = page + 1.
QString pdfPageLabel(int pageIndex);
