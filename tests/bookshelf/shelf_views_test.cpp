/*
 * Drives the shelf's views, covers and popups as a user would and checks what they draw or store.
 * The view tests put a ShelfBookModel and a CoverImageCache behind a ShelfBooksView, with books
 * made in memory. Painting or asking the cache only requests a cover or marker; the answer arrives
 * through the event loop, so the tests repeat one pattern: ask, wait until pendingLoads() is 0,
 * look again. The cover tests use image files in a fresh data root, and the popup tests use the
 * database fixture and read the settings back.
 */
#include "bookshelf/shelf_test_support.h"

#include "app/core/ids.h"
#include "book/store/book_store.h"
#include "i18n/paired_text.h"
#include "view/page/bookshelf/bookshelf_settings.h"
#include "view/page/bookshelf/cover_cache.h"
#include "view/page/bookshelf/shelf_chain.h"
#include "view/page/bookshelf/shelf_model.h"
#include "view/page/bookshelf/ui/book_cover.h"
#include "view/page/bookshelf/ui/shelf_books_view.h"
#include "view/page/bookshelf/ui/shelf_popups.h"
#include "view/widgets/app_dialog.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QMenu>
#include <QSlider>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include "support/test_env.h"

namespace {

// Encodes a picture of one colour in memory. The colour later tells which source a cover was
// loaded from.
QByteArray imageBytes(const QColor &color, const char *format, QSize size = { 60, 80 })
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    // The buffer writes straight into the byte array, which is complete once save returns.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// How many distinct colours a picture holds (a blank one has one).
int colourCount(const QImage &image)
{
    // Looks at every third pixel in both directions, so the result is a lower bound: a 700 by 600
    // picture gives 234 times 200 samples.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            colours.insert(image.pixel(x, y));
    return int(colours.size());
}

// Makes books with distinct titles, and so distinct ids, while authors repeat after 50: Book 0 and
// Book 50 share Author 0. No cover file is named, so a cover can only come from the thumbnail, or
// is the default one without it.
QList<BookDetail> manyBooks(int count, const std::optional<QString> &thumb)
{
    QList<BookDetail> books;
    books.reserve(count);
    for (int i = 0; i < count; ++i) {
        BookDetail d = detailOf(QStringLiteral("Book %1").arg(i), QStringLiteral("Author %1").arg(i % 50), QStringLiteral("epub"));
        d.book.coverThumb = thumb;
        d.book.readStartTime = Timestamp::nowUtc();
        d.book.readProgress = i;
        books << d;
    }
    return books;
}

} // namespace

TEST(ShelfModel, FiveThousandRowsPaintOnlyWhatIsInView)
{
    // Only settings are needed, as the books never touch a database.
    testenv::useFreshSettingsStore();
    // A book carries its thumbnail as base64 text, not as raw image bytes.
    const QString thumb = QString::fromLatin1(imageBytes(Qt::darkGreen, "JPEG").toBase64());
    ShelfBookModel model;
    // The model and the cache live longer than the view of each layout.
    CoverImageCache covers;
    model.setBooks(manyBooks(5000, thumb));
    ASSERT_EQ(model.rowCount(), 5000);
    // Finds a row by book id, here the very last one.
    EXPECT_EQ(model.rowOf(md5Hex(QStringLiteral("Book 4999")).toUpper()), 4999);
    EXPECT_EQ(model.data(model.index(1234), ShelfBookModel::ProgressRole).toString().isEmpty(), false);

    for (BookshelfLayoutType layout : enumValues<BookshelfLayoutType>()) {
        // Written before the view is built, so the view starts in this layout.
        writeSetting(bookshelfLayoutTypeSetting(), layout);
        ShelfBooksView view(&model, &covers);
        view.resize(900, 700);
        view.show();
        (void)view.grab();
        // The grab only requested the covers; they have landed once nothing is pending.
        ASSERT_TRUE(waitUntil([&] { return covers.pendingLoads() == 0; }));
        const int loaded = covers.cachedCovers();
        EXPECT_GT(loaded, 0) << "the covers in view were loaded";
        // A generous ceiling that does not depend on exact row heights, yet is far below the 5000
        // that painting all rows would load.
        EXPECT_LT(loaded, 400) << "only the rows in view were painted, not all 5000";
        // Painting again loads nothing more: the covers and markers are cached.
        (void)view.grab();
        // Read right after the paint, with no wait that could hide a newly started load.
        EXPECT_EQ(covers.pendingLoads(), 0);
        // Scrolling to the end paints the last rows.
        const QModelIndex last = model.index(4999);
        EXPECT_TRUE(waitUntil([&] {
            // List rows are laid out in batches: the end moves until the last batch is in.
            view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
            return view.viewport()->rect().intersects(view.visualRect(last));
        })) << enumName(layout).toStdString();
        (void)view.grab();
        ASSERT_TRUE(waitUntil([&] { return covers.pendingLoads() == 0; }));
        // Covers of the top and of the end together still stay far below the number of rows.
        EXPECT_LT(covers.cachedCovers(), 800);
    }
}

TEST(ShelfModel, ViewsRenderTheirRows)
{
    testenv::useFreshSettingsStore();
    ShelfBookModel model;
    CoverImageCache covers;
    // Without thumbnails each book gets the default cover.
    model.setBooks(manyBooks(12, std::nullopt));
    for (BookshelfLayoutType layout : enumValues<BookshelfLayoutType>()) {
        writeSetting(bookshelfLayoutTypeSetting(), layout);
        ShelfBooksView view(&model, &covers);
        view.resize(700, 600);
        view.show();
        (void)view.grab();
        waitUntil([&] { return covers.pendingLoads() == 0; });
        // A second picture, because the first grab may have been painted before the loads it
        // started were done.
        const QImage picture = view.grab().toImage();
        EXPECT_GT(colourCount(picture), 20) << enumName(layout).toStdString() << " draws books";
        // The first two rows are enough to tell the layouts apart: same height in the grid, one
        // below the other otherwise.
        const QRect first = view.visualRect(model.index(0));
        const QRect second = view.visualRect(model.index(1));
        EXPECT_FALSE(first.isEmpty());
        if (layout == BookshelfLayoutType::grid)
            EXPECT_EQ(first.top(), second.top()) << "grid items sit side by side";
        else
            EXPECT_GT(second.top(), first.top()) << "rows are stacked";
    }
}

TEST(ShelfModel, GridColumnsFollowWidthAndSettings)
{
    testenv::useFreshSettingsStore();
    writeSetting(bookshelfLayoutTypeSetting(), BookshelfLayoutType::grid);
    ShelfBookModel model;
    CoverImageCache covers;
    model.setBooks(manyBooks(20, std::nullopt));
    ShelfBooksView view(&model, &covers);
    // The grid is laid out in the width left beside a vertical scroll bar: here W = 500.
    const int barExtent = view.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view.verticalScrollBar());
    // Adds back what is taken off before the grid gets its width: side space, the scroll bar and
    // the frame on both sides. What remains is exactly 500.
    view.resize(500 + 32 + 40 + barExtent + view.frameWidth() * 2, 600);
    view.show();
    (void)view.grab();
    // The list lays out as many books in a row as the grid has columns, with or without a scroll bar.
    auto booksInFirstRow = [&view] {
        // Forces the layout now; otherwise visualRect could still give the positions from before a
        // setting or size change.
        view.doItemsLayout();
        // Counts the rows from the first on that share its top edge, and stops at the end of the
        // model when all books fit in one row.
        const int top = view.visualRect(view.model()->index(0, 0)).y();
        int n = 0;
        while (n < view.model()->rowCount() && view.visualRect(view.model()->index(n, 0)).y() == top)
            ++n;
        return n;
    };
    // Compares the column count the delegate worked out with what the list really placed; the two
    // must agree or gaps and early wraps would appear.
    EXPECT_EQ(view.shelfDelegate()->grid().metrics.columns, 4);
    EXPECT_EQ(booksInFirstRow(), 4);
    // The fixed count applies only while automatic columns are off.
    writeSetting(gridAutoSetting(), false);
    writeSetting(gridCountSetting(), 3);
    EXPECT_EQ(view.shelfDelegate()->grid().metrics.columns, 3) << "a setting change lays the grid out again";
    // Three items of 160 take 480 of the 500.
    EXPECT_NEAR(view.shelfDelegate()->grid().metrics.itemWidth, 160, 1);
    EXPECT_EQ(booksInFirstRow(), 3);
    writeSetting(gridAutoSetting(), true);
    // With 20 books the first row can fill up; with 3 it may stay short. Four columns and three
    // books give a row of three, hence the minimum in the check.
    for (int books : { 20, 3 }) {
        model.setBooks(manyBooks(books, std::nullopt));
        for (int width : { 700, 850, 1200 }) {
            // The same view is resized each time, so the columns have to follow the width without
            // a new view.
            view.resize(width, 600);
            (void)view.grab();
            const int columns = view.shelfDelegate()->grid().metrics.columns;
            EXPECT_EQ(booksInFirstRow(), std::min(columns, books)) << width << " wide, " << books << " books";
        }
    }
    // Back to plenty of books, so an empty grid below can only come from the width.
    model.setBooks(manyBooks(20, std::nullopt));

    // Too narrow for one automatic column: the grid shows nothing, and nothing breaks.
    writeSetting(gridAutoSetting(), true);
    view.resize(150, 600);
    (void)view.grab();
    EXPECT_TRUE(view.shelfDelegate()->grid().empty);
}

TEST(ShelfModel, SkeletonsTakeNoLongPress)
{
    testenv::useFreshSettingsStore();
    // List layout gives each book a row of its own, so the centre of row 0 clearly belongs to the
    // first book.
    writeSetting(bookshelfLayoutTypeSetting(), BookshelfLayoutType::list);
    ShelfBookModel model;
    CoverImageCache covers;
    model.setBooks(manyBooks(5, std::nullopt));
    ShelfBooksView view(&model, &covers);
    view.resize(700, 600);
    view.show();
    // The press needs a window that is really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Collects the title of each long press across both rounds. The loading round comes first, so
    // a press wrongly reported there would show up in either check.
    QStringList pressed;
    QObject::connect(&view, &ShelfBooksView::bookLongPressed,
                     [&](const BookDetail &detail, const QPoint &) { pressed << detail.book.title; });
    // Worked out once and used for both rounds: the placeholder and the book take the same place.
    const QPoint onFirst = view.visualRect(model.index(0)).center();
    for (bool loading : { true, false }) {
        model.setLoading(loading);
        // Pressed and not released, so the button is held until the wait below is over.
        QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, onFirst);
        // That nothing happens cannot be polled for, so this round waits a fixed time; the other
        // one ends as soon as the signal comes.
        if (loading)
            QTest::qWait(700); // longer than a long press
        else
            EXPECT_TRUE(waitUntil([&] { return !pressed.isEmpty(); }));
        // Ends the hold, so the next round starts with a new press.
        QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, onFirst);
        // A placeholder row is no book a menu or the selection could act on.
        EXPECT_EQ(pressed, loading ? QStringList() : QStringList { QStringLiteral("Book 0") }) << loading;
    }
}

// A cover comes from the file if there is one, else from the thumbnail, else the result is null.
// Red in the file and blue in the thumbnail show which source was used.
TEST(BookCoverLoad, FileThumbnailOrDefault)
{
    testenv::useFreshDataRoot();
    const QString id = md5Hex(QStringLiteral("covered")).toUpper();
    // Covers go by the MD5 of their bytes.
    const QString cover = md5Hex(QStringLiteral("cover"));
    // A well-formed name for which no file is written.
    const QString missing = md5Hex(QStringLiteral("missing"));
    const QString junkName = md5Hex(QStringLiteral("junk"));
    BookFolder images = BookFolder::images(id);
    // The folder must exist first, since opening a QFile does not create directories.
    images.create();
    QFile file(images.filePath(cover));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(imageBytes(Qt::red, "PNG"));
    // Closing flushes the bytes, so the loader finds a complete file.
    file.close();
    QFile junk(images.filePath(junkName));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not an image");
    junk.close();
    const QString thumb = QString::fromLatin1(imageBytes(Qt::blue, "JPEG").toBase64());
    const QSize max = CoverImageCache::maxCoverSize();
    // Reads the middle pixel, away from edges that scaling could blend.
    auto centre = [](const QImage &image) { return QColor(image.pixel(image.width() / 2, image.height() / 2)); };

    QImage fromFile = loadCoverImage({ id, cover, thumb }, max);
    ASSERT_FALSE(fromFile.isNull());
    // A threshold and not an exact colour, as scaling and the lossy JPEG of the thumbnail may
    // shift values a little.
    EXPECT_GT(centre(fromFile).red(), 200) << "the file wins over the thumbnail";
    QImage fromThumb = loadCoverImage({ id, missing, thumb }, max);
    ASSERT_FALSE(fromThumb.isNull());
    EXPECT_GT(centre(fromThumb).blue(), 150) << "a missing file falls back to the thumbnail";
    EXPECT_TRUE(loadCoverImage({ id, missing, QStringLiteral("   ") }, max).isNull()) << "a blank thumbnail";
    // Only a missing file falls back to the thumbnail. A file that is there but cannot be decoded
    // gives null, although this thumbnail is valid.
    EXPECT_TRUE(loadCoverImage({ id, junkName, thumb }, max).isNull()) << "an undecodable file";
    EXPECT_TRUE(loadCoverImage({ id, std::nullopt, QStringLiteral("!!not base64!!") }, max).isNull());

    // A row's cover name is only ever a bare MD5 inside the book's images folder.
    for (const QString &bad : { QStringLiteral("../../../../etc/passwd"), QStringLiteral("/etc/passwd"), QStringLiteral("cover.png"),
                                QStringLiteral("../") + cover, cover + QStringLiteral("/x"), cover.left(31), QString() })
        EXPECT_FALSE(coverFilePath(id, bad)) << bad.toStdString();
    // The book id is checked as well as the cover name, since both become part of the path.
    EXPECT_FALSE(coverFilePath(QStringLiteral("../x"), cover));
    EXPECT_EQ(coverFilePath(id, cover), images.filePath(cover));
    // Hex digits in capitals are accepted too.
    EXPECT_TRUE(coverFilePath(id, cover.toUpper()));
}

TEST(BookCoverLoad, CoversLookedAtAgainStayShownUntilTheirReloadLands)
{
    testenv::useFreshDataRoot();
    BookDetail detail = detailOf(QStringLiteral("recovered"));
    detail.book.coverUrl = md5Hex(QStringLiteral("cover"));
    BookFolder images = BookFolder::images(detail.book.id);
    images.create();
    // Writes or overwrites the cover. The file is local to the lambda, so it is closed and
    // complete when the call returns.
    auto writeCover = [&](const QColor &color) {
        QFile file(images.filePath(*detail.book.coverUrl));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(imageBytes(color, "PNG"));
    };
    auto centre = [](const QImage &image) { return QColor(image.pixel(image.width() / 2, image.height() / 2)); };
    writeCover(Qt::red);
    CoverImageCache covers;
    // The first question has no answer yet; asking is what starts the load.
    EXPECT_FALSE(covers.cover(detail.book).has_value());
    ASSERT_TRUE(waitUntil([&] { return covers.pendingLoads() == 0; }));
    ASSERT_TRUE(covers.cover(detail.book).has_value());
    EXPECT_GT(centre(*covers.cover(detail.book)).red(), 200);

    // The files may have changed: the cover is read again, and the old one is drawn meanwhile
    // instead of the default cover.
    writeCover(Qt::green);
    // Marks the covers for a new read without dropping the pictures. The new file is already in
    // place, so the reload can only find green.
    covers.clear();
    // This question starts the reload and returns the old picture.
    const std::optional<QImage> meanwhile = covers.cover(detail.book);
    ASSERT_TRUE(meanwhile.has_value());
    EXPECT_GT(centre(*meanwhile).red(), 200);
    // Shows that the old picture was not simply taken as still valid.
    EXPECT_EQ(covers.pendingLoads(), 1);
    ASSERT_TRUE(waitUntil([&] { return covers.pendingLoads() == 0; }));
    // The red cover had no green at all, so this can only be the new file.
    EXPECT_GT(centre(*covers.cover(detail.book)).green(), 100);
    // The reload replaced the entry of this book and did not add a second one.
    EXPECT_EQ(covers.cachedCovers(), 1);
}

TEST(BookCoverLoad, MarkersCheckedAgainKeepTheirLastStateMeanwhile)
{
    testenv::useFreshDataRoot();
    const QString id = detailOf(QStringLiteral("fetched later")).book.id;
    CoverImageCache covers;
    // Not known yet, which differs from not downloaded; asking starts the check.
    EXPECT_FALSE(covers.downloaded(id).has_value());
    ASSERT_TRUE(waitUntil([&] { return covers.pendingLoads() == 0; }));
    // The check found no complete book in the empty data root.
    EXPECT_EQ(covers.downloaded(id), std::optional<bool>(false));

    // The book's files arrive: until the new check lands the shelf keeps drawing the old state
    // instead of dropping the sync icon in between.
    markBookComplete(id);
    // Like clear() for covers: the state is checked again at the next question but is kept until
    // then.
    covers.forgetMarkers();
    EXPECT_EQ(covers.downloaded(id), std::optional<bool>(false));
    // The question in the line above started the new check.
    EXPECT_EQ(covers.pendingLoads(), 1);
    ASSERT_TRUE(waitUntil([&] { return covers.pendingLoads() == 0; }));
    EXPECT_EQ(covers.downloaded(id), std::optional<bool>(true));
}

// The markers asked for together are checked together: each book gets its own state, and only
// a state that changed is announced.
TEST(BookCoverLoad, MarkersAskedTogetherLandForEachBook)
{
    testenv::useFreshDataRoot();
    QStringList ids;
    for (const char *title : { "first", "second", "third", "fourth" })
        ids << detailOf(QString::fromUtf8(title)).book.id;
    // The second and fourth books are complete, so a state given to the wrong book shows up
    // against the alternating pattern expected below.
    markBookComplete(ids[1]);
    markBookComplete(ids[3]);
    CoverImageCache covers;
    QStringList announced;
    // Connected before the first question, so no announcement is missed.
    QObject::connect(&covers, &CoverImageCache::updated, [&](const QString &id) { announced << id; });
    for (const QString &id : ids)
        EXPECT_FALSE(covers.downloaded(id).has_value());
    // Each book counts as pending by itself, even if they are checked together.
    EXPECT_EQ(covers.pendingLoads(), 4);
    ASSERT_TRUE(waitUntil([&] { return covers.pendingLoads() == 0; }));
    const QList<std::optional<bool>> expected { false, true, false, true };
    for (qsizetype i = 0; i < ids.size(); ++i)
        EXPECT_EQ(covers.downloaded(ids[i]), expected[i]) << i;
    // All four went from unknown to known, so each is announced, in the order asked.
    EXPECT_EQ(announced, ids);

    // Asked again before the first check ran, then looked at afresh: one check with the files as
    // they are now, and only the book whose file came is announced.
    announced.clear();
    // No events run from here to the wait below, so the check asked for first cannot land before
    // the third book's file is there.
    covers.forgetMarkers();
    for (const QString &id : ids)
        covers.downloaded(id);
    // Forgets the markers again while the first questions are still open.
    covers.forgetMarkers();
    markBookComplete(ids[2]);
    for (qsizetype i = 0; i < ids.size(); ++i)
        EXPECT_EQ(covers.downloaded(ids[i]), expected[i]) << "the last state is drawn meanwhile";
    // Four and not eight: asking a second time joins the open question of the same book.
    EXPECT_EQ(covers.pendingLoads(), 4);
    ASSERT_TRUE(waitUntil([&] { return covers.pendingLoads() == 0; }));
    EXPECT_EQ(covers.downloaded(ids[2]), std::optional<bool>(true));
    // Three books were found as before and stay silent; only the third went from false to true.
    EXPECT_EQ(announced, QStringList { ids[2] });
}

TEST(BookCoverPaint, DefaultCoverNamesTheFormatAndBadgesShow)
{
    // The format is written in capitals whatever its spelling in the book.
    EXPECT_TRUE(defaultCoverSvg(false, QStringLiteral("azw3")).contains(QStringLiteral("- AZW3 -")));
    // A book without a type is labelled TXT.
    EXPECT_TRUE(defaultCoverSvg(true, std::nullopt).contains(QStringLiteral("- TXT -")));
    // The first argument chooses the look: the parchment gradient is there for false and not for
    // true.
    EXPECT_TRUE(defaultCoverSvg(false, std::nullopt).contains(QStringLiteral("parchmentGradient")));
    EXPECT_FALSE(defaultCoverSvg(true, std::nullopt).contains(QStringLiteral("parchmentGradient")));

    const ShelfColors colors = ShelfColors::current();
    // Paints one cover over the whole of a white picture, so positions in the picture are
    // positions on the cover.
    auto paint = [&](const BookCoverSpec &spec) {
        QImage image(100, 130, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        paintBookCover(p, QRectF(0, 0, 100, 130), spec, colors);
        return image;
    };
    BookCoverSpec spec;
    spec.title = QStringLiteral("A Title");
    const QImage plain = paint(spec);
    spec.pin = true;
    spec.isPrivate = true;
    const QImage badged = paint(spec);
    // Three pixels in from both edges, which lies in the solid part of the badge, so the colour
    // can be compared exactly.
    EXPECT_EQ(QColor(badged.pixel(97, 3)), colors.primary) << "Pin at the top right";
    EXPECT_EQ(QColor(badged.pixel(97, 127)), colors.destructive) << "Private at the bottom right";
    // Makes sure the cover did not have this colour in the corner before it was pinned.
    EXPECT_NE(plain.pixel(97, 3), badged.pixel(97, 3));
    spec.loading = true;
    const QImage skeleton = paint(spec);
    // Both badges are still set in the spec. The few colours leave room for the block, the
    // background and blended edges, but not for a title or a drawn cover.
    EXPECT_LE(colourCount(skeleton), 4) << "loading draws one block";
}

// The largest difference of one colour channel between two pictures of one size.
int largestChannelDifference(const QImage &a, const QImage &b)
{
    // One common format for both, so that channels are compared with like channels.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    int worst = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            // Takes the maximum and not an average, so one wrong pixel is enough. Red 200 against
            // 190 with all else equal gives 10, equal pictures give 0.
            worst = std::max({ worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q)),
                               std::abs(qAlpha(p) - qAlpha(q)) });
        }
    }
    return worst;
}

TEST(BookCoverPaint, KeptPicturesDrawWhatTheCoverIsNow)
{
    // Painted one after another at one place, so a picture kept under too loose a key would be
    // copied for the next case; each must look as the cover drawn from scratch.
    ShelfColors light = ShelfColors::current();
    // The two themes are set by hand, so they differ in the same way whatever theme is current.
    light.dark = false;
    ShelfColors dark = light;
    dark.dark = true;
    dark.primary = QColor(0x30, 0x80, 0xF0);
    QImage red(60, 80, QImage::Format_RGB32);
    red.fill(Qt::red);
    // Same size and format as the red one, so only the picture itself tells the two covers apart.
    QImage blue = red.copy();
    blue.fill(Qt::blue);
    // One way a cover can look. In the table a case often changes a single field from the one
    // before, such as only the title or only the format, so a kept picture that ignores that field
    // would be caught.
    struct Case {
        const char *what;
        QString title;
        std::optional<QString> type;
        std::optional<QImage> image;
        bool pin;
        bool isPrivate;
        bool darkTheme;
        QRectF rect;
        double ratio;
    };
    // Leaves a margin in the 130 by 160 canvas: the cover ends at 110 and 142, so what is drawn
    // around it is compared too.
    const QRectF place(10, 12, 100, 130);
    const QList<Case> cases = {
        { "default cover", QStringLiteral("A Title"), QStringLiteral("epub"), std::nullopt, false, false, false, place, 1 },
        { "title edited", QStringLiteral("Another Title Entirely"), QStringLiteral("epub"), std::nullopt, false, false, false, place, 1 },
        { "format changed", QStringLiteral("Another Title Entirely"), QStringLiteral("pdf"), std::nullopt, false, false, false, place, 1 },
        { "pinned", QStringLiteral("Another Title Entirely"), QStringLiteral("pdf"), std::nullopt, true, false, false, place, 1 },
        { "private", QStringLiteral("Another Title Entirely"), QStringLiteral("pdf"), std::nullopt, true, true, false, place, 1 },
        { "dark theme", QStringLiteral("Another Title Entirely"), QStringLiteral("pdf"), std::nullopt, true, true, true, place, 1 },
        { "cover image", QStringLiteral("Another Title Entirely"), QStringLiteral("pdf"), red, false, false, false, place, 1 },
        { "new cover image", QStringLiteral("Another Title Entirely"), QStringLiteral("pdf"), blue, false, false, false, place, 1 },
        { "half a pixel over", QStringLiteral("A Title"), QStringLiteral("epub"), std::nullopt, true, false, false,
          place.translated(0.5, 0.25), 1 },
        { "other size", QStringLiteral("A Title"), QStringLiteral("epub"), std::nullopt, true, false, false, QRectF(10, 12, 80, 104), 1 },
        { "device ratio 2", QStringLiteral("A Title"), QStringLiteral("epub"), blue, true, true, false, place, 2 },
    };
    // In the second pass each case has been drawn before, so pictures kept in the first can be
    // used again, also across the jump from the last case back to the first.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Case &c : cases) {
            BookCoverSpec spec;
            spec.title = c.title;
            spec.type = c.type;
            spec.image = c.image;
            // A tenth of the width: 10 for the usual place, 8 for the narrower one.
            spec.titleFontSize = c.rect.width() / 10;
            spec.pin = c.pin;
            spec.isPrivate = c.isPrivate;
            const ShelfColors &colors = c.darkTheme ? dark : light;
            auto paint = [&](bool kept) {
                // At ratio 2 the picture has 260 by 320 pixels for the same logical canvas.
                QImage image(QSize(130, 160) * c.ratio, QImage::Format_ARGB32_Premultiplied);
                // Set before the painter starts, so the painter works in logical units and the
                // same rectangle fits both ratios.
                image.setDevicePixelRatio(c.ratio);
                // An opaque ground that is neither black nor white, so half-transparent parts show
                // as blended colours.
                image.fill(QColor(0xEE, 0xEE, 0xE0));
                QPainter p(&image);
                if (kept)
                    paintBookCover(p, c.rect, spec, colors);
                else
                    paintBookCoverUncached(p, c.rect, spec, colors);
                return image;
            };
            // The reference is drawn without kept pictures, so it cannot repeat a mistake of
            // theirs.
            const QImage fresh = paint(false);
            // Two steps of 255 allow for rounding when a kept picture is blended; a picture of
            // another case would be off by far more.
            EXPECT_LE(largestChannelDifference(paint(true), fresh), 2) << c.what << ", pass " << pass;
        }
    }
    // Covers of other corners or without the shadow share no part with the ones above.
    for (const auto &[radius, shadow] : { std::pair { 9.0, true }, std::pair { 4.0, false }, std::pair { 9.0, false } }) {
        // The default cover and a cover image are both tried with each combination, which makes
        // six cases.
        for (const std::optional<QImage> &image : { std::optional<QImage>(), std::optional<QImage>(red) }) {
            BookCoverSpec spec;
            spec.title = QStringLiteral("A Title");
            spec.type = QStringLiteral("epub");
            spec.image = image;
            // Only these two fields change between the combinations, and the place and colours are
            // those used above.
            spec.radius = radius;
            spec.shadow = shadow;
            auto paint = [&](bool kept) {
                QImage picture(130, 160, QImage::Format_ARGB32_Premultiplied);
                picture.fill(QColor(0xEE, 0xEE, 0xE0));
                QPainter p(&picture);
                if (kept)
                    paintBookCover(p, place, spec, light);
                else
                    paintBookCoverUncached(p, place, spec, light);
                return picture;
            };
            EXPECT_LE(largestChannelDifference(paint(true), paint(false)), 2) << "radius " << radius << ", shadow " << shadow;
        }
    }
}

// The database fixture under a name of its own; the popups need books to count.
class ShelfPopupsTest : public ShelfDbTest {};

TEST_F(ShelfPopupsTest, FilterTabsCountAndStoreTheChoice)
{
    // The labels are compared in English below.
    setChineseInterface(false);
    addBook({ .title = "E1", .author = QStringLiteral("Ann"), .type = QStringLiteral("epub") });
    // Spaces around the name must not make a second author: this book is counted under Ann as
    // well.
    addBook({ .title = "E2", .author = QStringLiteral(" Ann "), .type = QStringLiteral("epub") });
    addBook({ .title = "T1", .type = QStringLiteral("txt") });
    ShelfChain chain(books());
    // Stored before the tabs are built, as they open on the tab used last.
    writeSetting(bookshelfFilterLastTabSetting(), 1);
    QWidget window;
    window.resize(900, 700);
    window.show();
    auto *tabs = new ShelfFilterTabs(chain.filtered());
    showAdaptiveDialog(&window, tabs);
    // The checks below go through this pointer, so the test stops here without it.
    ASSERT_TRUE(tabs->currentView());
    EXPECT_EQ(tabs->tabs()->currentIndex(), 1);
    ShelfGroupView *formats = tabs->currentView();
    ASSERT_EQ(formats->rowCount(), 7);
    EXPECT_EQ(formats->labelAt(1), QStringLiteral("EPUB"));
    // Row 0 stands for all books; the formats follow, and one without books stays in the list with
    // a count of 0.
    EXPECT_EQ(formats->countAt(0), QStringLiteral("3"));
    EXPECT_EQ(formats->countAt(1), QStringLiteral("2"));
    EXPECT_EQ(formats->countAt(2), QStringLiteral("0"));
    // Stores the key of the row, epub, and not its label EPUB, then closes the popup.
    formats->choose(1);
    EXPECT_EQ(bookshelfFilterTypeSetting().state(), QStringLiteral("epub"));
    EXPECT_TRUE(waitUntil([&] { return DialogOverlay::openOn(&window).isEmpty(); })) << "choosing closes the popup";

    ShelfGroupView authors(ShelfGroupView::Kind::author, *chain.filtered().state());
    // The chosen format is epub by now, yet the author of the txt book is still listed: the groups
    // are counted before that choice is applied. A book without an author falls under unknown.
    EXPECT_EQ(authors.keys(), (QStringList { "all", "Ann", "unknown" }));
    EXPECT_EQ(authors.countAt(1), QStringLiteral("2"));
    EXPECT_EQ(authors.labelAt(2), QStringLiteral("Unknown Author"));

    // A search narrows the counts too.
    shelfSearchText().setValue(QStringLiteral("e1"));
    // Built anew from the current state. The lower-case search finds E1, leaving one book of
    // three.
    ShelfGroupView searched(ShelfGroupView::Kind::format, *chain.filtered().state());
    EXPECT_EQ(searched.countAt(0), QStringLiteral("1"));

    // No such tab: the last one is shown instead, with no list opened.
    writeSetting(bookshelfFilterLastTabSetting(), 5);
    ShelfFilterTabs outside(chain.filtered());
    EXPECT_EQ(outside.tabs()->currentIndex(), 2);
    EXPECT_FALSE(outside.currentView()) << "no list until a tab is chosen";
}

TEST_F(ShelfPopupsTest, LayoutChooserAndGridPanel)
{
    ShelfLayoutChooser chooser;
    // Choosing a tab stores the layout at once, without a confirming step.
    chooser.tabs()->setCurrentIndex(1);
    EXPECT_EQ(bookshelfLayoutTypeSetting().state(), BookshelfLayoutType::list);
    // A name that is no layout reads as grid. The list layout chosen just before makes sure this
    // is not simply the value left over.
    storeImportedSetting(bookshelfLayoutTypeSetting(), QVariant(QStringLiteral("mosaic")));
    EXPECT_EQ(bookshelfLayoutTypeSetting().state(), BookshelfLayoutType::grid);

    // Made without a parent, so the test owns the panel and deletes it.
    std::unique_ptr<QWidget> panel(createGridLayoutSettingsPanel(nullptr));
    auto *minus = panel->findChild<QToolButton *>(QStringLiteral("gridMinus"));
    auto *plus = panel->findChild<QToolButton *>(QStringLiteral("gridPlus"));
    auto *slider = panel->findChild<QSlider *>(QStringLiteral("gridSlider"));
    // The controls are found by object name, which gives null if a name changes.
    ASSERT_TRUE(minus && plus && slider);
    EXPECT_FALSE(minus->isEnabled()) << "automatic columns lock the count";
    EXPECT_FALSE(slider->isEnabled());
    // From here the count is free; the panel has to follow both settings while it is open.
    writeSetting(gridAutoSetting(), false);
    writeSetting(gridCountSetting(), 2);
    // Two is the lowest count, so only plus can be used.
    EXPECT_FALSE(minus->isEnabled());
    EXPECT_TRUE(plus->isEnabled());
    plus->click();
    EXPECT_EQ(gridCountSetting().state(), 3);
    writeSetting(gridCountSetting(), 12);
    // Twelve lies beyond the slider's end at 10. The slider shows the nearest value it has, and
    // that must not be stored as if the user had chosen it.
    EXPECT_FALSE(plus->isEnabled());
    EXPECT_EQ(slider->value(), 10);
    EXPECT_EQ(gridCountSetting().state(), 12) << "showing a count never rewrites it";
}

TEST_F(ShelfPopupsTest, SortMenuStoresKindAndDirection)
{
    setChineseInterface(false);
    QMenu menu;
    // Fills an existing menu; the positions used below are those of its action list.
    fillShelfSortMenu(menu);
    const QList<QAction *> actions = menu.actions();
    ASSERT_EQ(actions.size(), 8);
    EXPECT_EQ(actions[2]->text(), QStringLiteral("Title"));
    // Triggering an action is the same as clicking it, so the setting is stored right away.
    actions[2]->trigger();
    EXPECT_EQ(bookshelfSortTypeSetting().state(), BookSortType::title);
    actions[6]->trigger();
    EXPECT_FALSE(bookshelfSortDescSetting().state());
    // The direction entries set a value and do not toggle it.
    actions[6]->trigger();
    EXPECT_FALSE(bookshelfSortDescSetting().state()) << "ascending again stays ascending";
    actions[7]->trigger();
    EXPECT_TRUE(bookshelfSortDescSetting().state());
}

TEST(ShelfModel, TheSyncRingSpinsAndFillsOnTheShelf)
{
    testenv::useFreshSettingsStore();
    for (BookshelfLayoutType layout : enumValues<BookshelfLayoutType>()) {
        SCOPED_TRACE(enumName(layout).toStdString());
        writeSetting(bookshelfLayoutTypeSetting(), layout);
        ShelfBookModel model;
        CoverImageCache covers;
        model.setBooks(manyBooks(1, std::nullopt)); // not on this device: the shelf shows its sync state
        // The motion is kept per book, so the fill is asked for by this id.
        const QString id = model.detailAt(0).book.id;
        ShelfBooksView view(&model, &covers);
        // The source below captures this by reference, so assigning to it later changes what the
        // next paint shows.
        SyncIconView state { SyncIconView::Spinning, 0 };
        view.shelfDelegate()->setSyncStateSource([&](const QString &) { return state; });
        view.resize(700, 500);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        // The question itself starts the check. The icon depends on its answer, so the test waits
        // for a definite no, not for unknown.
        ASSERT_TRUE(waitUntil([&] { return covers.downloaded(id) == std::optional<bool>(false); }));
        view.viewport()->update();
        // Spinning: the shelf keeps drawing new frames, each with the ring turned further.
        const QImage first = view.viewport()->grab().toImage();
        // Taken with the first picture as the start to compare with.
        const int angle = view.shelfDelegate()->syncMotion()->angle();
        ASSERT_TRUE(waitUntil([&] { return view.shelfDelegate()->syncMotion()->angle() != angle; }, 3000)) << "the ring turns";
        QImage turned;
        // A new angle alone does not prove a new drawing, so pictures are taken until one differs.
        EXPECT_TRUE(waitUntil([&] {
            turned = view.viewport()->grab().toImage();
            return turned != first;
        }, 3000)) << "and is drawn turned";

        // Progress: the ring fills towards the value, then stops moving.
        state = { SyncIconView::Progress, 0.5 };
        // Paints at once and not through the event loop, so the new state is read here and the
        // fill has only just started.
        view.viewport()->repaint();
        EXPECT_LT(view.shelfDelegate()->syncMotion()->fill(id), 0.5) << "the fill moves there";
        // Compared exactly: the motion has to end on the value itself, not merely near it.
        EXPECT_TRUE(waitUntil([&] { return view.shelfDelegate()->syncMotion()->fill(id) == 0.5; }, 3000));
        EXPECT_TRUE(waitUntil([&] { return !view.shelfDelegate()->syncMotion()->moving(); }, 3000)) << "no frames once still";

        // A book whose pull is not queued shows the still cloud.
        state = { SyncIconView::Cloud, 0 };
        // Paints the cloud at once, so the picture taken next is already the still one.
        view.viewport()->repaint();
        const QImage still = view.viewport()->grab().toImage();
        // Two frame times are enough for a motion still running to draw another frame.
        QTest::qWait(2 * SyncIconMotion::kFrameMs);
        EXPECT_EQ(view.viewport()->grab().toImage(), still);
    }
}
