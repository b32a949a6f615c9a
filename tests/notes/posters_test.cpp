/*
 * Builds note posters and image previews as widgets and checks their texts, sizes, pixels, and the
 * files they write. A poster goes from its fields through buildNotePosterContent into a
 * PosterSheet, whose card is what gets captured. Saving asks for a path through a replaceable
 * function, so a test can answer for the user; it is app-wide state, and each test that sets it
 * puts it back. The preview shares another piece of state, the place of the reader's copy of the
 * image, which decides whether it flies in or opens in place.
 */
#include "app/core/app_folders.h"
#include "i18n/locale_settings.h"
#include "view/page/notes/image_files.h"
#include "view/page/notes/ui/posters.h"
#include "view/page/reader/reader_gestures.h"
#include "view/widgets/app_dialog.h"

#include "support/test_env.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {
// Hidden labels are collected as well, so a text missing from the list is in no label of the
// widget.
QStringList labelTexts(QWidget *w)
{
    QStringList out;
    for (QLabel *l : w->findChildren<QLabel *>())
        out << l->text();
    return out;
}
// For texts that end in a changing part, such as the date after "Written on ". An empty list gives
// false.
bool anyStartsWith(const QStringList &texts, const QString &prefix)
{
    for (const QString &t : texts)
        if (t.startsWith(prefix))
            return true;
    return false;
}
} // namespace

// A comment makes the card say "Written on" and adds a quotation mark; without one it says
// "Excerpted on" and the mark is absent.
TEST(Poster, CardTextsFollowTheComment)
{
    // The default profile name is expected below, so no name stored earlier may be left over.
    testenv::useFreshSettingsStore();
    LocaleSettings::instance().setLocaleByName(QStringLiteral("en"));
    {
        PosterSheet sheet(buildNotePosterContent({ QStringLiteral("River"), QStringLiteral("A. Writer"), QStringLiteral("Ch 1"),
                                                   QStringLiteral("the quote"), QStringLiteral("my note"), QDateTime::currentDateTime() }),
                          360);
        const QStringList texts = labelTexts(sheet.card());
        EXPECT_TRUE(anyStartsWith(texts, QStringLiteral("Written on ")));
        EXPECT_TRUE(texts.contains(QStringLiteral("“")));
        EXPECT_TRUE(texts.contains(QStringLiteral("/ River · A. Writer")));
        EXPECT_TRUE(texts.contains(QStringLiteral("Ch 1")));
        EXPECT_TRUE(texts.contains(QStringLiteral("Folimo"))); // the default profile's name
        EXPECT_TRUE(texts.contains(QStringLiteral("From Folimo")));
    }
    // A comment of blanks alone counts as none, an empty author also drops the dot after the
    // title, and the date line is there even though no time is given.
    PosterSheet blank(buildNotePosterContent({ QStringLiteral("River"), QString(), QString(), QStringLiteral("q"), QStringLiteral("   "),
                                               std::nullopt }),
                      360);
    const QStringList texts = labelTexts(blank.card());
    EXPECT_TRUE(anyStartsWith(texts, QStringLiteral("Excerpted on ")));
    EXPECT_FALSE(texts.contains(QStringLiteral("“")));
    EXPECT_TRUE(texts.contains(QStringLiteral("/ River")));
}

TEST(Poster, CaptureIsThreeTimesTheCardInTheShareFolder)
{
    testenv::useFreshSettingsStore();
    PosterSheet sheet(buildNotePosterContent({ QStringLiteral("River"), QString(), QString(), QStringLiteral("q"), std::nullopt, std::nullopt }),
                      360);
    sheet.resize(420, 700);
    sheet.show();
    // Lets the layout settle before the card is captured.
    QApplication::processEvents();
    const QString path = capturePosterPng(sheet.card());
    EXPECT_EQ(path, CacheFolder(QStringLiteral("share")).filePath(QStringLiteral("share.png")));
    const QImage png(path);
    // Three times the card's width of 360.
    EXPECT_EQ(png.width(), 1080);
    // QColor compares alpha too, so the corner has to be fully opaque: neither a shadow margin nor
    // a see-through edge gets into the picture.
    EXPECT_EQ(png.pixelColor(0, 0), QColor(0x1B, 0x1C, 0x20));
    // Again: the same file, overwritten.
    EXPECT_EQ(capturePosterPng(sheet.card()), path);
}

TEST(Poster, CardCastsItsShadowAndSetsCommentAndQuoteAtLineHeightOnePointSix)
{
    testenv::useFreshSettingsStore();
    PosterSheet sheet(buildNotePosterContent({ QStringLiteral("River"), QString(), QString(), QStringLiteral("q1\nq2"),
                                               QStringLiteral("one\ntwo\nthree"), std::nullopt }),
                      360);
    // The effect sits on the card's parent, so the shadow is drawn on screen while the card can be
    // grabbed without it.
    const auto *shadow = qobject_cast<const QGraphicsDropShadowEffect *>(sheet.card()->parentWidget()->graphicsEffect());
    ASSERT_TRUE(shadow) << "the card casts a shadow";
    // An alpha of 51 out of 255 is black at 20 percent.
    EXPECT_EQ(shadow->color(), QColor(0, 0, 0, 51));
    EXPECT_EQ(shadow->offset(), QPointF(0, 4));
    EXPECT_EQ(shadow->blurRadius(), 20);
    EXPECT_EQ(sheet.card()->graphicsEffect(), nullptr) << "the captured card itself has none";
    auto labelWithText = [&](QWidget *root, const QString &text) -> QLabel * {
        for (QLabel *l : root->findChildren<QLabel *>())
            if (l->text() == text)
                return l;
        return nullptr;
    };
    // The comment (16 px): three lines of 1.6 x 16 = 25.6 each.
    QLabel *comment = labelWithText(sheet.card(), QStringLiteral("one\ntwo\nthree"));
    ASSERT_TRUE(comment);
    // 3 x 25.6 = 76.8, rounded up to 77. At 300 wide these short lines break only at the line
    // feeds.
    EXPECT_EQ(comment->heightForWidth(300), 77);
    // With a comment the quote (15 px) keeps the font's own lines; without one it is set as the comment.
    QLabel *quote = labelWithText(sheet.card(), QStringLiteral("q1\nq2"));
    ASSERT_TRUE(quote);
    // At a line height of 1.6 two lines of 15 px would take 2 x 24 = 48, so anything less shows
    // that the factor is not applied.
    EXPECT_LT(quote->heightForWidth(300), 48);
    PosterSheet plain(buildNotePosterContent({ QStringLiteral("River"), QString(), QString(), QStringLiteral("q1\nq2"), std::nullopt, std::nullopt }),
                      360);
    QLabel *large = labelWithText(plain.card(), QStringLiteral("q1\nq2"));
    ASSERT_TRUE(large);
    EXPECT_EQ(large->heightForWidth(300), 52); // 2 x 25.6
}

TEST(Poster, ATapOnTheCardClosesTheSheetAndSaveOffersTheBooksNameAndDate)
{
    testenv::useFreshSettingsStore();
    LocaleSettings::instance().setLocaleByName(QStringLiteral("en"));
    QWidget window;
    window.resize(900, 900);
    window.show();
    const NotePoster poster { QStringLiteral("River: a/b"), QString(), QString(), QStringLiteral("the quote"), std::nullopt,
                              QDateTime(QDate(2024, 5, 1), QTime(22, 30)) };
    // The colon and the slash each become an underscore, the space stays, and of the time only the
    // day is used.
    EXPECT_EQ(notePosterFileName(poster), QStringLiteral("River_ a_b 2024-05-01.png"));
    // Opens a sheet and returns the view of the last overlay on the window, or null when none is
    // open or the view is no PosterSheet.
    auto openSheet = [&]() -> PosterSheet * {
        showNotePoster(poster, &window);
        const QList<DialogOverlay *> open = DialogOverlay::openOn(&window);
        return open.isEmpty() ? nullptr : qobject_cast<PosterSheet *>(open.last()->view());
    };
    PosterSheet *sheet = openSheet();
    ASSERT_TRUE(sheet);
    QApplication::processEvents();
    QLabel *quote = nullptr;
    for (QLabel *l : sheet->card()->findChildren<QLabel *>())
        if (l->text() == QStringLiteral("the quote"))
            quote = l;
    ASSERT_TRUE(quote);
    // The click lands on a label inside the card, not on the card's bare ground, and still has to
    // close the sheet.
    QTest::mouseClick(quote, Qt::LeftButton);
    EXPECT_TRUE(DialogOverlay::openOn(&window).isEmpty()) << "a tap on the card closes the sheet";

    // The tap closed the first sheet, so a new one is opened and the old pointer is not used
    // again.
    sheet = openSheet();
    ASSERT_TRUE(sheet);
    QApplication::processEvents();
    QString suggested;
    // Keeps the suggested name and returns no path, as a cancelled dialog would. The sheet is
    // expected to close even so.
    setSaveFileAsker([&](QWidget *, const QString &, const QString &name) {
        suggested = name;
        return QString();
    });
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    // The function refers to a local variable, so it must not stay installed after the test.
    setSaveFileAsker({});
    EXPECT_EQ(suggested, QStringLiteral("River_ a_b 2024-05-01.png"));
    EXPECT_TRUE(DialogOverlay::openOn(&window).isEmpty());
}

TEST(ImagePreview, DoubleTapZoomsAboutThePointAndBack)
{
    // Doubling about (100, 50) maps a point p to 2p - (100, 50): the tapped point stays put and
    // the origin goes to (-100, -50).
    const QTransform in = ImagePreviewDialog::doubleTapTarget(QTransform(), QPointF(100, 50));
    EXPECT_EQ(in.map(QPointF(100, 50)), QPointF(100, 50));
    EXPECT_EQ(in.map(QPointF(0, 0)), QPointF(-100, -50));
    EXPECT_EQ(in.m11(), 2);
    // A view that is already zoomed goes back to identity, wherever the tap falls. That holds for
    // a scale of 1.5 as well as for 2.
    EXPECT_TRUE(ImagePreviewDialog::doubleTapTarget(in, QPointF(3, 4)).isIdentity());
    EXPECT_TRUE(ImagePreviewDialog::doubleTapTarget(QTransform::fromScale(1.5, 1.5), QPointF(3, 4)).isIdentity());
}

TEST(ImagePreview, SavingCopiesTheBytesAndCancelSaysNothing)
{
    const QString root = testenv::useFreshDataRoot();
    const QString images = QDir(root).filePath(QStringLiteral("books/0123456789ABCDEF0123456789ABCDEF/images"));
    QDir().mkpath(images);
    const QString jpeg = images + QStringLiteral("/p.jpg");
    QImage picture(20, 10, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(jpeg, "JPG"));
    EXPECT_TRUE(isPreviewablePath(jpeg));
    EXPECT_FALSE(isPreviewablePath(QStringLiteral("/etc/passwd")));
    // The path begins with the images folder, but its parent steps lead out of it, so comparing
    // the beginning of the text would not be enough to refuse it.
    EXPECT_FALSE(isPreviewablePath(images + QStringLiteral("/../../../../etc/hosts")));

    // The folders new/folder do not exist yet, so saving has to create them.
    const QString target = testenv::makeTempDir() + QStringLiteral("/new/folder/images.png");
    setSaveFileAsker([&](QWidget *, const QString &title, const QString &suggested) {
        EXPECT_EQ(title, QStringLiteral("Save Image"));
        EXPECT_EQ(suggested, QStringLiteral("images.png"));
        return target;
    });
    saveImageAs(jpeg);
    QFile a(jpeg), b(target);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    // The target is named .png but holds the very bytes of the JPEG: the file is copied, not
    // encoded again.
    EXPECT_EQ(a.readAll(), b.readAll());
    // No path chosen means no copy, and this must pass without an exception.
    setSaveFileAsker([](QWidget *, const QString &, const QString &) { return QString(); });
    EXPECT_NO_THROW(saveImageAs(jpeg));
    setSaveFileAsker({});
    // A missing source copies nothing and is no error.
    EXPECT_NO_THROW(copyFileTo(jpeg + QStringLiteral(".missing"), target + QStringLiteral(".x")));
    EXPECT_FALSE(QFile::exists(target + QStringLiteral(".x")));
}

TEST(ImagePreview, FliesOutOfTheReadersCopyAndBackBeforeClosing)
{
    testenv::useFreshSettingsStore();
    const QString dir = CacheFolder(QStringLiteral("share")).folderPath();
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString path = dir + QStringLiteral("/hero.png");
    QImage picture(200, 100, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(path));
    QWidget window;
    window.resize(800, 600);
    window.show();
    bool closed = false;
    // The window is the parent, but the preview is deleted by hand further down while the window
    // still lives; Qt then takes it off the window's children, so it is not deleted twice.
    auto *preview = new ImagePreviewDialog(path, [&] { closed = true; }, &window);
    preview->setGeometry(0, 0, 800, 600);
    // The reader's copy stands at (40, 30), 50 x 25.
    previewImageRect().set(QRectF(window.mapToGlobal(QPoint(40, 30)), QSizeF(50, 25)), path);
    // The place of the reader's copy is set before this call, because the flight starts from
    // there.
    preview->show();
    // Equal to within a pixel, as mapping and animation may leave fractions.
    auto near = [](QRectF a, QRectF b) {
        return std::abs(a.x() - b.x()) < 1 && std::abs(a.y() - b.y()) < 1 && std::abs(a.width() - b.width()) < 1
            && std::abs(a.height() - b.height()) < 1;
    };
    // The place was given in global coordinates, while imageRect is in the preview's own, so it
    // reads (40, 30) again.
    EXPECT_TRUE(near(preview->imageRect(), QRectF(40, 30, 50, 25)));
    // Waits for at most about two seconds; flight reaches 1 when the image has arrived.
    for (int i = 0; i < 200 && preview->flight() < 1; ++i)
        QTest::qWait(10);
    // The 200 x 100 picture is centred in 800 x 600: (800 - 200) / 2 = 300 and (600 - 100) / 2 =
    // 250.
    EXPECT_TRUE(near(preview->imageRect(), QRectF(300, 250, 200, 100))) << "fitted at scale 1";
    // Closing flies back first, then closes.
    preview->requestClose();
    // The callback must not run inside requestClose, since the flight back comes first.
    EXPECT_FALSE(closed);
    for (int i = 0; i < 200 && !closed; ++i)
        QTest::qWait(10);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(near(preview->imageRect(), QRectF(40, 30, 50, 25)));
    // Gone: the reader's copy is dropped shortly after.
    delete preview;
    // The place is cleared some time after the preview is gone, so this polls for up to about a
    // second.
    for (int i = 0; i < 100 && !previewImageRect().rect().isEmpty(); ++i)
        QTest::qWait(10);
    EXPECT_TRUE(previewImageRect().rect().isEmpty());
    EXPECT_TRUE(previewImageRect().path().isEmpty());

    // Without a copy of the same file the image opens in place and closes at once.
    bool plainClosed = false;
    // The path is the same as before, but the place has been cleared, so there is nothing to fly
    // from: flight is 1 from the start and requestClose calls back at once.
    ImagePreviewDialog plain(path, [&] { plainClosed = true; }, &window);
    plain.setGeometry(0, 0, 800, 600);
    plain.show();
    EXPECT_EQ(plain.flight(), 1);
    plain.requestClose();
    EXPECT_TRUE(plainClosed);
}
