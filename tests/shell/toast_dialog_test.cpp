/*
 * Builds real widgets and checks what they lay out, show and call back: toasts, dialogs, sheets,
 * settings tiles, the page scaffold and the reader panel entry points, plus two value helpers for
 * breakpoints and opacity. Tests that depend on stored settings or English labels use the
 * WidgetTest fixture. Most dialog tests take one path: show a host window, put a view over it,
 * call settle() so that queued layout and deferred deletes run, then read geometry, buttons or
 * recorded callbacks. The toast host, toast theme and reader panel host are set through free
 * functions and are not tied to one test's objects, so the order of those calls matters.
 */
#include "app/ui/app_root_view.h"
#include "app/ui/main_window.h"
#include "i18n/paired_text.h"
#include "settings/ui/settings_dialog.h"
#include "shell_test_support.h"
#include "theme/kit_theme.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/breakpoints.h"
#include "view/widgets/confirm_dialog.h"
#include "view/widgets/elided_label.h"
#include "view/widgets/page_scaffold.h"
#include "view/widgets/settings_tiles.h"
#include "view/widgets/toast.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {
// Fixture for tests that build widgets reading settings or translated text. It starts each test on
// a fresh store and clears what would leak into the next one.
class WidgetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shelltest::freshSettings();
        // The expected button texts such as "Cancel" and "OK" are the English ones, so the
        // language is fixed before a widget is built.
        setChineseInterface(false);
    }
    void TearDown() override
    {
        // Toasts are reached through a static list, so one left over here would be counted by the
        // next test that checks shown().
        for (ToastWidget *t : ToastWidget::shown())
            delete t;
        // Runs the deferred deletes of this test now, while its settings are still the current
        // ones.
        shelltest::settle();
    }
};

// The buttons of a dialog from left to right as laid out.
QStringList buttonsLeftToRight(QWidget *dialog)
{
    // findChildren() follows the object tree, which need not match the order on screen. Call this
    // after settle(), since before the layout has run the positions mean nothing.
    QList<QPushButton *> buttons = dialog->findChildren<QPushButton *>();
    // Buttons may sit in different parent widgets, so their x is compared in the dialog's
    // coordinates and not in those of their own parents.
    std::sort(buttons.begin(), buttons.end(), [dialog](QPushButton *a, QPushButton *b) {
        return a->mapTo(dialog, QPoint()).x() < b->mapTo(dialog, QPoint()).x();
    });
    QStringList out;
    for (QPushButton *b : buttons)
        out << b->text();
    return out;
}

// Gives a plain window to open dialogs over. The caller owns it and must keep it alive while it
// still uses a dialog shown on it. A window that is not exposed in time does not fail here.
std::unique_ptr<QWidget> hostWindow(int w = 1000, int h = 700)
{
    auto window = std::make_unique<QWidget>();
    window->resize(w, h);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    return window;
}
} // namespace

// The width ranges are half open: 599.9 is still a small window and 600 is not. wideFrom840 also
// looks at the height, which must exceed 600: 900x600 fails and 900x601 matches. NaN sizes are
// expected to match nothing.
TEST(Breakpoints, RangesIncludeTheirMinimumAndExcludeTheirMaximum)
{
    struct Case {
        const Breakpoint *bp;
        double w, h;
        bool match;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QList<Case> cases {
        { &smallWindow, 599.9, 700, true },  { &smallWindow, 600, 700, false },  { &compactWidth, 0, 0, true },
        { &compactWidth, 600, 300, false },  { &wideFrom600, 600, 400, true },   { &wideFrom600, 599.99, 900, false },
        { &wideFrom840, 1000, 500, false },  { &wideFrom840, 1000, 700, true },  { &wideFrom840, 839, 900, false },
        { &wideFrom840, 900, 600, false },   { &wideFrom840, 900, 601, true },   { &smallWindow, nan, 700, false },
        { &wideFrom840, nan, nan, false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(matchesBreakpoint(*c.bp, QSizeF(c.w, c.h)), c.match) << c.bp->minWidth << " " << c.w << "x" << c.h;
}

// Half opacity is 0.5 * 255 = 127.5, which must become 128 and not 127. Values outside 0 to 1 end
// at alpha 0 or 255, and the colour channels stay as they were.
TEST(Colors, OpacityIsClampedAndRoundedHalfAwayFromZero)
{
    EXPECT_EQ(colorWithOpacity(Qt::red, 1.5).alpha(), 255);
    EXPECT_EQ(colorWithOpacity(Qt::red, -0.2).alpha(), 0);
    EXPECT_EQ(colorWithOpacity(Qt::red, 0.5).alpha(), 128);
    EXPECT_EQ(colorWithOpacity(Qt::red, 0.5).red(), 255);
}

TEST_F(WidgetTest, ToastsWaitForTheRootViewAndReplaceEachOther)
{
    auto window = hostWindow();
    // A host alone is not enough. With a default-constructed theme no toast may appear, even
    // though the host window is visible.
    setToastHost(window.get());
    setToastTheme(ToastTheme {});
    showToast(QStringLiteral("too early"));
    EXPECT_TRUE(ToastWidget::shown().isEmpty());

    AppRouter router;
    // Showing the main window makes the theme ready and also moves the host: the parent check
    // below expects the root view, not the window set above.
    auto main = shelltest::showMainWindow(router); // its root view captures the theme
    ASSERT_TRUE(toastTheme().ready);
    showToast(QStringLiteral("first"));
    // The markup is part of the message. The label has to use plain text, or the tags would be
    // rendered as bold instead of being shown.
    showToast(QStringLiteral("<b>second</b>"));
    const QList<ToastWidget *> shown = ToastWidget::shown();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0]->message(), QStringLiteral("<b>second</b>"));
    EXPECT_EQ(shown[0]->findChild<QLabel *>()->textFormat(), Qt::PlainText);
    EXPECT_EQ(shown[0]->parentWidget(), main->rootView());
    const QRect box = shown[0]->geometry();
    // Halving integer widths can lose a pixel on either side, hence the tolerance of 1.
    EXPECT_LE(std::abs(box.center().x() - main->rootView()->width() / 2), 1);
    // QRect::bottom() is top + height - 1, so a gap of 10 pixels below the toast needs the extra -
    // 1. In a view 700 high the expected bottom is 689.
    EXPECT_EQ(box.bottom(), main->rootView()->height() - 10 - 1);
}

TEST_F(WidgetTest, AToastActionRunsOnceAndClosesTheToast)
{
    AppRouter router;
    auto main = shelltest::showMainWindow(router);
    int runs = 0;
    showToast(QStringLiteral("Export done"), QStringLiteral("Open"), [&] { ++runs; });
    ASSERT_EQ(ToastWidget::shown().size(), 1);
    QPushButton *action = ToastWidget::shown()[0]->actionButton();
    ASSERT_NE(action, nullptr);
    QTest::mouseClick(action, Qt::LeftButton);
    // The second click lands on the same button, so the button has to outlive the first one. A
    // toast that deleted itself inside its click handler would leave this pointer dangling; a
    // toast that did not guard the action would count 2 runs.
    QTest::mouseClick(action, Qt::LeftButton);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(ToastWidget::shown().isEmpty());

    // An action label without a function still gives a button, and clicking it must close the
    // toast without calling the empty callback.
    showToast(QStringLiteral("no callback"), QStringLiteral("Open"));
    QTest::mouseClick(ToastWidget::shown()[0]->actionButton(), Qt::LeftButton);
    EXPECT_TRUE(ToastWidget::shown().isEmpty());
}

TEST_F(WidgetTest, EveryDialogPutsCancelFirstAndConfirmLast)
{
    auto window = hostWindow();
    struct Case {
        bool destructive;
        std::optional<QString> label;
        bool showCancel;
        QStringList buttons;
    };
    // Without a label the confirm button reads "OK", or "Delete" when destructive. A given label
    // wins over both, and showCancel false leaves the confirm button alone.
    const QList<Case> cases {
        { false, std::nullopt, true, { "Cancel", "OK" } },
        { true, std::nullopt, true, { "Cancel", "Delete" } },
        { true, QStringLiteral("Reset"), true, { "Cancel", "Reset" } },
        { false, std::nullopt, false, { "OK" } },
    };
    for (const Case &c : cases) {
        ConfirmDialog::Options o;
        o.title = QStringLiteral("Delete Tag");
        o.message = QStringLiteral("Sure?");
        o.destructive = c.destructive;
        o.confirmLabel = c.label;
        o.showCancel = c.showCancel;
        auto *dialog = new ConfirmDialog(o);
        showAppDialog(window.get(), dialog);
        // The buttons have no usable x positions until the layout has run, so this must come
        // before buttonsLeftToRight().
        shelltest::settle();
        EXPECT_EQ(buttonsLeftToRight(dialog), c.buttons);
        EXPECT_EQ(dialog->confirmButton()->property("variant").toString(),
                  c.destructive ? QStringLiteral("destructive") : QStringLiteral("primary"));
        // Ends this round's dialog so that the next case opens over a window with nothing on it.
        closeAllDialogs(window.get());
    }
    auto *path = new PathInputDialog(QStringLiteral("Select"), QStringLiteral("Please input storage directory path"),
                                     QString(), [](const QString &) {});
    showAppDialog(window.get(), path);
    shelltest::settle();
    EXPECT_EQ(buttonsLeftToRight(path), (QStringList { "Cancel", "OK" }));
}

TEST_F(WidgetTest, TypedNameConfirmationNeedsTheExactName)
{
    auto window = hostWindow();
    QStringList events;
    ConfirmDialog::Options o;
    o.title = QStringLiteral("Delete");
    o.message = QStringLiteral("Type the name");
    o.destructive = true;
    o.requiredName = QStringLiteral("abc");
    // Records whether the overlay is still open at the moment the callback runs. This pins the
    // order: onConfirm comes first, with the dialog still there, and the close callback follows.
    o.onConfirm = [&] { events << (DialogOverlay::openOn(window.get()).size() == 1 ? "confirm-while-open" : "confirm-after"); };
    auto *dialog = new ConfirmDialog(o);
    showAppDialog(window.get(), dialog, [&](const DialogResult &) { events << QStringLiteral("closed"); });
    shelltest::settle();
    QLineEdit *field = dialog->nameField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->placeholderText(), QStringLiteral("abc"));
    QTest::keyClicks(field, QStringLiteral("ab"));
    EXPECT_FALSE(dialog->confirmButton()->isEnabled());
    // Calling confirm() directly goes around the disabled button, so the name has to be checked
    // inside confirm() as well.
    dialog->confirm();
    EXPECT_TRUE(events.isEmpty());
    QTest::keyClicks(field, QStringLiteral("c"));
    EXPECT_TRUE(dialog->confirmButton()->isEnabled());
    // The name is compared without trimming: "abc " does not equal "abc", so the button goes off
    // again until the blank is deleted.
    QTest::keyClicks(field, QStringLiteral(" "));
    EXPECT_FALSE(dialog->confirmButton()->isEnabled());
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    EXPECT_EQ(events, (QStringList { "confirm-while-open", "closed" }));
}

TEST_F(WidgetTest, APathOfBlanksIsNeverSubmittedAndSurroundingBlanksAreTrimmed)
{
    auto window = hostWindow();
    QStringList submitted;
    // Starts with three blanks, which is text but not a path. The callback writes to a local list,
    // so a submit is visible as an entry there.
    auto *dialog = new PathInputDialog(QStringLiteral("Select"), QStringLiteral("Path"), QStringLiteral("   "),
                                       [&](const QString &p) { submitted << p; });
    showAppDialog(window.get(), dialog);
    shelltest::settle();
    EXPECT_FALSE(dialog->okButton()->isEnabled());
    // Return in the field is a second way to submit and must obey the same rule as the disabled
    // button: nothing is submitted and the dialog stays open.
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    EXPECT_TRUE(submitted.isEmpty());
    EXPECT_EQ(DialogOverlay::openOn(window.get()).size(), 1);
    // Blanks are accepted around a real path but removed on submit, so "  /data/books  " arrives
    // as "/data/books". The typed-name field above differs here, as it does not trim.
    dialog->field()->setText(QStringLiteral("  /data/books  "));
    EXPECT_TRUE(dialog->okButton()->isEnabled());
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    EXPECT_EQ(submitted, QStringList { QStringLiteral("/data/books") });
    // The overlay is looked up only after queued events and deferred deletes have run, because
    // closing need not be finished when the key press returns.
    shelltest::settle();
    EXPECT_TRUE(DialogOverlay::openOn(window.get()).isEmpty());
}

TEST_F(WidgetTest, SixActionsStackFullWidthAndFiveShareARow)
{
    // These are the two sides of the limit: five actions still share a row and six are stacked.
    for (int n : { 5, 6 }) {
        QList<QWidget *> actions;
        for (int i = 0; i < n; ++i)
            actions << new QPushButton(QString::number(i));
        // The dialog lives on the stack, and mapTo() below requires it to be an ancestor of the
        // buttons. They belong to its widget tree and are deleted with it at the end of each
        // round.
        AppDialog dialog(dialogTitle(QStringLiteral("T")), dialogText(QStringLiteral("c")), actions);
        dialog.resize(300, 400);
        dialog.show();
        shelltest::settle();
        EXPECT_EQ(dialog.actionsStacked(), n > 5);
        // Equal y values mean that the first two buttons share a row. This checks the real layout
        // besides the actionsStacked() flag.
        const int y0 = actions[0]->mapTo(&dialog, QPoint()).y();
        const int y1 = actions[1]->mapTo(&dialog, QPoint()).y();
        EXPECT_EQ(y0 == y1, n <= 5);
    }
}

TEST_F(WidgetTest, SmallWindowsGetASheetAndOnlyDismissibleViewsCloseOnTheBackdrop)
{
    // 600 is the first width that gets a dialog; 599 still gets a sheet.
    for (int width : { 599, 600 }) {
        auto window = hostWindow(width, 700);
        auto *view = new QWidget;
        view->setMinimumSize(200, 100);
        // The view states through this dynamic property that a click beside it must not close it.
        // It is set before the view is shown.
        view->setProperty("dismissible", false);
        bool closed = false;
        // The flag turns true only if the callback arrives with a result that tests false, that
        // is, a close without an answer.
        DialogOverlay *overlay = showAdaptiveDialog(window.get(), view, [&](const DialogResult &r) { closed = !r; });
        shelltest::settle();
        EXPECT_EQ(overlay->kind(), width < 600 ? DialogOverlay::Kind::sheet : DialogOverlay::Kind::dialog);
        if (width < 600) {
            // A sheet's overlay covers the whole window while its surface is attached to the
            // bottom edge. The surface may take 80% of the height, here 700 * 0.8 = 560.
            EXPECT_EQ(overlay->geometry(), window->rect());
            EXPECT_EQ(overlay->surface()->geometry().bottom(), overlay->rect().bottom())
                << overlay->surface()->geometry().y() << "+" << overlay->surface()->height();
            EXPECT_LE(overlay->surface()->height(), int(700 * 0.8));
        } else {
            EXPECT_GE(overlay->surface()->width(), 300);
        }
        // The point (2, 2) is on the backdrop: a sheet of at most 560 in a window 700 high starts
        // no higher than y = 140.
        QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(2, 2));
        EXPECT_FALSE(closed);
        EXPECT_EQ(DialogOverlay::openOn(window.get()).size(), 1);
        closeAllDialogs(window.get());
        shelltest::settle();

        auto *other = new QWidget;
        other->setProperty("dismissible", false);
        DialogOverlay *always = showAdaptiveDialogDismissible(window.get(), other, [&](const DialogResult &r) { closed = !r; });
        QTest::mouseClick(always, Qt::LeftButton, {}, QPoint(2, 2));
        EXPECT_TRUE(closed);
        shelltest::settle();
    }
}

TEST_F(WidgetTest, AppDialogsStayWithin300To400WideAndTheSmallerOf80PercentAnd800High)
{
    struct Case {
        int windowHeight;
        int maxHeight;
    };
    for (const Case c : { Case { 700, 560 }, Case { 1200, 800 } }) {
        auto window = hostWindow(900, c.windowHeight);
        auto *view = new QWidget;
        // A minimum height of 2000 pushes the surface to its upper limit, and a minimum width of
        // 100 lets it fall to its lower one, 300. The limits follow from the window: 80% of 700 is
        // 560, while 80% of 1200 is 960 and is cut to 800.
        view->setMinimumSize(100, 2000);
        DialogOverlay *overlay = showAppDialog(window.get(), view);
        shelltest::settle();
        EXPECT_EQ(overlay->surface()->height(), c.maxHeight) << c.windowHeight;
        EXPECT_EQ(overlay->surface()->width(), 300);
        closeAllDialogs(window.get());
        shelltest::settle();
    }
}

// Each side is scaled and then limited on its own. 700x500 gives 560x400; 300x200 gives 240x160,
// raised to 300x300; 2000x1200 gives 1600x960, cut to 800x800.
TEST(SettingsDialog, TakesEightyPercentOfEachSideWithin300And800)
{
    EXPECT_EQ(settingsDialogSize(QSizeF(700, 500)), QSizeF(560, 400));
    EXPECT_EQ(settingsDialogSize(QSizeF(300, 200)), QSizeF(300, 300));
    EXPECT_EQ(settingsDialogSize(QSizeF(2000, 1200)), QSizeF(800, 800));
}

TEST(SettingTiles, GroupsDrawDividersOnlyBetweenRowsAndTilesFallBackToAChevron)
{
    // Dividers stand between rows, so the count is rows - 1: none for one row and two for three.
    // An empty title counts as no title.
    SettingGroup one(QString(), { new QLabel(QStringLiteral("a")) });
    EXPECT_EQ(one.dividerCount(), 0);
    EXPECT_FALSE(one.hasTitle());
    SettingGroup three(QStringLiteral("General"), { new QLabel, new QLabel, new QLabel });
    EXPECT_EQ(three.dividerCount(), 2);
    EXPECT_TRUE(three.hasTitle());

    // Two texts of 200 characters cannot fit in 300 pixels, so both labels have to shorten and end
    // in an ellipsis (U+2026).
    SettingTile tile(QString(200, QLatin1Char('t')), QStringLiteral("palette"), Qt::blue, QString(200, QLatin1Char('r')));
    tile.resize(300, 40);
    tile.show();
    shelltest::settle();
    EXPECT_TRUE(tile.showsChevron());
    EXPECT_TRUE(tile.titleLabel()->shownText().endsWith(QChar(0x2026)));
    EXPECT_TRUE(tile.trailingLabel()->shownText().endsWith(QChar(0x2026)));
    // The title gets twice the width of the trailing text. The tolerance of 0.2 leaves room for
    // whole-pixel widths.
    EXPECT_NEAR(double(tile.titleLabel()->width()) / tile.trailingLabel()->width(), 2.0, 0.2);
    // A trailing widget takes the place of the chevron, whereas the trailing text above leaves it
    // visible.
    SettingTile withView(QStringLiteral("x"), QStringLiteral("info"), Qt::red, QString(), new QLabel(QStringLiteral("v")));
    EXPECT_FALSE(withView.showsChevron());

    EXPECT_FALSE(EmptyState(QStringLiteral("No Data")).hasIcon());
    EXPECT_TRUE(EmptyState(QStringLiteral("No Data"), QStringLiteral("inbox")).hasIcon());
}

TEST_F(WidgetTest, ScaffoldPartsAndReaderPanelEntryPoints)
{
    // The last value turns the scaffold's own scrolling off: false here means that the body
    // scrolls, true below that it does not.
    AppPageScaffold plain({ nullptr, nullptr, nullptr, nullptr, new QLabel(QStringLiteral("body")), {}, false });
    EXPECT_FALSE(plain.hasHeader());
    EXPECT_TRUE(plain.bodyScrolls());
    QList<QWidget *> six;
    for (int i = 0; i < 6; ++i)
        six << new QPushButton(QString::number(i));
    AppPageScaffold full({ nullptr, nullptr, new QLabel(QStringLiteral("t")), nullptr, new QLabel, six, true });
    EXPECT_TRUE(full.hasHeader());
    EXPECT_FALSE(full.bodyScrolls());
    EXPECT_TRUE(full.actionsStacked());

    closeReaderPanel(); // no reader: nothing happens
    QList<ReaderPanelRequest> seen;
    // The host function holds a reference to the local list, so it must be cleared before this
    // test returns.
    setReaderPanelHost([&](const ReaderPanelRequest &r) { seen << r; });
    QLabel panel;
    showReaderPanel({ &panel, 200, false, true });
    // Closing reaches the host as a request whose panel is null. The next close comes after the
    // host is cleared and must add nothing, so two requests are expected and not three.
    closeReaderPanel();
    clearReaderPanelHost();
    closeReaderPanel();
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0].panel, &panel);
    EXPECT_TRUE(seen[0].replace);
    EXPECT_EQ(seen[1].panel, nullptr);

    auto narrow = hostWindow(599, 700);
    auto wide = hostWindow(1000, 700);
    // The flag matters on a narrow window: with true the first panel gets 640, with false it gets
    // no size at all. The wide window gives 400 for the first panel and 350 for the second.
    EXPECT_EQ(readerFirstPanelSize(narrow.get(), true), std::optional<double>(640));
    EXPECT_EQ(readerFirstPanelSize(narrow.get(), false), std::nullopt);
    EXPECT_EQ(readerFirstPanelSize(wide.get(), true), std::optional<double>(400));
    EXPECT_EQ(readerSecondPanelSize(wide.get(), false), std::optional<double>(350));
}

TEST_F(WidgetTest, APlainViewShownAsADialogSitsOnThePopoverCard)
{
    auto window = hostWindow(900, 700);
    auto *view = new QWidget;
    view->setMinimumSize(320, 200);
    DialogOverlay *overlay = showAdaptiveDialog(window.get(), view);
    shelltest::settle();
    ASSERT_EQ(overlay->kind(), DialogOverlay::Kind::dialog);
    // The view paints no background, so the pixel in the middle shows what lies behind it, which
    // must be the popover card.
    const QImage shot = overlay->surface()->grab().toImage();
    // QColor equality also compares the colour spec, so the theme colour is converted to RGB to be
    // comparable with one built from a pixel.
    EXPECT_EQ(QColor(shot.pixel(shot.width() / 2, shot.height() / 2)), currentAppTheme().colors.popover.toRgb())
        << "a view without a background of its own is not drawn over the page";
    closeAllDialogs(window.get());
    shelltest::settle();
}
