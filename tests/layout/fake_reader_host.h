#pragma once

#include "layout/page/batch_layout_engine.h"
#include "layout/page/layout_manager.h"
#include "layout/page/reader_page_host.h"

#include <QPromise>
#include <QSet>
#include <QStringList>

#include <functional>
#include <tuple>

// A finished future holding the value.
template <class T>
QFuture<T> readyFuture(T value)
{
    QPromise<T> p;
    p.start();
    p.addResult(std::move(value));
    p.finish();
    return p.future();
}

// Waits (running the event loop) until the future is done; false when it never is.
bool waitDone(const QFuture<void> &future);
template <class T>
T awaitResult(QFuture<T> future)
{
    waitDone(QFuture<void>(future));
    return future.result();
}

// A book of plain-text sections held in memory, with a reader that records what layout asks
// of it. Moving to a section makes it current.
class FakeReaderHost : public ReaderPageHost {
public:
    explicit FakeReaderHost(QStringList texts);

    const std::vector<BookSectionPtr> &bookSections() const override { return sectionList; }
    const QList<Chapter> &bookChapters() const override { return chapters; }
    QString bookId() const override { return QStringLiteral("0123456789abcdef0123456789abcdef"); }
    QString bookTitle() const override { return QStringLiteral("Book"); }
    SavedReadPosition lastReadPosition() const override { return lastRead; }
    bool isReaderOpen() const override { return open; }
    QFuture<ChapterContent> loadSectionContent(int index) override;
    BatchLayoutBook batchLayoutBook() const override;
    BookSectionPtr currentSection() const override { return current; }
    int currentPageIndex() const override { return page; }
    void setCurrentPosition(const BookSectionPtr &section, int pageIndex) override;
    void moveToSection(int s, int p) override;
    QFuture<bool> moveToPosition(int s, int paragraph, int element, const std::optional<QString> &text) override;
    void countPageWords(const QString &text) override { countedTexts << text; }
    void saveReadingProgress() override { ++progressSaves; }
    void notifyPageChange(int ps, int pp, int s, int p) override { pageChanges.emplace_back(ps, pp, s, p); }
    ReadAloudState readAloudState() const override { return readAloud; }
    PagePosition ttsPosition() const override { return tts; }
    void setTtsPosition(PagePosition p) override { tts = p; }
    void requestRepaint() override { ++repaints; }
    void resetPageTurnDragOffset() override { ++dragResets; }
    void rebuildPageTurnAnimation(PageViewType type) override { animations.push_back(type); }
    void setSystemBarsColor(const QString &color) override { barColors << color; }

    ChapterContent content(int index) const;
    // Completes the loads held back while `held` was set.
    void release();

    QStringList texts;
    std::vector<BookSectionPtr> sectionList;
    QList<Chapter> chapters;
    BookSectionPtr current;
    int page = 0;
    bool open = true;
    bool held = false;
    QSet<int> failing;
    SavedReadPosition lastRead;
    ReadAloudState readAloud;
    PagePosition tts{ -1, -1 };
    // moveToPosition lays out and moves through this manager, as the reader does; without one
    // it only records the call and gives true.
    LayoutManager *manager = nullptr;

    std::vector<int> loads;
    std::vector<std::pair<std::shared_ptr<QPromise<ChapterContent>>, int>> pending;
    std::vector<std::pair<int, int>> moves;
    std::vector<std::tuple<int, int, int, std::optional<QString>>> positionMoves;
    std::vector<std::tuple<int, int, int, int>> pageChanges;
    QStringList countedTexts;
    QStringList barColors;
    std::vector<PageViewType> animations;
    int progressSaves = 0;
    int repaints = 0;
    int dragResets = 0;
};
