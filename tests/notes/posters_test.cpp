#include "app/core/app_folders.h"
#include "i18n/locale_settings.h"
#include "view/page/notes/image_files.h"
#include "view/page/notes/ui/posters.h"

#include "support/test_env.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {
QStringList labelTexts(QWidget *w)
{
    QStringList out;
    for (QLabel *l : w->findChildren<QLabel *>())
        out << l->text();
    return out;
}
bool anyStartsWith(const QStringList &texts, const QString &prefix)
{
    for (const QString &t : texts)
        if (t.startsWith(prefix))
            return true;
    return false;
}
} // namespace

TEST(Poster, CardTextsFollowTheComment)
{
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
    QApplication::processEvents();
    const QString path = capturePosterPng(sheet.card());
    EXPECT_EQ(path, CacheFolder(QStringLiteral("share")).filePath(QStringLiteral("share.png")));
    const QImage png(path);
    EXPECT_EQ(png.width(), 1080);
    EXPECT_EQ(png.pixelColor(0, 0), QColor(0x1B, 0x1C, 0x20));
    // Again: the same file, overwritten.
    EXPECT_EQ(capturePosterPng(sheet.card()), path);
}

TEST(ImagePreview, DoubleTapZoomsAboutThePointAndBack)
{
    const QTransform in = ImagePreviewDialog::doubleTapTarget(QTransform(), QPointF(100, 50));
    EXPECT_EQ(in.map(QPointF(100, 50)), QPointF(100, 50));
    EXPECT_EQ(in.map(QPointF(0, 0)), QPointF(-100, -50));
    EXPECT_EQ(in.m11(), 2);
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
    EXPECT_FALSE(isPreviewablePath(images + QStringLiteral("/../../../../etc/hosts")));

    const QString target = testenv::makeTempDir() + QStringLiteral("/new/folder/images.png");
    setSaveFileAsker([&](QWidget *, const QString &title, const QString &suggested) {
        EXPECT_EQ(title, QStringLiteral("Save Image"));
        EXPECT_EQ(suggested, QStringLiteral("images.png"));
        return target;
    });
    saveImageAs(jpeg);
    QFile a(jpeg), b(target);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), b.readAll());
    setSaveFileAsker([](QWidget *, const QString &, const QString &) { return QString(); });
    EXPECT_NO_THROW(saveImageAs(jpeg));
    setSaveFileAsker({});
    // A missing source copies nothing and is no error.
    EXPECT_NO_THROW(copyFileTo(jpeg + QStringLiteral(".missing"), target + QStringLiteral(".x")));
    EXPECT_FALSE(QFile::exists(target + QStringLiteral(".x")));
}
