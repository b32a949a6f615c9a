#pragma once

#include <QString>

#include <functional>
#include <memory>

class Box;

// Records the reading time and the words read of the open book into today's read_record row.
// Lives in the "reader" scope; the time counts from the mark, the words of each page once per
// book (the pages already counted are kept in the book's "statistics" box).
class ReadingSessionTracker {
public:
    // Milliseconds since the epoch; the wall clock unless a test gives its own.
    using Clock = std::function<qint64()>;

    // initReadingSession: the mark is now, no words pending, no book yet.
    explicit ReadingSessionTracker(Clock clock = {});
    ~ReadingSessionTracker();
    ReadingSessionTracker(const ReadingSessionTracker &) = delete;
    ReadingSessionTracker &operator=(const ReadingSessionTracker &) = delete;

    // startReadingSession: binds the tracker to the book, listens to the app's lifecycle and opens
    // books/<id>/statistics.box. A box that cannot be opened is logged; the time is still
    // recorded, the words are not.
    void start(const QString &bookId);

    // The page's text: its words count once per book, then flushReadingTime.
    void countPageWords(const QString &pageText);
    // When at least 1000 ms passed since the mark: adds the whole seconds and the pending words
    // to today's row of the book. The mark moves on by those whole seconds, so the part of a
    // second left over counts with the next flush. A failed write keeps both for the next try.
    void flushReadingTime();
    // The mark becomes now: time spent away from the app does not count.
    void resetReadingMark();
    // The app-lifecycle listener: leaving the app (inactive, hidden, paused) adds the time read,
    // coming back restarts the mark. A desktop window is seldom paused, so losing the focus
    // counts as leaving.
    void onAppPaused() { flushReadingTime(); }
    void onAppResumed() { resetReadingMark(); }

    // The dispose hook: the lifecycle listener goes, the time read so far and every pending word
    // are added, the box closes.
    void dispose();

    const QString &bookId() const { return m_bookId; }
    qint64 mark() const { return m_mark; }
    qint64 pendingWords() const { return m_pendingWords; }

private:
    qint64 now() const;
    // Adds the seconds and the pending words to today's row; a failed write keeps both.
    void record(qint64 seconds);

    Clock m_clock;
    QString m_bookId;
    qint64 m_mark = 0;
    qint64 m_pendingWords = 0;
    std::unique_ptr<Box> m_counted;
    int m_lifecycleListener = 0;
};

// The words of a page as the statistics count them: its characters that are not white space.
qint64 pageWordCount(const QString &pageText);
