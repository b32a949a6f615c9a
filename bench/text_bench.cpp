// folimo-bench text: the plain text of a stored book's chapter content, as the reader loads it
// (cached or generated, no replacement rules), one section or all of them separated by form feeds.
#include "bench.h"

#include "app/core/app_error.h"
#include "app/core/background.h"
#include "app/core/service_locator.h"
#include "data/database/dao/book_dao.h"
#include "layout/source/chapter_content_cache.h"
#include "book/store/book_store.h"
#include "layout/source/stored_files.h"

#include <cstdio>

namespace {

int runText(const QStringList &args)
{
    benchUseRoot(args);
    benchOpenDatabase();
    background::initWorkerPool();
    const QString id = benchOption(args, QStringLiteral("--book"));
    const auto [book, sections] = benchStoredBook(id);
    QList<int> wanted;
    if (benchFlag(args, QStringLiteral("--all"))) {
        for (int i = 0; i < sections.size(); ++i)
            wanted << i;
    } else {
        bool ok = false;
        const int n = benchOption(args, QStringLiteral("--section")).toInt(&ok);
        if (!ok || n < 0 || n >= sections.size())
            throw AppError(QStringLiteral("--section takes 0..%1, or give --all").arg(sections.size() - 1));
        wanted << n;
    }
    const ChapterContentCache cache = newChapterContentCache(book, sections);
    for (qsizetype i = 0; i < wanted.size(); ++i) {
        const QString text = contentPlainText(waitFor(cache.getChapterContent(wanted[i])));
        const QByteArray bytes = (i > 0 ? QStringLiteral("\f") : QString()).toUtf8() + text.toUtf8();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    }
    std::fflush(stdout);
    ServiceLocator::instance().reset();
    return 0;
}

const BenchRegistration registration{
    { "text", "--root DIR --book ID (--section N | --all)", runText },
};

} // namespace
