#pragma once

#include "app/core/logger.h"
#include "book/store/book_store.h"
#include "layout/source/book_content_source.h"
#include "support/log_capture.h"

#include <QMutex>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

namespace contenttest {

// One line per element with everything a later load must reproduce: text form, positions, word
// id, flags, style, anchor, link and footnote.
QStringList describeElements(const ChapterContent &content);

// True when a record of that level and logger holds the text.
bool logged(const testenv::LogCapture &logs, LogLevel level, const QString &text,
            const QString &logger = QStringLiteral("ChapterContentCache"));

// A source whose sections come from a function; counts its loads.
class FakeSource final : public BookContentSource {
public:
    FakeSource(const QString &bookId, QList<ContentSection> sections, std::function<ChapterContent(int)> make)
        : BookContentSource(bookId, std::move(sections)), m_make(std::move(make))
    {
    }
    ChapterContent loadSection(int index) const override
    {
        (void)sections().at(index);
        ++m_loads;
        return m_make(index);
    }
    int loads() const { return m_loads; }

private:
    std::function<ChapterContent(int)> m_make;
    mutable std::atomic<int> m_loads{ 0 };
};

inline const QString kBookId = QStringLiteral("0123456789abcdef0123456789abcdef");

inline ContentSection section(std::optional<QString> uri, std::optional<qint64> start = {},
                              std::optional<qint64> end = {}, std::optional<QString> title = {},
                              std::optional<qint64> wordCount = {})
{
    ContentSection s;
    s.uri = std::move(uri);
    s.startOffset = start;
    s.endOffset = end;
    s.title = std::move(title);
    s.wordCount = wordCount;
    return s;
}

// Writes books/<id>/<id> with the bytes and books/<id>/sections.json with the sections.
void writeBook(const QString &bookId, const QByteArray &bookFile, const QList<ContentSection> &sections);

} // namespace contenttest
