/*
 * Tests the shared controls, partly through plain functions such as the tree flattening and partly
 * by clicking on shown widgets. The fixture gives each test fresh services, a fresh settings store
 * and the Chinese interface, and afterwards clears the link launcher, the toasts and their host,
 * which are process-wide. Widget tests call settle() after showing or changing something whose
 * effect is posted, and only then read geometry or look for children. The small builders at the
 * top make trees whose rows can be counted by hand.
 */
#include "app/core/service_locator.h"
#include "i18n/paired_text.h"
#include "settings/profile.h"
#include "settings/ui/avatar_image.h"
#include "support/test_env.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/expandable_text.h"
#include "view/widgets/pickers.h"
#include "view/widgets/platform_links.h"
#include "view/widgets/toast.h"
#include "view/widgets/tree_view.h"

#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QListWidget>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Runs the pending work to its end. Three rounds, because handling one event may post further
// events or deletions.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        // Deferred deletions are asked for by type, because processEvents() does not deliver them
        // when no event loop is running.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ServiceLocator::instance().reset();
        testenv::useFreshSettingsStore();
        // Fixes the language for expected texts such as "5 分钟". A test that switches to English
        // need not switch back, since this runs before the next one.
        setChineseInterface(true);
    }
    void TearDown() override
    {
        // A test's launcher may refer to its local variables, which are already gone here, so it
        // must not be called again.
        setUrlLauncher({});
        for (ToastWidget *t : ToastWidget::shown())
            delete t;
        setToastHost(nullptr);
        settle();
    }
};

// The id also serves as the title and as the value, so a tap can be matched to its node. Nodes are
// folded unless told otherwise.
TreeNode node(int id, QList<TreeNode> children = {}, bool expanded = false)
{
    return TreeNode { id, QStringLiteral("node %1").arg(id), std::move(children), expanded, id };
}

// 1 > 2 > 3 > 4 (depth 3), then 5 .. 60 at the root.
QList<TreeNode> deepTree()
{
    // Node 1 and the 56 leaves 5 to 60 make 57 roots; as nothing is expanded, these are the only
    // visible rows.
    QList<TreeNode> roots { node(1, { node(2, { node(3, { node(4) }) }) }) };
    for (int i = 5; i <= 60; ++i)
        roots << node(i);
    return roots;
}

// Reduces rows to their ids, in order, so that a whole tree state can be compared at once.
std::vector<int> ids(const QList<TreeNode> &rows)
{
    std::vector<int> out;
    for (const TreeNode &n : rows)
        out.push_back(n.id);
    return out;
}

TEST_F(ControlsTest, TreeRowsFollowTheExpandedFlagsAndDepthsCountAncestors)
{
    // Nodes 1 and 2 are open and node 5 is folded, so 6 is the one node without a row.
    const QList<TreeNode> tree { node(1, { node(2, { node(3) }, true), node(4) }, true), node(5, { node(6) }) };
    const QList<TreeNode> rows = flattenVisibleNodes(tree);
    EXPECT_EQ(ids(rows), (std::vector<int> { 1, 2, 3, 4, 5 }));
    // The second argument is a row, not an id: row 2 holds node 3, below nodes 2 and 1, and row 3
    // holds node 4, below node 1 only.
    EXPECT_EQ(treeNodeDepth(rows, 0), 0);
    EXPECT_EQ(treeNodeDepth(rows, 2), 2);
    EXPECT_EQ(treeNodeDepth(rows, 3), 1);
    EXPECT_EQ(treeNodeDepth(rows, 4), 0);
    // Toggling copies the tree and flips only that node.
    const QList<TreeNode> toggled = toggleTreeNode(tree, 5);
    EXPECT_EQ(ids(flattenVisibleNodes(toggled)), (std::vector<int> { 1, 2, 3, 4, 5, 6 }));
    EXPECT_FALSE(tree[1].expanded);
    // Folding node 2 hides its child 3, but not its sibling 4.
    EXPECT_EQ(ids(flattenVisibleNodes(toggleTreeNode(tree, 2))), (std::vector<int> { 1, 2, 4, 5 }));

    TocTreeController controller;
    controller.setTree(tree);
    controller.expandAll();
    EXPECT_EQ(ids(flattenVisibleNodes(controller.tree())), (std::vector<int> { 1, 2, 3, 4, 5, 6 }));
    // Only the roots keep a row.
    controller.collapseAll();
    EXPECT_EQ(ids(flattenVisibleNodes(controller.tree())), (std::vector<int> { 1, 5 }));
}

TEST_F(ControlsTest, TreeScrollRuleLeavesVisibleRowsAndStopsAtTheEnd)
{
    struct Case {
        int index, offset, viewport, maximum;
        std::optional<int> expected;
    };
    // Rows are 35 high, so row i starts at 35 * i. Row 20 starts at 700, outside 0 to 350, and the
    // view jumps there. Row 40 would need 1400 and is held at 1000. Row 2 starts at 70, above
    // offset 500, so the view goes back to 70. Index -1 means no row and gives no jump.
    const Case cases[] = {
        { 3, 0, 350, 1000, std::nullopt }, // visible: no jump
        { 10, 0, 350, 1000, std::nullopt }, // top exactly at the viewport's end still counts
        { 20, 0, 350, 1000, 700 },
        { 40, 0, 350, 1000, 1000 }, // near the end: the maximum
        { 2, 500, 350, 1000, 70 },   // above the view
        { -1, 0, 350, 1000, std::nullopt },
    };
    for (const Case &c : cases)
        EXPECT_EQ(revealScrollOffset(c.index, 35, c.offset, c.viewport, c.maximum), c.expected) << c.index;
}

TEST_F(ControlsTest, TreeViewRevealsADeepNodeAndTapsReachTheValue)
{
    QVariant tapped;
    TreeView::Options options;
    options.nodes = deepTree();
    options.onTap = [&tapped](const QVariant &v) { tapped = v; };
    TreeView view(options);
    view.resize(300, 350);
    view.show();
    settle();
    ASSERT_EQ(view.rows().size(), 57);

    // An id nothing has changes nothing.
    revealTreeNode(view.controller(), 999);
    settle();
    EXPECT_EQ(view.rows().size(), 57);

    // Row 56 starts at 56 * 35 = 1960, further than a view 350 high can scroll over 57 rows, so it
    // stops at the end.
    view.setSelectedId(60);
    settle();
    EXPECT_EQ(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());

    // Node 4 has no row yet. Selecting it opens its ancestors, which puts it in row 3, and the
    // view scrolls back up to that row.
    view.setSelectedId(4);
    settle();
    EXPECT_EQ(ids(view.rows()).front(), 1);
    EXPECT_EQ(ids(view.rows())[3], 4); // ancestors 1, 2, 3 opened
    EXPECT_EQ(view.verticalScrollBar()->value(), 3 * 35);

    // The row of node 2 sits at depth 1: its symbol starts 10 in.
    EXPECT_EQ(view.expandSymbolRect(1).left(), 10);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.rowRect(3).center());
    EXPECT_EQ(tapped.toInt(), 4);
    // The symbol folds node 1 and its whole subtree away.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.expandSymbolRect(0).center());
    // Nodes 2, 3 and 4 lose their rows: 60 - 3 = 57.
    EXPECT_EQ(view.rows().size(), 57);
    EXPECT_FALSE(ids(view.rows())[1] == 2);
}

TEST_F(ControlsTest, FixedExtentListBringsItsInitialIndexIntoView)
{
    // 100 items of height 40, starting at item 50. The list is 4000 high and shows 200, so offset
    // 2000 is reached without hitting the end.
    FixedExtentList list([](int i) { return new QLabel(QString::number(i)); }, 100, 40, 50);
    list.resize(200, 200);
    list.show();
    settle();
    EXPECT_EQ(list.verticalScrollBar()->value(), 50 * 40);
    // Item positions are relative to the visible area, so the first item in view has top 0.
    EXPECT_EQ(list.item(50)->geometry().top(), 0);
}

// One repeated character of a single width, so that the line breaks can be worked out: at 24 a
// line, 60 characters make 24 + 24 + 12.
QString longText() { return QString(60, QChar(u'字')); }

TEST_F(ControlsTest, ExpandableTextCutsTheSecondLineBeforeTheLink)
{
    ExpandableText::Options options;
    options.text = longText(); // three lines at this width
    options.expandOnTextTap = true;
    QFont f;
    f.setPixelSize(14);
    options.font = f;
    ExpandableText text(options);
    const int perLine = 24;
    // Exactly 24 characters wide plus 2 pixels to spare, too little for a 25th.
    text.resize(QFontMetrics(f).horizontalAdvance(QString(perLine, QChar(u'字'))) + 2, 100);
    text.show();
    settle();
    ASSERT_TRUE(text.needsLink());
    const QString shown = text.displayedText();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("… 展开"))) << shown.toStdString();
    // The cut text and the link fit in two lines: nothing of the link is pushed to a third.
    EXPECT_LE(text.heightForWidth(text.width()), 2 * QFontMetrics(f).lineSpacing() + 2);
    // "… 展开" is 4 characters long, so the rest is the text that was kept. It has to be 44 to 47 of
    // the 48 that two lines hold: room is made for the link, but hardly more than it needs.
    EXPECT_LT(shown.size() - 4, 2 * perLine);
    EXPECT_GE(shown.size() - 4, 2 * perLine - 4);

    // The living widget takes up the new language without being rebuilt.
    setChineseInterface(false);
    EXPECT_TRUE(text.displayedText().endsWith(QStringLiteral("… Expand")));

    // Pressing the cut text expands; the expanded text itself does not react; the link folds.
    QTest::mouseClick(&text, Qt::LeftButton, {}, QPoint(3, 3));
    ASSERT_TRUE(text.isExpanded());
    // Expanded, the text is whole, and the link follows after a space without the ellipsis.
    EXPECT_EQ(text.displayedText(), longText() + QStringLiteral(" Collapse"));
    QTest::mouseClick(&text, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_TRUE(text.isExpanded());
    QTest::mouseClick(&text, Qt::LeftButton, {}, text.linkRect().center().toPoint());
    EXPECT_FALSE(text.isExpanded());

    // Two lines exactly: no link.
    text.setText(QString(2 * perLine - 2, QChar(u'字')));
    EXPECT_FALSE(text.needsLink());
    EXPECT_EQ(text.displayedText(), QString(2 * perLine - 2, QChar(u'字')));
}

TEST_F(ControlsTest, DurationPickerShowsWholeHoursAndMinutesAndReportsExactly)
{
    using namespace std::chrono;
    std::optional<DurationPicker::Duration> reported;
    // The 45 seconds have no wheel, and they are missing from the reports too: moving the hours to
    // 2 gives 2:30:00.
    DurationPicker picker(hours(1) + minutes(30) + seconds(45), [&](DurationPicker::Duration d) { reported = d; });
    EXPECT_EQ(picker.hours()->value(), 1);
    EXPECT_EQ(picker.minutes()->value(), 30);
    EXPECT_EQ(picker.minutes()->itemText(5), QStringLiteral("5 分钟"));
    picker.hours()->settleOn(2);
    // Stops here if nothing was reported, because the next line reads the optional's value.
    ASSERT_TRUE(reported);
    EXPECT_EQ(*reported, duration_cast<milliseconds>(hours(2) + minutes(30)));
    picker.minutes()->settleOn(5);
    // 1:05 and not 2:05: the unchanged part comes from the duration the picker was built with, not
    // from its last report.
    EXPECT_EQ(*reported, duration_cast<milliseconds>(hours(1) + minutes(5)));
}

TEST_F(ControlsTest, RatingStarsFillWholeAndHalfStars)
{
    using F = StarFill;
    struct Case {
        double rating;
        QList<StarFill> fills;
    };
    // 3.4 and 3.5 lie on either side of the point where the fourth star turns half full; 0 and 5
    // are the ends of the range.
    const Case cases[] = {
        { 3.4, { F::full, F::full, F::full, F::empty, F::empty } },
        { 3.5, { F::full, F::full, F::full, F::half, F::empty } },
        { 0, { F::empty, F::empty, F::empty, F::empty, F::empty } },
        { 5, { F::full, F::full, F::full, F::full, F::full } },
    };
    for (const Case &c : cases)
        EXPECT_EQ(ratingStarFills(c.rating), c.fills) << c.rating;
    RatingStars stars(3.5, 20, true);
    EXPECT_EQ(stars.labelText(), QStringLiteral("3.5"));
    // Five stars of 20 take 100, so a hint beyond 108 shows that the label has room of its own.
    EXPECT_GT(stars.sizeHint().width(), 100 + 8);
}

TEST_F(ControlsTest, IconSearchIgnoresCaseAndPickingReportsTheFirstName)
{
    // With no icons at all, the size comparison for the empty search below would hold for nothing.
    ASSERT_FALSE(materialIconNames().isEmpty());
    for (const QString &search : { QStringLiteral("arrow"), QStringLiteral("Arrow") }) {
        const QList<IconEntry> found = searchIcons(search);
        EXPECT_TRUE(std::any_of(found.begin(), found.end(), [](const IconEntry &e) { return e.name == "arrow_back"; }));
    }
    EXPECT_TRUE(searchIcons(QStringLiteral("no-such-icon-zz")).isEmpty());
    EXPECT_EQ(searchIcons(QString()).size(), materialIconNames().size());

    QWidget window;
    window.resize(800, 600);
    window.show();
    QString name;
    char32_t code = 0;
    showTagIconPicker(&window, std::nullopt, [&](const QString &n, char32_t c) {
        name = n;
        code = c;
    });
    settle();
    auto *picker = window.findChild<TagIconPicker *>();
    ASSERT_TRUE(picker);
    picker->searchField()->setText(QStringLiteral("arrow_back"));
    // front() needs a list that is not empty.
    ASSERT_FALSE(picker->shown().isEmpty());
    // Read before the click, because picking closes the picker. The click at (5, 5) lands in the
    // first cell.
    const char32_t wanted = picker->shown().front().code;
    QTest::mouseClick(picker->grid(), Qt::LeftButton, {}, QPoint(5, 5));
    settle();
    EXPECT_EQ(code, wanted);
    // Turning the name back into a code proves that the reported name and code belong together.
    EXPECT_EQ(iconByName(name), std::optional<char32_t>(wanted));
    EXPECT_FALSE(window.findChild<TagIconPicker *>());
}

TEST_F(ControlsTest, ComboTextFieldFillsAPickedSuggestionAndReportsItOnce)
{
    QStringList reports;
    ComboTextField field(QStringLiteral("第"), QStringLiteral("输入前缀，如：第、Chapter"),
                         [] {
                             return QList<ComboItem> { { "第", QStringLiteral("第") },
                                                       { "Chapter", QStringLiteral("Chapter") },
                                                       { "==", QStringLiteral("==") } };
                         },
                         [&](const QString &t) { reports << t; });
    field.resize(240, 32);
    field.show();
    settle();
    QTest::mouseClick(field.chevron(), Qt::LeftButton);
    settle();
    QListWidget *list = field.suggestions();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->count(), 3);
    // The suggestion equal to the field's present value is marked when the list opens.
    EXPECT_TRUE(list->item(0)->isSelected());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
    settle();
    EXPECT_EQ(field.lineEdit()->text(), QStringLiteral("Chapter"));
    // One pick makes one report, although it also changes the text of the line edit.
    EXPECT_EQ(reports, QStringList { QStringLiteral("Chapter") });
    EXPECT_FALSE(field.suggestions());
    // A rebuild with another value moves only the marker.
    field.setValue(QStringLiteral("=="));
    EXPECT_EQ(field.lineEdit()->text(), QStringLiteral("Chapter"));
    // The marker and the text are separate: setValue moved the first to "==" and left "Chapter"
    // standing.
    EXPECT_EQ(field.markedValue(), QStringLiteral("=="));
    QTest::keyClicks(field.lineEdit(), QStringLiteral("x"));
    // Typing reports the whole text of the field, not the marked value.
    EXPECT_EQ(reports.last(), QStringLiteral("Chapterx"));
}

TEST_F(ControlsTest, LinksGoToTheLauncherAndRefusedOnesToast)
{
    QWidget host;
    host.resize(600, 400);
    host.show();
    setToastHost(&host);
    ToastTheme theme;
    theme.ready = true;
    setToastTheme(theme);
    setChineseInterface(false);

    QList<QUrl> opened;
    // Stands in for the system's link handler: it notes each link and refuses one scheme only. It
    // holds references to this test's locals.
    setUrlLauncher([&](const QUrl &url) {
        opened << url;
        return url.scheme() != QStringLiteral("nohandler");
    });
    EXPECT_TRUE(openUrl(QStringLiteral("https://example.test/page")));
    EXPECT_TRUE(openInAppWebPage(QStringLiteral("https://example.test/look-up?q=1")));
    EXPECT_TRUE(openUrl(QStringLiteral("mailto:someone@example.test")));
    EXPECT_FALSE(openUrl(QStringLiteral("nohandler:thing")));
    // Four links were tried and only the refused one raised a toast.
    ASSERT_EQ(ToastWidget::shown().size(), 1);
    EXPECT_EQ(ToastWidget::shown()[0]->message(), QStringLiteral("Failed to open link nohandler:thing"));

    // The path survives characters a hand-made file link would break on.
    const QString path = QStringLiteral("/tmp/my books/#1 100%?.txt");
    EXPECT_TRUE(openLocalPath(path));
    EXPECT_TRUE(opened.last().isLocalFile());
    EXPECT_EQ(opened.last().toLocalFile(), path);
    EXPECT_TRUE(checkPlatformPermission());
    EXPECT_TRUE(checkStoragePermission());
}

// Makes a real JPEG of the given size as base64 text, the form in which a profile holds its
// avatar. Base64 is plain ASCII, so fromLatin1 loses nothing.
QString jpegBase64(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return QString::fromLatin1(bytes.toBase64());
}

TEST_F(ControlsTest, AvatarFollowsTheProfileAndFallsBackToThePlaceholder)
{
    // Given no picture of its own, this one follows the profile, and it must change as soon as the
    // setting is stored.
    AvatarImage current(40);
    EXPECT_FALSE(current.hasPicture());
    Profile p = profileSetting().state();
    p.avatar = jpegBase64(20, 20);
    ASSERT_TRUE(profileSetting().setPersistedSetting(p));
    EXPECT_TRUE(current.hasPicture());
    // The avatar is optional; emptying it brings the placeholder back.
    p.avatar.reset();
    ASSERT_TRUE(profileSetting().setPersistedSetting(p));
    EXPECT_FALSE(current.hasPicture());

    // Text that cannot be decoded leaves the image without a picture.
    AvatarImage broken(40, QStringLiteral("not base64 !!"));
    EXPECT_FALSE(broken.hasPicture());
    // The profile has no avatar at this point, so the picture can only come from the argument.
    AvatarImage given(40, jpegBase64(10, 10));
    EXPECT_TRUE(given.hasPicture());
}

TEST_F(ControlsTest, ProfileTextsDecodeWithExtraKeysAndWithoutAvatar)
{
    EXPECT_EQ(decodeProfile(R"({"name":"a","bio":"b","extra":1})").name, QStringLiteral("a"));
    EXPECT_FALSE(decodeProfile(R"({"name":"a","bio":"b"})").avatar);
    EXPECT_EQ(decodeProfile(R"({"name":"a","bio":"b"})").name, QStringLiteral("a"));
    // Without a name the whole text is rejected: the bio "b" is not kept and the default profile
    // comes back. An array in place of an object ends the same way.
    EXPECT_EQ(decodeProfile(R"({"avatar":null,"bio":"b"})"), Profile());
    EXPECT_EQ(decodeProfile(R"([1])"), Profile());
}

} // namespace
