/*
 * Implements the in-memory reader that layout tests run against. Section texts become content on
 * request, either at once, as a thrown error, or held back until the test releases them. Calls
 * from layout are recorded in plain lists, and moves also update the current section and page that
 * layout reads back.
 */
#include "fake_reader_host.h"

#include "app/core/app_error.h"
#include "layout/page/reading_position.h"

#include <QTest>

bool waitDone(const QFuture<void> &future)
{
    return QTest::qWaitFor([&] { return future.isFinished(); }, 5000);
}

FakeReaderHost::FakeReaderHost(QStringList texts) : texts(std::move(texts))
{
    // Needs `this->` because the parameter of the same name has already been moved from and is
    // empty.
    for (int i = 0; i < this->texts.size(); ++i) {
        auto s = std::make_shared<BookSection>();
        s->sectionIndex = i;
        s->section.uri = QStringLiteral("s%1").arg(i);
        sectionList.push_back(s);
    }
}

ChapterContent FakeReaderHost::content(int index) const
{
    ChapterContent c = textToChapterContent(texts[index], index);
    markWords(c);
    return c;
}

QFuture<ChapterContent> FakeReaderHost::loadSectionContent(int index)
{
    loads.push_back(index);
    // Checked before `failing`, so a held load of a failing section still completes with content
    // on release.
    if (held) {
        auto p = std::make_shared<QPromise<ChapterContent>>();
        p->start();
        pending.push_back({ p, index });
        return p->future();
    }
    if (failing.contains(index))
        throw AppError("missing cache file");
    return readyFuture(content(index));
}

void FakeReaderHost::release()
{
    // The list is taken out first, since finishing a promise can run continuations that load again
    // and add to `pending`.
    auto list = std::move(pending);
    pending.clear();
    for (auto &[p, index] : list) {
        p->addResult(content(index));
        p->finish();
    }
}

BatchLayoutBook FakeReaderHost::batchLayoutBook() const
{
    BatchLayoutBook b;
    b.bookId = bookId();
    for (const auto &s : sectionList)
        b.sections << s->section;
    b.chapters = chapters;
    // The loaders capture copies, so they can run on other threads without touching this host.
    const QStringList all = texts;
    const QSet<int> broken = failing;
    b.loaderFactory = [all, broken] {
        return [all, broken](int index) {
            if (broken.contains(index))
                throw AppError("unreadable section");
            ChapterContent c = textToChapterContent(all[index], index);
            markWords(c);
            return c;
        };
    };
    return b;
}

void FakeReaderHost::setCurrentPosition(const BookSectionPtr &section, int pageIndex)
{
    current = section;
    page = pageIndex;
}

void FakeReaderHost::moveToSection(int s, int p)
{
    moves.emplace_back(s, p);
    if (s >= 0 && std::size_t(s) < sectionList.size()) {
        current = sectionList[std::size_t(s)];
        page = std::max(p, 0);
    }
}

QFuture<bool> FakeReaderHost::moveToPosition(int s, int paragraph, int element, const std::optional<QString> &text)
{
    positionMoves.emplace_back(s, paragraph, element, text);
    if (!manager)
        return readyFuture(true);
    if (s < 0 || std::size_t(s) >= sectionList.size())
        return readyFuture(false);
    // The section has to be laid out before the position can be turned into a page index.
    waitDone(QFuture<void>(
        layoutReaderSection(*manager, s, QStringLiteral("moveToPosition"), false, SectionPlace{ paragraph, element })));
    const LocatedPosition at = locatePosition(*manager, s, paragraph, element, text);
    moveToSection(s, at.pageIndex);
    return readyFuture(at.found);
}
