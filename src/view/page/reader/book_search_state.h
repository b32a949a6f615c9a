#pragma once

#include "app/core/background.h"
#include "layout/search/book_search.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class ReaderController;

// In-book search of the open book (one per book, in the "reader" scope): the results of the
// last search, found batch by batch on the worker pool and streamed in as they are found, and
// the result opened last. Every change happens on the UI thread and emits changed().
class BookSearchState : public QObject {
    Q_OBJECT
public:
    explicit BookSearchState(ReaderController &controller, QObject *parent = nullptr);
    ~BookSearchState() override;

    bool isSearching() const { return m_isSearching; }
    bool hasMore() const { return m_hasMore; }
    bool useRegex() const { return m_useRegex; }
    void setUseRegex(bool on);
    int nextSection() const { return m_nextSection; }
    int currentIndex() const { return m_currentIndex; }
    const QString &query() const { return m_query; }
    const QList<SearchHit> &results() const { return m_results; }

    // Only while no batch runs: a new search from the first section.
    void startBookSearch(const QString &query);
    // One batch from nextSection; nothing for an empty query or while a batch runs. The future
    // completes when the batch has ended (found, failed or cancelled).
    QFuture<void> searchNextBatch(const QString &query);
    // The next batch of the stored query when more sections remain; completes at once else.
    QFuture<void> loadMoreSearchResults();
    // Stops a running batch and waits for it; then no result is current and the list is empty.
    QFuture<void> cancelBookSearch();
    // cancelBookSearch, then the text selection that marked the opened hit is cleared.
    QFuture<void> closeBookSearch();
    // Disposal with the reader scope: cancels without waiting and forgets everything.
    void resetBookSearch();
    // Makes the result current, moves the reader to it and selects its characters on the page.
    // An index outside the results does nothing.
    QFuture<void> goToSearchResult(int index);

Q_SIGNALS:
    void changed();

private:
    void onSearchMessage(const SearchMessage &message);
    void batchEnded(std::optional<int> next, const std::exception_ptr &error);
    void clearResults();
    void selectSearchHit(const SearchHit &hit);

    ReaderController &m_controller;
    bool m_isSearching = false;
    bool m_hasMore = false;
    bool m_useRegex = false;
    int m_nextSection = 0;
    int m_currentIndex = -1;
    QString m_query;
    QList<SearchHit> m_results;
    std::optional<PortTask<int>> m_running;
    // Completed when the running batch ends.
    QList<std::shared_ptr<QPromise<void>>> m_batchWaiters;
    // A cancel asked for while the batch ran: the results go once it has ended.
    bool m_clearWhenEnded = false;
    int m_batch = 0;
};

// A run of the result snippet: plain, or the matched characters.
struct SnippetSpan {
    QString text;
    bool hit = false;
    bool operator==(const SnippetSpan &) const = default;
};
// The paragraph around the hit: up to 10 characters before the first range, the ranges and the
// text between them, then the rest of the paragraph.
QList<SnippetSpan> searchHitSnippet(const ElementList &preview, const QList<std::pair<int, int>> &ranges);
// The first `characters` characters of the spans, then a plain "…" when anything was cut.
QList<SnippetSpan> cutSnippet(const QList<SnippetSpan> &spans, qsizetype characters);
