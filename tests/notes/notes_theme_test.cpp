#include "app/core/ids.h"
#include "app/core/service_locator.h"
#include "app/router/app_router.h"
#include "app/ui/app_root_view.h"
#include "app/ui/home_sidebar.h"
#include "data/database/dao/book_dao.h"
#include "data/database/dao/notes_dao.h"
#include "i18n/locale_settings.h"
#include "settings/app_settings.h"
#include "theme/kit_theme.h"
#include "view/page/bookshelf/ui/book_detail_views.h"
#include "view/page/notes/ui/notes_views.h"
#include "view/widgets/settings_tiles.h"

#include "support/test_env.h"

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>

#include <gtest/gtest.h>

namespace {

int distance(const QColor &a, const QColor &b)
{
    return std::max({ std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue()) });
}

// The colour of the image farthest from its corner's (the background behind the text).
QColor inkOf(const QImage &image)
{
    const QColor ground = image.pixelColor(0, 0);
    QColor ink = ground;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (const QColor c = image.pixelColor(x, y); distance(c, ground) > distance(ink, ground))
                ink = c;
    return ink;
}

// The stats numbers of the book's card (the values with a tool tip).
QList<QLabel *> statsValues(NotesPage &page)
{
    QList<QLabel *> out;
    if (!page.bookPage())
        return out;
    // A card being replaced is hidden until it goes.
    for (const BookReadingCard *card : page.bookPage()->findChildren<BookReadingCard *>())
        if (!card->isHidden())
            for (QLabel *l : card->findChildren<QLabel *>())
                if (l->textFormat() == Qt::RichText && !l->toolTip().isEmpty() && l->isVisibleTo(card))
                    out << l;
    return out;
}

QImage grabbed(QWidget *w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); }

// The app's root view in the light theme; toggleThemeMode (the user menu's "Dark Mode") switches
// it as the running app does. The app-wide theme is put back afterwards.
class NotesThemeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::useFreshDatabase();
        LocaleSettings::instance().setLocaleByName(QStringLiteral("en"));
        m_before = currentAppTheme();
        m_palette = QApplication::palette();
        m_sheet = qApp->styleSheet();
        writeSetting(themeModeSetting(), ThemeMode::light);
        m_root = std::make_unique<AppRootView>(m_rootRouter);
        light = currentAppTheme();
    }
    void TearDown() override
    {
        m_root.reset();
        setCurrentAppTheme(m_before);
        qApp->setStyleSheet(m_sheet);
        QApplication::setPalette(m_palette);
        ServiceLocator::instance().reset();
    }
    bool dark() const { return m_root->showsDarkTheme(); }

    AppTheme light;

private:
    AppTheme m_before;
    QPalette m_palette;
    QString m_sheet;
    AppRouter m_rootRouter;
    std::unique_ptr<AppRootView> m_root;
};

} // namespace

// The page is made in the light theme; the user menu's "Dark Mode" (and back) repaints it in the
// new theme without a new page.
TEST_F(NotesThemeTest, PageFollowsThemeSwitch)
{
    ASSERT_FALSE(dark());

    const QString id = md5Hex(QStringLiteral("River")).toUpper();
    auto book = BookTableCompanion::insert(QStringLiteral("River"), QStringLiteral("books/%1/%1").arg(id), true, false, 1, 0);
    book.id = id;
    ServiceLocator::instance().get<BookDao>().insertBook(book);
    auto note = BookNotesTableCompanion::insert(id, 0, 0, 0, NoteType::bookmark, NoteStyleType::solid);
    note.description = std::optional<QString>(QStringLiteral("water runs"));
    ServiceLocator::instance().get<NotesDao>().upsertNote(note);

    AppRouter router;
    NotesPage page(router);
    page.resize(1000, 700);
    page.show();
    ASSERT_TRUE(testenv::waitUntil([&] { return page.bookPage() && page.bookPage()->list() && !statsValues(page).isEmpty(); }));
    ASSERT_EQ(page.booksList()->rows().size(), 1);
    // A selected note row too.
    page.filter().setSelecting(true);
    ASSERT_TRUE(testenv::waitUntil([&] { return page.bookPage()->list()->rows().size() == 1 && page.bookPage()->list()->rows()[0]->checkBox(); }));
    page.bookPage()->list()->rows()[0]->checkBox()->setChecked(true);
    ASSERT_TRUE(testenv::waitUntil([&] { return page.bookPage()->list()->rows()[0]->isSelected(); }));

    auto check = [&](const AppTheme &theme, const char *name) {
        SCOPED_TRACE(name);
        QApplication::processEvents();
        QPushButton *row = page.booksList()->rows()[0];
        // Left of the texts, inside the rounded corners: the selected row's background.
        const QImage rowImage = grabbed(row);
        EXPECT_LE(distance(rowImage.pixelColor(6, rowImage.height() / 2), theme.colors.secondary), 8)
            << qPrintable(rowImage.pixelColor(6, rowImage.height() / 2).name()) << " vs " << qPrintable(theme.colors.secondary.name());
        // The row's texts stand out from its background.
        EXPECT_GT(distance(inkOf(rowImage.copy(16, 8, row->width() - 100, row->height() - 16)), rowImage.pixelColor(6, rowImage.height() / 2)), 100);
        const QList<QLabel *> values = statsValues(page);
        ASSERT_EQ(values.size(), 4);
        for (QLabel *value : values) {
            const QColor ink = inkOf(grabbed(value));
            EXPECT_LE(distance(ink, theme.colors.foreground), 40)
                << qPrintable(value->toolTip()) << ": " << qPrintable(ink.name()) << " vs " << qPrintable(theme.colors.foreground.name());
        }
        NoteListItem *item = page.bookPage()->list()->rows()[0];
        const QImage itemImage = grabbed(item);
        EXPECT_LE(distance(itemImage.pixelColor(item->width() - 4, item->height() / 2), theme.colors.secondary), 8)
            << qPrintable(itemImage.pixelColor(item->width() - 4, item->height() / 2).name());
    };
    check(light, "light");

    toggleThemeMode();
    ASSERT_TRUE(dark());
    const AppTheme darkTheme = currentAppTheme();
    ASSERT_GT(distance(darkTheme.colors.secondary, light.colors.secondary), 60);
    ASSERT_GT(distance(darkTheme.colors.foreground, light.colors.foreground), 100);
    check(darkTheme, "dark");

    toggleThemeMode();
    ASSERT_FALSE(dark());
    check(light, "light again");
}

// The placeholder of an empty notes list stays muted in the new theme.
TEST_F(NotesThemeTest, EmptyStateFollowsThemeSwitch)
{
    EmptyState empty(QStringLiteral("Nothing here"), QStringLiteral("bookmark"));
    empty.resize(300, 200);
    // The colour the style sheet resolves to (the icon's glyph grabs on a transparent ground).
    auto inks = [&] {
        QList<QColor> out;
        for (QLabel *l : empty.findChildren<QLabel *>()) {
            l->ensurePolished();
            out << l->palette().color(QPalette::WindowText);
        }
        return out;
    };
    ASSERT_EQ(inks().size(), 2);
    for (const QColor &ink : inks())
        EXPECT_LE(distance(ink, light.colors.mutedForeground), 30) << qPrintable(ink.name());
    toggleThemeMode();
    ASSERT_TRUE(dark());
    const QColor muted = currentAppTheme().colors.mutedForeground;
    ASSERT_GT(distance(muted, light.colors.mutedForeground), 30);
    for (const QColor &ink : inks())
        EXPECT_LE(distance(ink, muted), 30) << qPrintable(ink.name()) << " vs " << qPrintable(muted.name());
}
