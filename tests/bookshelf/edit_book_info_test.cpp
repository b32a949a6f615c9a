/*
 * Drives the book edit form and its network cover dialog as real widgets, then checks the book
 * row, the image and staging folders, and the toasts. The form starts from a BookDetail read
 * through the shelf query, and edits reach the database on save. Tests that pick a local image
 * replace the file picker with a static hook, while network covers come from servers on the
 * loopback address, so no outside host is needed. The tag list and the downloads finish later than
 * the call that starts them, which is why the tests poll with waitUntil before going on.
 */
#include "bookshelf/shelf_test_support.h"

#include "book/store/book_store.h"
#include "i18n/paired_text.h"
#include "view/page/bookshelf/book_info_edit.h"
#include "view/page/bookshelf/shelf_filters.h"
#include "view/page/bookshelf/ui/book_cover.h"
#include "view/page/bookshelf/ui/edit_book_info_page.h"
#include "view/widgets/toast.h"

#include "support/loopback_http.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

namespace {

// The same colour and size encode to the same bytes within a run, which lets the save test work
// out the expected MD5 by calling this again instead of reading the file.
QByteArray pngBytes(QColor color, QSize size = { 60, 80 })
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

class EditBookInfoTest : public ShelfDbTest {
protected:
    // The English interface is fixed here because the tests compare toast, menu and rating texts
    // literally.
    void SetUp() override
    {
        ShelfDbTest::SetUp();
        setChineseInterface(false);
        host.resize(900, 700);
        setToastHost(&host);
        setToastTheme({ Qt::black, Qt::white, Qt::blue, Qt::gray, true });
    }
    // The picker hook is static and holds lambdas that capture a test's locals by reference, so it
    // must not outlive the test. The toast host is cleared because the widget it points to is a
    // member of this fixture and dies with it.
    void TearDown() override
    {
        EditBookInfoPage::setImageFilePicker({});
        setToastHost(nullptr);
        ShelfDbTest::TearDown();
    }
    // Goes through the shelf query rather than the book table, so the tags come along with the
    // row. An unknown id gives a default BookDetail with an empty id instead of a failure.
    BookDetail detail(const QString &id)
    {
        for (const BookDetail &d : books().selectShelfBooks(false, BookSortType::title))
            if (d.book.id == id)
                return d;
        return {};
    }
    // Gives an empty string when no toast is up, so a comparison with an expected message fails
    // cleanly instead of reading from an empty list.
    QString lastToast() const
    {
        const auto shown = ToastWidget::shown();
        return shown.isEmpty() ? QString() : shown.back()->message();
    }
    QString writePng(const QString &name, QColor color)
    {
        // The QFile closes when the function returns, which flushes the bytes before a caller can
        // use the path.
        const QString path = files.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(pngBytes(color));
        return path;
    }
    // A folder that does not exist also gives an empty list, so an empty result means that no
    // staged file is left, not that the folder is there.
    QStringList stagingFiles() { return QDir(CoverStagingFolder().folderPath()).entryList(QDir::Files); }

    QWidget host;
    QTemporaryDir files;
};

} // namespace

TEST_F(EditBookInfoTest, SaveWritesTheEditedColumnsCoverAndTags)
{
    const QString id = addBook({ .title = "Edit me", .author = QStringLiteral("Old") });
    const QString tag = addTag(QStringLiteral("Keep"));
    const QString png = writePng(QStringLiteral("cover.png"), QColor(90, 120, 150));
    {
        // The page gets its own block because its destruction is part of the test: the staging
        // folder is checked right after the closing brace.
        EditBookInfoPage page(detail(id));
        EXPECT_EQ(page.ratingChoice()->currentIndex(), -1) << "no rating shows the placeholder";
        page.authorField()->setText(QStringLiteral("New"));
        page.ratingChoice()->setCurrentIndex(int(ratingChoices().indexOf(4.5)));
        page.finishedSwitch()->setChecked(true);
        // The list is filled after construction, so checking a tag at once could miss it. The loop
        // below finds the tag by the id in UserRole and so does not depend on its row.
        ASSERT_TRUE(waitUntil([&] { return page.tagList()->count() > 2; }));
        for (int i = 0; i < page.tagList()->count(); ++i)
            if (page.tagList()->item(i)->data(Qt::UserRole).toString() == tag)
                page.tagList()->item(i)->setCheckState(Qt::Checked);
        EditBookInfoPage::setImageFilePicker([&] { return png; });
        page.chooseLocalImage();
        // The pick already puts a copy into staging; the book's own image folder is only checked
        // after the save.
        ASSERT_EQ(stagingFiles().size(), 1);
        // Progress written while the form is open must survive the save.
        db().update(QStringLiteral("UPDATE book SET read_progress = 4321 WHERE id = ?"), { id });
        QTest::mouseClick(page.saveButton(), Qt::LeftButton);
    }
    EXPECT_TRUE(stagingFiles().isEmpty()) << "staged images go with the form";
    const BookEntry row = detail(id).book;
    EXPECT_EQ(row.author, QStringLiteral("New"));
    // The row keeps ten times the shown rating, so the choice 4.5 is stored as 45; the reopened
    // form below turns it back into 4.5.
    EXPECT_EQ(row.rating, 45);
    EXPECT_TRUE(row.readFinishTime);
    EXPECT_EQ(row.readProgress, 4321);
    // The picked image is stored unchanged under the hex MD5 of its bytes, and coverUrl holds that
    // name rather than a web address.
    const QString md5 = md5HexOfBytes(pngBytes(QColor(90, 120, 150)));
    EXPECT_EQ(row.coverUrl, md5);
    EXPECT_TRUE(QFile::exists(BookFolder::images(id).filePath(md5)));
    ASSERT_TRUE(row.coverThumb);
    // The limit applies to the decoded image. The base64 text in the column is about a third
    // longer: 1024 bytes become 1368 characters.
    const QByteArray thumb = QByteArray::fromBase64(row.coverThumb->toLatin1());
    EXPECT_LE(thumb.size(), 1024);
    EXPECT_TRUE(thumb.startsWith("\xFF\xD8")) << "a JPEG";
    EXPECT_EQ(db().select(QStringLiteral("SELECT id FROM book_tag_relation WHERE book_id = ?"), { id }).size(), 1);

    // Opened again: the stored values come back; Default Cover and Save clear the cover.
    {
        EditBookInfoPage page(detail(id));
        EXPECT_EQ(page.edits().rating, 4.5);
        EXPECT_TRUE(page.edits().cover);
        page.chooseDefaultCover();
        // Index 0 is the explicit No Rating entry, as opposed to -1, which is the box with nothing
        // chosen. Picking it over a stored 45 has to clear the column.
        page.ratingChoice()->setCurrentIndex(0);
        page.finishedSwitch()->setChecked(false);
        page.save();
    }
    const BookEntry cleared = detail(id).book;
    EXPECT_FALSE(cleared.coverUrl);
    EXPECT_FALSE(cleared.coverThumb);
    EXPECT_FALSE(cleared.rating) << "No Rating stores none";
    EXPECT_FALSE(cleared.readFinishTime);
    EXPECT_EQ(detail(id).tags.size(), 1) << "tags left alone keep their link";
}

TEST_F(EditBookInfoTest, ALocalPickMustDecode)
{
    const QString id = addBook({ .title = "Not an image" });
    // The name ends in .png while the content is plain text, so a check of the extension alone
    // would let it through.
    const QString bogus = files.filePath(QStringLiteral("fake.png"));
    QFile f(bogus);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture");
    // Closed before the pick so that the text is on disk; an unflushed file would be empty and the
    // test would cover a different case.
    f.close();
    EditBookInfoPage page(detail(id));
    EditBookInfoPage::setImageFilePicker([&] { return bogus; });
    page.chooseLocalImage();
    EXPECT_FALSE(page.edits().cover);
    EXPECT_TRUE(stagingFiles().isEmpty());
    EXPECT_EQ(lastToast(), QStringLiteral("Not an image"));
}

TEST_F(EditBookInfoTest, NetworkCoverDownloadsOnlyImages)
{
    const QByteArray png = pngBytes(Qt::blue);
    // The routes separate status from content: /created sends a real image with 201, so success is
    // not limited to 200, while /page sends HTML with 200, so a good status alone is not enough.
    testenv::LoopbackHttp server([&](const testenv::LoopbackHttp::Request &r) {
        if (r.target == "/cover.png")
            return testenv::LoopbackHttp::Response { 200, png };
        if (r.target == "/created")
            return testenv::LoopbackHttp::Response { 201, png };
        if (r.target == "/page")
            return testenv::LoopbackHttp::Response { 200, "<html>no</html>" };
        return testenv::LoopbackHttp::Response { 404, "missing" };
    });
    const QString target = QDir(files.path()).filePath(QStringLiteral("staged.jpg"));
    NetworkCoverDialog dialog(target);
    // With the field still empty, the click has to answer at once with its own message, which is
    // why there is no wait before the check.
    QTest::mouseClick(dialog.downloadButton(), Qt::LeftButton);
    EXPECT_EQ(lastToast(), QStringLiteral("Please enter image URL"));

    struct Case {
        QString url;
        bool ok;
    };
    // Besides the server's routes, the list has a file: URL, which must be refused, and an address
    // with blanks on both sides, which must be trimmed before use.
    const QList<Case> cases {
        { server.baseUrl() + "/absent", false },
        { server.baseUrl() + "/page", false },
        { QStringLiteral("file:///etc/hostname"), false },
        { QStringLiteral("  ") + server.baseUrl() + "/created  ", true },
        { server.baseUrl() + "/cover.png", true },
    };
    for (const Case &c : cases) {
        // All cases share one target path, so a file left by an earlier case could pass for the
        // result of this one.
        QFile::remove(target);
        // The failing cases expect the same text, so the text alone could match the toast of the
        // case before. Comparing the widget with the previous one proves that a new toast came up.
        ToastWidget *before = ToastWidget::shown().isEmpty() ? nullptr : ToastWidget::shown().back();
        QStringList done;
        const auto conn = QObject::connect(&dialog, &NetworkCoverDialog::downloaded, [&](const QString &p) { done << p; });
        dialog.urlField()->setText(c.url);
        QTest::mouseClick(dialog.downloadButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !dialog.downloading(); })) << c.url.toStdString();
        // The slot captures this round's done list by reference. The dialog lives on into the next
        // round, so the connection has to go before the list does.
        QObject::disconnect(conn);
        if (c.ok) {
            EXPECT_EQ(done, QStringList { target }) << c.url.toStdString();
            EXPECT_FALSE(QImage(target).isNull());
        } else {
            EXPECT_TRUE(done.isEmpty()) << c.url.toStdString();
            EXPECT_FALSE(QFile::exists(target)) << "a failed download leaves no file";
            ASSERT_FALSE(ToastWidget::shown().isEmpty());
            EXPECT_NE(ToastWidget::shown().back(), before);
            EXPECT_EQ(lastToast(), QStringLiteral("Failed to download image"));
        }
    }
}

TEST_F(EditBookInfoTest, NetworkCoverDownloadsEndInTimeWithTheRightMessage)
{
    // A server that answers the head, then one byte every 50 ms; one that answers nothing; one
    // whose image is larger than the cap.
    enum class Kind { trickle, silent, huge };
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    Kind kind = Kind::trickle;
    QList<QTcpSocket *> clients;
    // Feeds the trickle case. At one byte every 50 ms the promised 100000 bytes would take 5000
    // seconds, while the gaps stay far below the idle limit, so only the total limit can end that
    // download.
    QTimer drip;
    drip.start(50);
    QObject::connect(&drip, &QTimer::timeout, [&] {
        // Sockets of finished cases stay in the list. The pointers remain valid because the server
        // owns its sockets, and the state check skips those whose peer has gone.
        for (QTcpSocket *c : clients)
            if (c->state() == QAbstractSocket::ConnectedState)
                c->write("x");
    });
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            // The connection is taken but never answered or closed, so the dialog sees an open
            // link without a single byte.
            if (kind == Kind::silent)
                continue;
            // The huge reply announces and sends 1 MiB more than the cap, while the trickle reply
            // announces far more than it will ever deliver and so stays unfinished.
            const qint64 length = kind == Kind::huge ? NetworkCoverDialog::kMaxBytes + 1024 * 1024 : 100000;
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n");
            if (kind == Kind::huge)
                socket->write(QByteArray(length, 'p'));
            else
                clients << socket;
        }
    });
    // Each case leaves one way to end. Trickle hits the 800 ms total with 15000 ms of idle time
    // allowed, silent hits the 300 ms idle limit long before its total, and huge has both limits
    // beyond the 10000 ms wait, so only its size can stop it in time.
    const struct {
        Kind kind;
        int totalMs, idleMs;
        QString toast;
    } cases[] = {
        { Kind::trickle, 800, 15000, QStringLiteral("Failed to download image: it took too long") },
        { Kind::silent, 15000, 300, QStringLiteral("Failed to download image: it took too long") },
        { Kind::huge, 15000, 15000, QStringLiteral("Failed to download image: it is larger than 20 MiB") },
    };
    const QString target = QDir(files.path()).filePath(QStringLiteral("slow.jpg"));
    for (const auto &c : cases) {
        kind = c.kind;
        NetworkCoverDialog dialog(target);
        dialog.setTimeouts(c.totalMs, c.idleMs);
        dialog.urlField()->setText(QStringLiteral("http://127.0.0.1:%1/cover.png").arg(server.serverPort()));
        QTest::mouseClick(dialog.downloadButton(), Qt::LeftButton);
        ASSERT_TRUE(dialog.downloading());
        // Generous: a hang guard, not a timing check.
        EXPECT_TRUE(waitUntil([&] { return !dialog.downloading(); }, 10000)) << c.toast.toStdString();
        EXPECT_EQ(lastToast(), c.toast);
        EXPECT_FALSE(QFile::exists(target));
    }
}

TEST_F(EditBookInfoTest, ALeftClickOnTheCoverOpensItsMenu)
{
    const QString id = addBook({ .title = "Covered" });
    auto *page = new EditBookInfoPage(detail(id), &host);
    page->resize(600, 700);
    host.show();
    page->show();
    ASSERT_TRUE(waitUntil([&] { return page->coverView()->isVisible(); }));
    EXPECT_EQ(page->coverView()->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_FALSE(page->coverView()->toolTip().isEmpty());
    QTest::mouseClick(page->coverView(), Qt::LeftButton);
    QMenu *menu = nullptr;
    // The popup is looked for after the click has returned, so the menu must open without
    // blocking; a menu run in its own event loop would hold the test inside mouseClick.
    ASSERT_TRUE(waitUntil([&] {
        menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        return menu != nullptr;
    }));
    QStringList entries;
    for (QAction *a : menu->actions())
        entries << a->text();
    EXPECT_EQ(entries, (QStringList { QStringLiteral("Network Image"), QStringLiteral("Local Image"), QStringLiteral("Default Cover") }));
    menu->close();
    delete page;
}

TEST_F(EditBookInfoTest, RatingChoicesShowStarsAndTakeTheWheelOnlyWhenFocused)
{
    const QString id = addBook({ .title = "Rated", .rating = 30 });
    auto *page = new EditBookInfoPage(detail(id), &host);
    host.show();
    host.activateWindow();
    // Keyboard focus only takes effect in an active window, and the wheel checks below depend on
    // which field has it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    QComboBox *rating = page->ratingChoice();
    EXPECT_EQ(rating->itemText(0), QStringLiteral("No Rating"));
    EXPECT_TRUE(rating->itemIcon(0).isNull()) << "No Rating has no stars";
    for (int i = 1; i < rating->count(); ++i) {
        // The sample point below scales with the pixmap, so it also holds on high-density screens.
        // The width counts as 5 * 14 + 8 = 78 units and unit 7 is the middle of the first 14-unit
        // star: x is 7 in an image 78 pixels wide and 14 in one of 156.
        const QImage stars = rating->itemIcon(i).pixmap(rating->iconSize()).toImage();
        ASSERT_FALSE(stars.isNull()) << i;
        // The first star is filled amber for every choice from 1.0 up.
        EXPECT_EQ(stars.pixelColor(stars.width() * 7 / (5 * 14 + 8), stars.height() / 2).rgb(), QColor(255, 193, 7).rgb()) << i;
    }
    EXPECT_EQ(rating->itemText(int(ratingChoices().indexOf(4.5))), QStringLiteral("4.5 Rating"));

    const int before = rating->currentIndex();
    // Sends one wheel notch, 120 units downwards, straight to the box and reports whether the
    // event was accepted.
    auto turn = [&] {
        QWheelEvent wheel(QPointF(10, 10), rating->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(rating, &wheel);
        return wheel.isAccepted();
    };
    // Focus goes to another field first, so that the box certainly lacks it; scrolling the form
    // past the box must not change the rating.
    page->titleField()->setFocus();
    EXPECT_FALSE(turn()) << "the wheel goes on to the form";
    EXPECT_EQ(rating->currentIndex(), before);
    rating->setFocus();
    ASSERT_TRUE(rating->hasFocus());
    turn();
    EXPECT_NE(rating->currentIndex(), before) << "a focused box takes the wheel";
    delete page;
}

TEST_F(EditBookInfoTest, ChosenTagsShowAsChips)
{
    const QString id = addBook({ .title = "Tagged" });
    const QString keep = addTag(QStringLiteral("Keep"));
    const QString other = addTag(QStringLiteral("Other"));
    books().addBooksToTag({ id }, keep);
    EditBookInfoPage page(detail(id));
    // Checked before the tag list has loaded, so the first chips have to come from the BookDetail
    // passed in.
    EXPECT_EQ(page.chipTexts(), QStringList { QStringLiteral("# Keep") });
    ASSERT_TRUE(waitUntil([&] { return page.tagList()->count() > 2; }));
    // Changes the item as a click on its check box would. The chips are compared right after it,
    // so they must follow the item's change at once.
    auto check = [&](const QString &tagId, bool on) {
        for (int i = 0; i < page.tagList()->count(); ++i)
            if (page.tagList()->item(i)->data(Qt::UserRole).toString() == tagId)
                page.tagList()->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    };
    check(other, true);
    EXPECT_EQ(page.chipTexts(), (QStringList { QStringLiteral("# Keep"), QStringLiteral("# Other") }));
    check(keep, false);
    EXPECT_EQ(page.chipTexts(), QStringList { QStringLiteral("# Other") });
}

TEST_F(EditBookInfoTest, TheImageUrlFieldHasMargins)
{
    NetworkCoverDialog dialog(QDir(files.path()).filePath(QStringLiteral("x.jpg")));
    dialog.resize(400, 200);
    dialog.show();
    // Lets the pending layout run; before that the field's geometry is not the final one.
    QApplication::processEvents();
    // Mapped to the dialog's coordinates, since the field's own position is relative to its direct
    // parent.
    const QRect field(dialog.urlField()->mapTo(&dialog, QPoint(0, 0)), dialog.urlField()->size());
    EXPECT_GE(field.left(), 16);
    // QRect::right() is the last column inside the field, so in a dialog 400 wide the limit of 384
    // leaves columns 385 to 399 free.
    EXPECT_LE(field.right(), dialog.width() - 16);
}
