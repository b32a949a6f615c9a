// folimo-bench import: imports each file as the app does (conversion, parsing on a worker, book
// folder, structure files, book row) into the data root and prints one line per file:
// FILE<TAB>BOOK_ID<TAB>TYPE<TAB>SECTIONS<TAB>MS, or FILE<TAB>error<TAB>MESSAGE.
#include "bench.h"

#include "app/core/background.h"
#include "app/core/service_locator.h"
#include "book/import/book_importer.h"
#include "book/import/database_import_library.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdio>

namespace {

int runImport(const QStringList &args)
{
    benchUseRoot(args);
    benchOpenDatabase();
    background::initWorkerPool();
    auto library = DatabaseImportLibrary::fromServiceLocator();
    // The app opens its database at start-up: open it here too, outside the timings.
    library->maxSortIndex();
    int failures = 0;
    for (const QString &file : benchPositional(args)) {
        const QString path = QFileInfo(file).absoluteFilePath();
        QElapsedTimer timer;
        timer.start();
        const ImportResult result = importBookFileAndWait(path, std::nullopt, library);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        QString line;
        if (result.book) {
            line = QStringList{file, result.book->id.value_or(QString()), result.book->type.value_or(QString()),
                               QString::number(result.book->sections.size()), QString::number(ms, 'f', 1)}
                       .join(QLatin1Char('\t'));
        } else {
            ++failures;
            line = QStringList{file, QStringLiteral("error"), result.error.value_or(QString())}.join(QLatin1Char('\t'));
        }
        std::printf("%s\n", line.toUtf8().constData());
        std::fflush(stdout);
    }
    ServiceLocator::instance().reset();
    return failures ? 1 : 0;
}

const BenchRegistration registration{
    {"import", "--root DIR FILE...", runImport},
};

} // namespace
