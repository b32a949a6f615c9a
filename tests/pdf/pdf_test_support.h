#pragma once

#include "app/core/service_locator.h"
#include "book/import/book_importer.h"
#include "book/import/database_import_library.h"
#include "book/import/format_parsers.h"
#include "data/database/dao/book_dao.h"
#include "data/database/register_database.h"
#include "view/page/pdf/pdf_reader_controller.h"
#include "view/page/pdf/pdf_reader_session.h"
#include "view/page/pdf/ui/pdf_page_view.h"
#include "view/page/reader/reader_config_store.h"
#include "view/page/reader/reader_session.h"

#include "support/test_env.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

// Runs the event loop until the condition holds or the time is up; the result is for gtest.
inline bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}
inline void settle(int ms) { waitUntil([] { return false; }, ms); }


inline QString pdfFixture(const char *name) { return testenv::fixture(QStringLiteral("pdf/") + QLatin1String(name)); }

class PdfReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::useFreshDatabase();
        installDatabaseRegistrar();
        ReaderConfigStore::instance().resetForTest();
        setPdfPasswordProvider({});
    }
    void TearDown() override
    {
        closeReader();
        setPdfPasswordProvider({});
        setPdfLinkOpener({});
        ServiceLocator::instance().reset();
    }

    // A prompt answered at once with what `ask` says, as by a user who types straight away.
    using InstantAnswer = std::function<std::optional<QString>(const QString &title, bool wrongBefore)>;
    BookEntry import(const char *name, const InstantAnswer &ask = {})
    {
        if (ask)
            setPdfPasswordProvider([ask](const QString &title, bool wrongBefore, const PdfPasswordAnswer &answer) {
                answer(ask(title, wrongBefore));
            });
        else
            setPdfPasswordProvider({});
        // A copy so each import is a new file of the data root.
        const QString path = testenv::makeTempDir(QStringLiteral("pdf")) + QLatin1Char('/') + QLatin1String(name);
        QFile::copy(pdfFixture(name), path);
        const ImportResult r = importBookFileAndWait(path, std::nullopt, DatabaseImportLibrary::fromServiceLocator());
        EXPECT_TRUE(r.book) << r.error.value_or(QString()).toStdString();
        return r.book ? row(*r.book->id) : BookEntry {};
    }
    static BookEntry row(const QString &id)
    {
        return firstValue(ServiceLocator::instance().get<BookDao>().getBookById(id))->book;
    }
    static PdfReaderController &controller() { return ServiceLocator::instance().get<PdfReaderController>(); }
    // A page view of the open book, shown at the size, once it has laid the pages out.
    static std::unique_ptr<PdfReaderView> shownView(QSize size)
    {
        auto view = std::make_unique<PdfReaderView>(controller(), ServiceLocator::instance().get<PdfViewerController>());
        view->resize(size);
        view->show();
        EXPECT_TRUE(waitUntil([&] { return view->pageRectInView(0).width() > 0; }));
        return view;
    }
};

