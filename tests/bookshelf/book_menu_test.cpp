#include "bookshelf/shelf_test_support.h"

#include "book/store/book_store.h"
#include "data/database/change_logs.h"
#include "i18n/paired_text.h"
#include "settings/setting_entry.h"
#include "sync/sync_config.h"
#include "view/page/bookshelf/book_actions.h"
#include "view/page/bookshelf/shelf_filters.h"
#include "view/page/bookshelf/ui/book_menu.h"
#include "view/widgets/toast.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QLabel>
#include <QTest>

namespace {

class BookMenuTest : public ShelfDbTest {
protected:
    void SetUp() override
    {
        ShelfDbTest::SetUp();
        setChineseInterface(false);
        host.resize(800, 600);
        setToastHost(&host);
        setToastTheme({ Qt::black, Qt::white, Qt::blue, Qt::gray, true });
    }
    // Both hooks refer to things that are about to go: the host widget is a member of the fixture,
    // and a dialog callback may capture locals of the finished test. They are cleared before the
    // base class tears down.
    void TearDown() override
    {
        setToastHost(nullptr);
        setSaveFileDialog({});
        ShelfDbTest::TearDown();
    }
    // Reads the shelf again on each call, so a test sees the effect of the last action. An unknown
    // id records a failure and returns an empty detail, which lets the test run on.
    BookDetail detail(const QString &id)
    {
        for (const BookDetail &d : books().selectShelfBooks(false, BookSortType::title))
            if (d.book.id == id)
                return d;
        ADD_FAILURE() << "no book " << id.toStdString();
        return {};
    }
    QString lastToast() const
    {
        const auto shown = ToastWidget::shown();
        return shown.isEmpty() ? QString() : shown.back()->message();
    }
    QStringList labels(const QString &id)
    {
        QStringList out;
        for (const BookMenuItem &item : bookContextMenu(&host, detail(id), builtinTagRow(BookTagDefaults::all)))
            out << item.label;
        return out;
    }
    // Builds the menu anew from the current row before running the entry. An entry that toggles
    // therefore acts on the state left by the previous action, and the index has to lie within the
    // list.
    void run(const QString &id, int index)
    {
        bookContextMenu(&host, detail(id), builtinTagRow(BookTagDefaults::all))[index].action(&host);
    }
    int relationCount(const QString &bookId)
    {
        return int(db().select(QStringLiteral("SELECT id FROM book_tag_relation WHERE book_id = ?"), { bookId }).size());
    }

    QWidget host;
};

} // namespace

TEST_F(BookMenuTest, EntriesFollowTheRowAndTheirActionsWriteIt)
{
    const QString id = addBook({ .title = "Menu book" });
    const auto items = bookContextMenu(&host, detail(id), builtinTagRow(BookTagDefaults::all));
    ASSERT_EQ(items.size(), 8);
    QList<int> dividers;
    for (int i = 0; i < items.size(); ++i)
        if (items[i].dividerAfter)
            dividers << i;
    // Positions count from 0, so the separators follow the fourth and the seventh entry.
    EXPECT_EQ(dividers, (QList<int> { 3, 6 })) << "separators after Export and Mark as Finished";
    EXPECT_EQ(labels(id), (QStringList { "Info", "Edit Info", "Pin", "Export", "Add to Reading List", "Tags",
                                         "Mark as Finished", "Remove" }));

    // Entries 2, 4 and 6 are the pin, the reading list and the finished mark. Their labels change
    // with the row but their positions do not, so the same three numbers undo everything further
    // down.
    run(id, 2);
    run(id, 4);
    EXPECT_EQ(lastToast(), QStringLiteral("Added to reading list"));
    run(id, 6);
    EXPECT_EQ(lastToast(), QStringLiteral("Marked as finished"));
    const BookDetail after = detail(id);
    EXPECT_EQ(after.book.pin, true);
    EXPECT_TRUE(isInReadingList(after));
    EXPECT_TRUE(after.book.readFinishTime);
    EXPECT_EQ(labels(id)[2], QStringLiteral("Unpin"));
    EXPECT_EQ(labels(id)[4], QStringLiteral("Remove from Reading List"));
    EXPECT_EQ(labels(id)[6], QStringLiteral("Mark as Reading"));

    run(id, 2);
    run(id, 4);
    EXPECT_EQ(lastToast(), QStringLiteral("Removed from reading list"));
    run(id, 6);
    const BookDetail back = detail(id);
    EXPECT_EQ(back.book.pin, false);
    EXPECT_FALSE(isInReadingList(back));
    EXPECT_FALSE(back.book.readFinishTime) << "Mark as Reading clears read_finish_time";
    EXPECT_EQ(labels(id)[4], QStringLiteral("Add to Reading List"));
}

TEST_F(BookMenuTest, SuggestedExportNames)
{
    struct Case {
        QString title;
        std::optional<QString> type;
        QString expected;
    };
    // An unset or unusable type falls back to "txt", so "../sh" cannot get into the name. Each
    // separator, reserved character or control character in the title becomes one underscore, and
    // a title that is empty or just dots becomes a single one.
    const QList<Case> cases {
        { "Plain", std::nullopt, "Plain.txt" },
        { "Novel", QStringLiteral("epub"), "Novel.epub" },
        { "Odd", QStringLiteral("../sh"), "Odd.txt" },
        { "a/b\\c:d*e?f\"g<h>i|j\tk", QStringLiteral("pdf"), "a_b_c_d_e_f_g_h_i_j_k.pdf" },
        { "", QStringLiteral("mobi"), "_.mobi" },
        { "..", std::nullopt, "_.txt" },
    };
    for (const Case &c : cases) {
        BookEntry book;
        book.title = c.title;
        book.type = c.type;
        EXPECT_EQ(exportFileName(book), c.expected) << c.title.toStdString();
    }
    BookEntry longBook;
    longBook.title = QString(300, QChar(u'x'));
    longBook.type = QStringLiteral("azw3");
    const QString name = exportFileName(longBook);
    // The limit covers the whole name: the five characters of ".azw3" are kept and the title is
    // cut to 115.
    EXPECT_EQ(name.size(), 120);
    EXPECT_TRUE(name.endsWith(QStringLiteral(".azw3")));
}

TEST_F(BookMenuTest, ExportCopiesTheBookFileAndReportsAMissingOne)
{
    const QString id = addBook({ .title = "Exported" });
    QStringList asked;
    QTemporaryDir out;
    const QString target = out.filePath(QStringLiteral("copy.txt"));
    // Takes the place of the real dialog: it notes the suggested name and answers with a fixed
    // path, so the test can tell both whether it was asked and what was offered.
    setSaveFileDialog([&](const QString &name) -> std::optional<QString> {
        asked << name;
        return target;
    });
    exportBookFile(&host, detail(id));
    EXPECT_TRUE(asked.isEmpty()) << "no dialog for a missing file";
    EXPECT_EQ(lastToast(), QStringLiteral("Not Downloaded"));

    BookFolder folder(id);
    folder.create();
    // The book's file lies in its own folder and is named by the bare id, without an extension.
    // The readable name is made up only on export.
    QFile source(folder.filePath(id));
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write("chapter one\nchapter two\n");
    source.close();
    exportBookFile(&host, detail(id));
    EXPECT_EQ(asked, QStringList { QStringLiteral("Exported.txt") });
    QFile copy(target);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("chapter one\nchapter two\n"));
    copy.close();

    // A cancelled dialog writes nothing.
    QFile::remove(target);
    setSaveFileDialog([](const QString &) { return std::optional<QString>(); });
    exportBookFile(&host, detail(id));
    EXPECT_FALSE(QFile::exists(target));
}

TEST_F(BookMenuTest, RemovalUnderAllDeletesEverything)
{
    const QString id = addBook({ .title = "Doomed" });
    const QString tag = addTag(QStringLiteral("Shelf"));
    books().addBooksToTag({ id }, tag);
    // The relation ids are collected before the removal. Afterwards the rows are gone, yet the
    // deletion log must still list each of them.
    const QStringList relations = [&] {
        QStringList ids;
        const auto rows = db().select(QStringLiteral("SELECT id FROM book_tag_relation WHERE book_id = ?"), { id });
        for (int i = 0; i < rows.size(); ++i)
            ids << sql::valueText(rows.row(i).at(0));
        return ids;
    }();
    BookFolder folder(id);
    folder.create();
    QFile marker(folder.syncMarkerPath());
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();

    RemoveBooksDialog dialog({ detail(id) }, builtinTagRow(BookTagDefaults::all));
    // The view of all books is no tag that a book could be taken out of, so there is no such
    // button.
    EXPECT_EQ(dialog.removeFromTagButton(), nullptr);
    // The marker file written above is not enough to offer this button, because no sync store has
    // been set up.
    EXPECT_EQ(dialog.removeDownloadButton(), nullptr) << "without a sync back-end the local file is the only copy";
    EXPECT_FALSE(removalMessage({ detail(id) }, builtinTagRow(BookTagDefaults::all), false).contains(QStringLiteral("Remove from")));
    QTest::mouseClick(dialog.deleteAllButton(), Qt::LeftButton);
    // The work is finished when the click returns, so the checks below need no waiting.
    EXPECT_FALSE(dialog.busy());
    EXPECT_EQ(lastToast(), QStringLiteral("Deleted Doomed"));
    EXPECT_EQ(db().select(QStringLiteral("SELECT id FROM book WHERE id = ?"), { id }).size(), 0);
    EXPECT_EQ(relationCount(id), 0);
    EXPECT_FALSE(folder.exists());
    for (const QString &logged : QStringList { id } + relations)
        EXPECT_TRUE(deletionLog().contains(logged));
}

TEST_F(BookMenuTest, RemoveFromTagTakesOnlyThatTag)
{
    const QString a = addBook({ .title = "Listed A" });
    const QString b = addBook({ .title = "Listed B" });
    const QString other = addTag(QStringLiteral("Other"));
    books().addBooksToTag({ a, b }, kReadingListTagId);
    books().addBooksToTag({ a }, other);
    BookTag list;
    // Only the id is filled in, and that is enough for the dialog and its message to treat this as
    // the reading list.
    list.id = kReadingListTagId;
    const QList<BookDetail> both { detail(a), detail(b) };
    const QString message = removalMessage(both, list, false);
    EXPECT_TRUE(message.startsWith(QStringLiteral("Are you sure you want to delete 2 selected books?")));
    EXPECT_TRUE(message.contains(QStringLiteral("\nRemove from ") + tagDisplayName(list)));

    RemoveBooksDialog dialog(both, list);
    ASSERT_NE(dialog.removeFromTagButton(), nullptr);
    QTest::mouseClick(dialog.removeFromTagButton(), Qt::LeftButton);
    EXPECT_FALSE(isInReadingList(detail(a)));
    EXPECT_FALSE(isInReadingList(detail(b)));
    // The first book started with two relations, the reading list and "Other". One is left, and
    // both book rows remain.
    EXPECT_EQ(relationCount(a), 1) << "the other tag stays";
    EXPECT_EQ(db().select(QStringLiteral("SELECT id FROM book")).size(), 2);

    setChineseInterface(true);
    // A single book is named by its title, several are named by their number.
    EXPECT_EQ(removalSubject({ detail(a) }), QStringLiteral("《Listed A》"));
    EXPECT_EQ(removalSubject(both), QStringLiteral("选中的 2 本书籍"));
    setChineseInterface(false);
}

TEST_F(BookMenuTest, RemoveDownloadNeedsEveryMarkerAndASyncStore)
{
    const QString a = addBook({ .title = "Synced A" });
    const QString b = addBook({ .title = "Synced B" });
    // Creates empty files, since only their presence matters here. An ASSERT inside a lambda
    // leaves just the lambda, so a failed open is reported but does not end the test.
    auto download = [](const QString &id) {
        BookFolder folder(id);
        folder.create();
        for (const QString &path : { folder.filePath(id), folder.syncMarkerPath() }) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
    };
    download(a);
    download(b);
    const BookTag all = builtinTagRow(BookTagDefaults::all);
    // The message explains "Remove Download" only where the dialog offers it.
    auto explainsRemoveDownload = [](const RemoveBooksDialog &dialog) {
        for (const QLabel *label : dialog.findChildren<QLabel *>())
            if (label->text().contains(QStringLiteral("Remove Download: Keep cloud data, delete local download")))
                return true;
        return false;
    };
    {
        RemoveBooksDialog dialog({ detail(a), detail(b) }, all);
        // Both books have their file and their marker at this point, so the lack of a sync store
        // is the only thing that keeps the button away.
        EXPECT_EQ(dialog.removeDownloadButton(), nullptr) << "no sync store: the local file is the only copy";
        EXPECT_FALSE(explainsRemoveDownload(dialog));
        bool explainsDelete = false;
        for (const QLabel *label : dialog.findChildren<QLabel *>())
            explainsDelete = explainsDelete || label->text().contains(QStringLiteral("Delete: Delete book and all its data"));
        EXPECT_TRUE(explainsDelete);
    }
    QTemporaryDir store;
    SyncConfig config;
    // Two settings make up the store: the kind of storage and the folder it uses.
    config.storage = QStringLiteral("local");
    writeSetting(syncConfigSetting(), config.toJsonText());
    LocalFolderConfig local;
    local.path = store.path();
    writeSetting(syncLocalSetting(), local.toJsonText());
    // Only the second book loses its marker. One such book is enough to withdraw the button for
    // the whole selection.
    QFile::remove(BookFolder(b).syncMarkerPath());
    {
        RemoveBooksDialog dialog({ detail(a), detail(b) }, all);
        EXPECT_EQ(dialog.removeDownloadButton(), nullptr) << "one book lacks its marker";
    }
    download(b);
    // A new dialog is built for each state, now with a store and a marker for both books.
    RemoveBooksDialog dialog({ detail(a), detail(b) }, all);
    ASSERT_NE(dialog.removeDownloadButton(), nullptr);
    EXPECT_TRUE(explainsRemoveDownload(dialog));
    QTest::mouseClick(dialog.removeDownloadButton(), Qt::LeftButton);
    EXPECT_EQ(lastToast(), QStringLiteral("Download removed"));
    // The whole folder goes, marker included, while the book row stays.
    EXPECT_FALSE(BookFolder(a).exists());
    EXPECT_FALSE(BookFolder(b).exists());
    EXPECT_EQ(db().select(QStringLiteral("SELECT id FROM book WHERE id IN (?, ?)"), { a, b }).size(), 2) << "the rows stay";
    // Removing a download is no deletion of the book, so its id must not enter the deletion log.
    EXPECT_FALSE(deletionLog().contains(a));
    writeSetting(syncConfigSetting(), QString());
    writeSetting(syncLocalSetting(), QString());
}
