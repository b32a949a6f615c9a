// The selection gestures of the notes lists: the check box, a click on the row and a long press,
// in every host of the list. A row must survive the event that changes the selection (it used
// to be deleted from inside its own signal: a use after free that ASan reports).
#include "app/core/ids.h"
#include "app/core/service_locator.h"
#include "app/router/app_router.h"
#include "data/database/dao/book_dao.h"
#include "data/database/dao/notes_dao.h"
#include "i18n/locale_settings.h"
#include "view/page/notes/ui/notes_views.h"
#include "view/page/pdf/ui/pdf_side_panel.h"
#include "view/page/reader/book_notes_notifier.h"
#include "view/page/reader/ui/reader_sidebar.h"

#include "support/loopback_http.h"
#include "support/test_env.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

enum class Host { notesPage, notesBookPage, readerNotesTab, pdfBookmarksTab };

const char *hostName(Host host)
{
    switch (host) {
    case Host::notesPage: return "the notes page";
    case Host::notesBookPage: return "a book's notes page";
    case Host::readerNotesTab: return "the reader's notes tab";
    case Host::pdfBookmarksTab: return "the PDF reader's bookmarks tab";
    }
    return "";
}

class NotesSelectionTest : public ::testing::TestWithParam<Host> {
protected:
    void SetUp() override
    {
        testenv::useFreshDatabase();
        LocaleSettings::instance().setLocaleByName(QStringLiteral("en"));
        m_book = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
        auto c = BookTableCompanion::insert(QStringLiteral("River"), QStringLiteral("books/%1/%1").arg(m_book), true, false, 1, 0);
        c.id = m_book;
        ServiceLocator::instance().get<BookDao>().insertBook(c);
        for (const char *text : { "first stone", "second stone", "third stone" }) {
            auto n = BookNotesTableCompanion::insert(m_book, 0, 0, 0, NoteType::underline, NoteStyleType::solid);
            n.description = std::optional<QString>(QString::fromUtf8(text));
            ServiceLocator::instance().get<NotesDao>().upsertNote(n);
        }
        m_window = std::make_unique<QWidget>();
        m_window->resize(1000, 700);
        auto *layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        switch (GetParam()) {
        case Host::notesPage: {
            auto *page = new NotesPage(m_router);
            layout->addWidget(page);
            m_window->show();
            ASSERT_TRUE(testenv::waitUntil([&] { return page->bookPage() && page->bookPage()->list(); }, 3000));
            m_list = page->bookPage()->list();
            break;
        }
        case Host::notesBookPage: {
            auto *page = new NotesBookPage(m_book, true, nullptr, true);
            layout->addWidget(page);
            m_window->show();
            ASSERT_TRUE(testenv::waitUntil([&] { return page->list() != nullptr; }, 3000));
            m_list = page->list();
            break;
        }
        case Host::readerNotesTab: {
            auto notifier = std::make_shared<BookNotesNotifier>(m_book);
            ServiceLocator::instance().registerSingleton<BookNotesNotifier>(notifier);
            notifier->watchBookNotes(ServiceLocator::instance().get<NotesDao>(), nullptr, nullptr);
            auto *sidebar = new ReaderSidebar;
            layout->addWidget(sidebar);
            m_window->show();
            sidebar->setTab(1);
            m_list = sidebar->notes();
            break;
        }
        case Host::pdfBookmarksTab: {
            auto notifier = std::make_shared<BookNotesNotifier>(m_book);
            ServiceLocator::instance().registerSingleton<BookNotesNotifier>(notifier);
            notifier->watchBookNotes(ServiceLocator::instance().get<NotesDao>(), nullptr, nullptr);
            auto *tab = new PdfBookmarksTab;
            layout->addWidget(tab);
            m_window->show();
            m_list = tab->list();
            break;
        }
        }
        ASSERT_TRUE(testenv::waitUntil([&] { return m_list->rows().size() == 3 && m_list->rows()[0]->isVisible(); }, 3000));
    }
    void TearDown() override
    {
        m_window.reset();
        QApplication::processEvents();
        ServiceLocator::instance().reset();
    }

    NoteListItem *row(int i) const { return m_list->rows().value(i); }
    // The selection as the bar counts it and as the check boxes show it.
    int selectedCount() const { return m_list->selectionTitle()->text().section(QLatin1Char(' '), 0, 0).toInt(); }
    QList<bool> checks() const
    {
        QList<bool> out;
        for (NoteListItem *r : m_list->rows())
            out << (r->checkBox() && r->checkBox()->isVisible() && r->checkBox()->isChecked());
        return out;
    }
    void settle() const
    {
        // Whatever the gesture left for later (deferred deletions included) runs now.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
    void click(QWidget *w) const
    {
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, std::min(w->height() / 2, 12)));
        settle();
    }
    // Held for real past the hold time, and then until the list has answered (a row that only
    // measures the hold when released answers after the release instead).
    void longPress(QWidget *w, int row) const
    {
        const QPoint at(w->width() / 2, w->height() / 2);
        QTest::mousePress(w, Qt::LeftButton, {}, at);
        QTest::qWait(NoteListItem::kHoldMs + 100);
        testenv::waitUntil([&] { return selectedCount() == 1 && checks().value(row); }, 1000);
        QTest::mouseRelease(w, Qt::LeftButton, {}, at);
        settle();
    }
    // The row's own text, away from its check box.
    QWidget *body(int i) const
    {
        for (QLabel *l : row(i)->findChildren<QLabel *>())
            if (l->isVisible())
                return l;
        return row(i);
    }

    AppRouter m_router;
    QString m_book;
    std::unique_ptr<QWidget> m_window;
    BookNotesList *m_list = nullptr;
};

} // namespace

TEST_P(NotesSelectionTest, CheckBoxesRowsAndLongPressesSelectWithoutLosingTheRow)
{
    SCOPED_TRACE(hostName(GetParam()));
    // A long press outside selection mode starts it with that note alone.
    longPress(row(1), 1);
    ASSERT_TRUE(m_list->selectionTitle()->isVisible());
    EXPECT_EQ(selectedCount(), 1);
    EXPECT_EQ(checks(), (QList<bool> { false, true, false }));

    // The check box of another row adds it; a click on a row's text toggles it.
    ASSERT_TRUE(row(0)->checkBox());
    click(row(0)->checkBox());
    EXPECT_EQ(selectedCount(), 2);
    EXPECT_EQ(checks(), (QList<bool> { true, true, false }));
    click(body(2));
    EXPECT_EQ(selectedCount(), 3);
    click(body(0));
    EXPECT_EQ(selectedCount(), 2);
    EXPECT_EQ(checks(), (QList<bool> { false, true, true }));
    click(row(1)->checkBox());
    EXPECT_EQ(checks(), (QList<bool> { false, false, true }));

    // A long press in selection mode starts over with that note alone.
    longPress(body(0), 0);
    EXPECT_EQ(selectedCount(), 1);
    EXPECT_EQ(checks(), (QList<bool> { true, false, false }));
}

INSTANTIATE_TEST_SUITE_P(Hosts, NotesSelectionTest,
                         ::testing::Values(Host::notesPage, Host::notesBookPage, Host::readerNotesTab, Host::pdfBookmarksTab),
                         [](const ::testing::TestParamInfo<Host> &info) {
                             switch (info.param) {
                             case Host::notesPage: return std::string("NotesPage");
                             case Host::notesBookPage: return std::string("NotesBookPage");
                             case Host::readerNotesTab: return std::string("ReaderNotesTab");
                             case Host::pdfBookmarksTab: return std::string("PdfBookmarksTab");
                             }
                             return std::string();
                         });
