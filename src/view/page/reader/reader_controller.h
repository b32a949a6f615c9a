#pragma once

#include "data/database/dao/book_dao.h"
#include "data/database/stream.h"
#include "layout/page/page_data.h"
#include "layout/page/reader_page_host.h"
#include "layout/source/chapter_content_cache.h"
#include "view/page/reader/page/impl/page_turn_animation.h"
#include "view/page/reader/page/page_preparer.h"
#include "view/page/reader/reader_notices.h"

#include <QFuture>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class LayoutManager;
class PageImageCache;
class ReadingSessionTracker;

// The repaint request of the page painter: requestReaderRepaint notifies it.
class ReaderRepaintNotifier : public QObject {
    Q_OBJECT
public:
    void request() { Q_EMIT repaintRequested(); }
Q_SIGNALS:
    void repaintRequested();
};

// Repaints the open reader's page area on the next frame; nothing while no book is open.
void requestReaderRepaint();

// Where the open book is and how the reader moves in it: sections and pages, the page-turn
// animation, the listeners of page changes and the saving of the reading position. Lives in the
// "reader" scope; everything runs on the UI thread.
class ReaderController : public QObject, public ReaderPageHost, public PageTurnHost {
    Q_OBJECT
public:
    using PageChangeListener = std::function<void(int oldSection, int oldPage, int newSection, int newPage)>;

    explicit ReaderController(QObject *parent = nullptr);
    ~ReaderController() override;

    // The objects it works with, in the same scope.
    void setCollaborators(LayoutManager *layout, PageImageCache *cache, ReadingSessionTracker *tracker,
                          ReaderRepaintNotifier *repaint);
    LayoutManager *layout() const { return m_layout; }
    PageImageCache *pageCache() const { return m_cache; }

    // ---- The open book ----
    // Book row with its tags; set by loadReaderBook and replaced by every value of the row watch.
    const BookDetail &bookDetail() const { return m_bookDetail; }
    void setBookDetail(const BookDetail &detail) { m_bookDetail = detail; }
    void setStructure(QList<ContentSection> sections, QList<Chapter> chapters);
    const std::optional<ChapterContentCache> &chapterContentCache() const { return m_contentCache; }
    // Follows the book row (its progress, its finish time).
    void watchBookRow(BookDao &dao);
    ReaderFlag &loading() { return m_loading; }

    // ---- Navigation ----
    // Makes the page current, lays its section out, then counts, saves and tells the listeners.
    // Without a current section before the move it fails (nothing changes).
    QFuture<void> setPage(const BookSectionPtr &section, int pageIndex);
    // Out of range: logged, nothing moves (false).
    bool moveToSection(int sectionIndex, int page, std::optional<double> scrollOffset, bool redraw = true);
    QFuture<bool> moveToPosition(int sectionIndex, int paragraphIndex, int elementIndex,
                                 const std::optional<QString> &text, bool redraw);
    bool nextPage() override;
    bool previousPage() override;
    bool hasNextPage() const override;
    bool hasPreviousPage() const override;
    BookSectionPtr previousSection() const;
    // The current section is one of the book's sections (not one a re-split has just replaced).
    bool standsOnItsSections() const;
    bool hasNextPlusPage() const override;

    // Saves the reading position after 0.5 s of quiet (all books share the wait). The place is
    // the first element of the page the reader moved to; a page that holds the place already
    // saved keeps it, so relayouts and restores never move it. The progress is the whole-book
    // page measure the header shows; while that count is pending the stored progress stays, and
    // without it (no status item or unit asks for it) it is the section's share of the book.
    // Nothing is written when neither differs from what is stored.
    void saveReadingProgress() override;
    // While set, no progress is saved; the next page change clears it.
    bool windowResized = false;

    // ---- Page-turn animation ----
    void attachPageController(PageController *controller);
    PageController *pageController() const { return m_pageController; }
    void createPageTurnAnimation(PageViewType type, bool detachOld = true);
    PageGestureAnimation *pageTurnAnimation() const { return m_animation.get(); }

    // ---- Listeners ----
    int addPageChangeNotifier(std::function<void()> callback);
    int addPageChangeListener(PageChangeListener listener);
    void removeListener(int id);

    // ---- Pages ----
    PageDataPtr currentPageData();
    // The page before the current one (the last page of the previous section at a section's
    // start); none at the first page of the book.
    PageDataPtr previousPageData();
    void drawPage(QPainter &painter, PageSlot slot, QPointF at) override;
    // The picture of a page a frame draws (see PagePreparer::framePicture).
    QImage framePicture(const QPainter &painter, const PageData &data);
    PageDataPtr pageDataOf(PageSlot slot);
    void preparePages(double devicePixelRatio) override;
    // Paints the next pages (and the previous one) ahead while the reader is idle.
    PagePreparer &pagePreparer() { return m_preparer; }

    // ---- Scroll mode and pulls ----
    void drawPageContent(QPainter &painter, PageSlot slot, QPointF at) override;
    void drawStatusBands(QPainter &painter) override;
    double pageHeight(PageSlot slot) override;
    std::optional<double> scrollNextStep() override;
    bool currentPageHasBookmark() override;
    void dropCurrentPagePictures() override;
    void toggleBookmark() override;
    void exitReader() override;
    bool hasBackgroundImage() override;

    // Replaces the notes operation that a pull-down's bookmark toggle calls (tests put a
    // recording stand-in here); empty: the notes operation.
    static std::function<void(ReaderController &)> &toggleBookmarkHook();

    // Follows the window size (relayout keeping the place) and read-aloud (its page and marks).
    void listenToWindowAndReadAloud();
    // onReaderWindowResized: no progress is saved until the next page change; 100 ms after the
    // last resize the section is laid out for the new size and the reader returns to the first
    // element that was on screen when the resizing began.
    void onReaderWindowResized();

    // disposeReaderController: stops the row watch, forgets the book and every listener.
    void dispose();
    bool isDisposed() const { return m_disposed; }

    // ---- ReaderPageHost ----
    const std::vector<BookSectionPtr> &bookSections() const override { return m_sections; }
    const QList<Chapter> &bookChapters() const override { return m_chapters; }
    QString bookId() const override { return m_bookDetail.book.id; }
    QString bookTitle() const override { return m_bookDetail.book.title; }
    // A stored section the book does not have (a book split anew) reads as the book's start.
    SavedReadPosition lastReadPosition() const override;
    bool isReaderOpen() const override;
    QFuture<ChapterContent> loadSectionContent(int sectionIndex) override;
    SectionLoad loadSectionParts(int sectionIndex, const std::optional<SectionPlace> &place) override;
    BatchLayoutBook batchLayoutBook() const override;
    BookSectionPtr currentSection() const override { return m_currentSection; }
    int currentPageIndex() const override { return m_currentPageIndex; }
    void setCurrentPosition(const BookSectionPtr &section, int pageIndex) override;
    void moveToSection(int sectionIndex, int pageIndex) override { moveToSection(sectionIndex, pageIndex, std::nullopt); }
    QFuture<bool> moveToPosition(int sectionIndex, int paragraphIndex, int elementIndex,
                                 const std::optional<QString> &text) override
    {
        return moveToPosition(sectionIndex, paragraphIndex, elementIndex, text, false);
    }
    void countPageWords(const QString &pageText) override;
    void notifyPageChange(int previousSectionIndex, int previousPageIndex, int sectionIndex, int pageIndex) override;
    ReadAloudState readAloudState() const override;
    PagePosition ttsPosition() const override { return m_ttsPosition; }
    void setTtsPosition(PagePosition position) override { m_ttsPosition = position; }
    void requestRepaint() override;
    // The pages a turn from the current one shows next; the previous page only when it is laid
    // out already (preparing never lays out).
    QList<PageDataPtr> pagesToPrepare();
    void resetPageTurnDragOffset() override;
    void rebuildPageTurnAnimation(PageViewType type) override { createPageTurnAnimation(type, true); }
    void setSystemBarsColor(const QString &) override {}

private:
    struct StoredProgress {
        SavedReadPosition position;
        std::optional<qint64> progress;
    };
    void scheduleProgressSave(const SavedReadPosition &position, const QString &textForm,
                              std::optional<qint64> progress, bool headerMeasure);
    // What the book row holds, or will hold once the pending save is written.
    StoredProgress storedProgress() const;
    // The place kept for the page on screen: the saved one when that page holds it, else the
    // page's first element; none on an empty page.
    std::optional<SavedReadPosition> placeOnScreen(QString *textForm = nullptr);
    // At the last page of the book, laid out, the book is marked finished once.
    void markFinishedAtTheEnd();

    LayoutManager *m_layout = nullptr;
    PageImageCache *m_cache = nullptr;
    PagePreparer m_preparer{ [this] { return pagesToPrepare(); },
                             [this](int i) {
                                 return i >= 0 && std::size_t(i) < m_sections.size() ? m_sections[std::size_t(i)]
                                                                                     : BookSectionPtr();
                             },
                             this };
    ReadingSessionTracker *m_tracker = nullptr;
    ReaderRepaintNotifier *m_repaint = nullptr;

    ReaderFlag m_loading;
    Subscription m_bookSubscription;
    BookDetail m_bookDetail;
    std::optional<ChapterContentCache> m_contentCache;
    QList<Chapter> m_chapters;
    std::vector<BookSectionPtr> m_sections;
    std::unique_ptr<PageGestureAnimation> m_animation;
    QPointer<PageController> m_pageController;
    int m_currentPageIndex = 0;
    PagePosition m_ttsPosition{ -1, -1 };
    BookSectionPtr m_currentSection;
    int m_nextListenerId = 1;
    std::map<int, std::function<void()>> m_pageChangeNotifier;
    std::map<int, PageChangeListener> m_pageChangeListeners;
    bool m_disposed = false;
    // The reading place in memory (the row follows 0.5 s later): what relayouts return to.
    std::optional<SavedReadPosition> m_place;
    std::optional<StoredProgress> m_stored;
    int m_screenListener = 0;
    int m_paragraphListener = 0;
    int m_stateListener = 0;
};

// The rewrite the open book's pages are laid out with: its replacement rules and the script
// conversion of the configuration.
ContentRewrite readerContentRewrite();

// The debouncer of every reading-progress save (500 ms).
Debouncer &readingProgressDebouncer();
