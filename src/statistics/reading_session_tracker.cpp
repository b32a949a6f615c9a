/*
 * Measures reading time as the distance from a moving mark to the current clock and collects the
 * words of pages not yet counted for the book. Page counting, lifecycle changes and disposal all
 * lead to the flush, which writes whole seconds and pending words together through the DAO. Mark
 * and pending words change only after that write succeeds, so a failed one is made up for by the
 * next.
 */
#include "statistics/reading_session_tracker.h"

#include "app/core/ids.h"
#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "app/window/app_lifecycle.h"
#include "book/store/book_store.h"
#include "data/database/dao/notes_dao.h"
#include "layout/content/graphemes.h"
#include "settings/box_store.h"
#include "settings/key_file.h"

#include <QDateTime>

namespace {
Logger &log() { return classLogger<ReadingSessionTracker>(); }
} // namespace

// Counts grapheme clusters, not space-separated words: "ab c" gives 3, and a letter with a
// combining accent counts as one.
qint64 pageWordCount(const QString &pageText)
{
    qint64 count = 0;
    graphemes::forEach(pageText, [&](QStringView cluster) {
        if (!cluster.trimmed().isEmpty())
            ++count;
    });
    return count;
}

ReadingSessionTracker::ReadingSessionTracker(Clock clock) : m_clock(std::move(clock)) { m_mark = now(); }

// The listener captures this, so it must not outlive the tracker; an id of 0 means none is
// registered.
ReadingSessionTracker::~ReadingSessionTracker()
{
    if (m_lifecycleListener)
        removeAppLifecycleListener(m_lifecycleListener);
}

qint64 ReadingSessionTracker::now() const { return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch(); }

void ReadingSessionTracker::start(const QString &bookId)
{
    m_bookId = bookId;
    // Starting again with another book keeps the one listener, so a pause is not handled twice.
    if (!m_lifecycleListener) {
        m_lifecycleListener = addAppLifecycleListener([this](AppLifecycleState state) {
            switch (state) {
            case AppLifecycleState::resumed: onAppResumed(); break;
            case AppLifecycleState::inactive:
            case AppLifecycleState::hidden:
            case AppLifecycleState::paused:
            case AppLifecycleState::detached: onAppPaused(); break;
            }
        });
    }
    try {
        // The databases folder's box key: the book folder has no key file of its own.
        m_counted = Box::openIn(BookFolder(bookId).folderPath(), QStringLiteral("statistics"), settingsBoxKey());
    } catch (const std::exception &e) {
        log().warning(QStringLiteral("cannot open the statistics box of ") + bookId, e);
    }
}

void ReadingSessionTracker::countPageWords(const QString &pageText)
{
    const qint64 words = pageWordCount(pageText);
    if (m_counted && words > 0) {
        // The key comes from the page's text, not its number: the same text shown again adds
        // nothing, while text divided differently gets a new key.
        const QString key = md5Hex(pageText);
        try {
            if (!m_counted->contains(key)) {
                // Marked first, added second: if put throws, the words are not added and the page
                // can count on a later visit.
                m_counted->put(key, true);
                m_pendingWords += words;
            }
        } catch (const std::exception &e) {
            log().warning(QStringLiteral("cannot note a counted page"), e);
        }
    }
    flushReadingTime();
}

void ReadingSessionTracker::flushReadingTime()
{
    if (m_bookId.isEmpty())
        return;
    const qint64 elapsed = now() - m_mark;
    if (elapsed < 1000)
        return;
    // 2700 ms since the mark record 2 seconds; the mark then moves 2000 ms and the other 700 stay
    // for the next flush.
    record(elapsed / 1000);
}

void ReadingSessionTracker::record(qint64 seconds)
{
    // Without a registered DAO nothing is cleared, so time and words keep adding up until one is
    // there.
    ReadRecordDao *dao = ServiceLocator::instance().tryGet<ReadRecordDao>();
    if (!dao)
        return;
    try {
        dao->recordReading(m_bookId, m_pendingWords, seconds);
    } catch (const std::exception &e) {
        log().warning(QStringLiteral("cannot record the reading time"), e);
        return;
    }
    m_pendingWords = 0;
    m_mark += seconds * 1000;
}

void ReadingSessionTracker::resetReadingMark() { m_mark = now(); }

void ReadingSessionTracker::dispose()
{
    if (m_lifecycleListener) {
        // Removed before the last flush so that no lifecycle change reaches a disposed tracker;
        // the zeroed id tells the destructor there is nothing left to remove.
        removeAppLifecycleListener(m_lifecycleListener);
        m_lifecycleListener = 0;
    }
    flushReadingTime();
    // The pages counted in the last second are already marked in the box: their words are
    // written now or never.
    if (!m_bookId.isEmpty() && m_pendingWords > 0)
        record(0);
    m_counted.reset();
}
