/*
 * Builds the reader's settings sheet, a scrolling column of rows that read and write the reader
 * configuration directly. Label functions turn enum values into paired Chinese and English text,
 * and small templates bind a configuration field to a stepper, a dropdown or a switch through a
 * pointer to member. Two builders assemble the rows for layout and for the remaining settings, and
 * the sheet's constructor stacks them under the colour scheme picker, the page turn row and the
 * font row. Screen timeout stands apart: it lives in a setting of its own, not in the
 * configuration.
 */
#include "view/page/reader/ui/reading_settings_sheet.h"

#include "i18n/paired_text.h"
#include "layout/page/screen_metrics.h"
#include "theme/font/font_manager.h"
#include "theme/ui/color_scheme_views.h"
#include "theme/ui/font_settings_page.h"
#include "view/page/reader/screen_awake.h"
#include "view/page/reader/ui/setting_rows.h"
#include "view/widgets/page_scaffold.h"

#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>

#include <QVBoxLayout>

#include <memory>

void presentReaderSheet(QWidget *sheet) { showReaderPanel(ReaderPanelRequest { sheet }); }

// Settled at compile time: a build that defines NDEBUG, which also switches off assert(), answers
// false.
bool isDebugBuild()
{
#ifdef NDEBUG
    return false;
#else
    return true;
#endif
}

// As in the label functions below, the switch has no default, so a compiler can warn when a new
// enumerator lacks a label. A value outside the enum falls through to an empty string.
QString readerTextAlignLabel(ReaderTextAlign value)
{
    switch (value) {
    case ReaderTextAlign::defaults: return pairedText("默认", "Default");
    case ReaderTextAlign::left: return pairedText("左对齐", "Left");
    case ReaderTextAlign::center: return pairedText("居中", "Center");
    case ReaderTextAlign::right: return pairedText("右对齐", "Right");
    }
    return {};
}

QString doublePageTypeLabel(DoublePageType value)
{
    switch (value) {
    case DoublePageType::singlePage: return pairedText("单页", "Single Page");
    case DoublePageType::doublePage: return pairedText("双页", "Double Page");
    case DoublePageType::auto_: return pairedText("自动", "Auto");
    }
    return {};
}

QString paraIndentLabel(ReaderParaIntent value)
{
    switch (value) {
    case ReaderParaIntent::defaults: return pairedText("默认", "Default");
    case ReaderParaIntent::none: return pairedText("无", "None");
    case ReaderParaIntent::single: return pairedText("单字", "Single");
    case ReaderParaIntent::double_: return pairedText("两字", "Double");
    case ReaderParaIntent::three: return pairedText("三字", "Three");
    case ReaderParaIntent::four: return pairedText("四字", "Four");
    }
    return {};
}

QString statusItemTypeLabel(StatusItemType value)
{
    switch (value) {
    case StatusItemType::none: return pairedText("无", "None");
    case StatusItemType::pageInChapter: return pairedText("章节进度页码", "Page in Chapter");
    case StatusItemType::pageInChapterPercent: return pairedText("章节进度百分比", "Page in Chapter Percent");
    case StatusItemType::pageInBook: return pairedText("全文进度页码", "Page in Book");
    case StatusItemType::pageInBookPercent: return pairedText("全文进度百分比", "Page in Book Percent");
    case StatusItemType::time: return pairedText("时间", "Time");
    case StatusItemType::chapterName: return pairedText("当前章节名", "Chapter Name");
    case StatusItemType::bookName: return pairedText("当前书籍名", "Book Name");
    case StatusItemType::battery: return pairedText("电池电量", "Battery");
    }
    return {};
}

QString pageViewTypeLabel(PageViewType value)
{
    switch (value) {
    case PageViewType::cover: return pairedText("左右覆盖", "Cover");
    case PageViewType::slideHorizontal: return pairedText("左右平移", "Slide");
    case PageViewType::simulation: return pairedText("仿真翻页", "Simulation");
    case PageViewType::simulationBessel: return pairedText("经典仿真", "Classic Simulation");
    case PageViewType::scroll: return pairedText("上下滚动", "Scroll");
    case PageViewType::none: return pairedText("禁用动画", "No Animation");
    }
    return {};
}

QString openccTypeLabel(OpenccType value)
{
    switch (value) {
    case OpenccType::none: return pairedText("默认", "Default");
    case OpenccType::t2s: return pairedText("繁体转简体", "Traditional to Simplified");
    case OpenccType::s2t: return pairedText("简体转繁体", "Simplified to Traditional");
    }
    return {};
}

QString screenTimeoutTypeLabel(ScreenTimeoutType value)
{
    switch (value) {
    case ScreenTimeoutType::system: return pairedText("系统默认", "System Default");
    case ScreenTimeoutType::min10: return pairedText("10 分钟", "10 Minutes");
    case ScreenTimeoutType::min30: return pairedText("30 分钟", "30 Minutes");
    case ScreenTimeoutType::never: return pairedText("永不息屏", "Never Sleep");
    }
    return {};
}

QString processTypeLabel(ProcessType value)
{
    switch (value) {
    case ProcessType::fullPage: return pairedText("全文页码", "Full Page");
    case ProcessType::chapterPage: return pairedText("本章页码", "Chapter Page");
    case ProcessType::chapter: return pairedText("章节", "Chapter");
    }
    return {};
}

// Falls back to the default entry's name in two cases: no family is stored, or the stored id is
// not among the current choices, for instance after a font was removed.
QString fontFamilyLabel(const std::optional<QString> &fontFamily)
{
    if (fontFamily)
        for (const CustomFonts &f : FontManager::instance().fontChoices())
            if (f.id == *fontFamily)
                return f.name;
    return FontManager::instance().defaultEntry().name;
}

namespace {

// Pairs values with labels in the order given, which becomes the order of the options handed to
// the row.
template <typename E>
QList<std::pair<E, QString>> labelled(std::initializer_list<E> values, QString (*label)(E))
{
    QList<std::pair<E, QString>> out;
    for (E v : values)
        out.append({ v, label(v) });
    return out;
}

// The pointer to member names the field once for both reading and writing, so the row cannot show
// one field and change another. This form suits fields shown exactly as stored; rows that show an
// effective or shifted value call readerStepperRow themselves.
SettingStepperRow *stepper(const QString &label, double min, double max, double step, int decimals,
                           double ReaderConfig::*field)
{
    return readerStepperRow(
        label, min, max, step, decimals, [field](const ReaderConfig &c) { return c.*field; },
        [field](ReaderConfig &c, double v) { c.*field = v; });
}

// E is deduced or named by the caller and ties the values, the label function and the field
// together, so a field of another enum type does not compile.
template <typename E>
SettingSelectRow *select(const QString &title, const QString &description, std::initializer_list<E> values,
                         QString (*label)(E), E ReaderConfig::*field)
{
    return readerEnumRow<E>(
        title, description, labelled(values, label), [field](const ReaderConfig &c) { return c.*field; },
        [field](ReaderConfig &c, E v) { c.*field = v; });
}

SettingSwitchRow *toggle(const QString &title, const QString &description, bool ReaderConfig::*field)
{
    return readerSwitchRow(
        title, description, [field](const ReaderConfig &c) { return c.*field; },
        [field](ReaderConfig &c, bool v) { c.*field = v; });
}

// A side margin shows the stored margin plus the window's safe inset when that is in use, and
// stores what it receives less the inset, so each press moves the shown margin by one.
SettingStepperRow *sideMargin(const QString &label, double ReaderConfig::*field, bool ReaderConfig::*useInset,
                              double ScreenMetrics::*inset)
{
    // Worked out anew at each read and write, so a changed inset or a switched flag is taken into
    // account. With 16 stored and an inset of 30 in use, the row shows 46; stepping to 47 stores
    // 17. With the inset not in use the extra is 0 and the shown and stored values agree.
    auto extra = [useInset, inset](const ReaderConfig &c) { return c.*useInset ? ScreenMetrics::current().*inset : 0.0; };
    return readerStepperRow(
        label, 0, 99, 1, 0, [field, extra](const ReaderConfig &c) { return c.*field + extra(c); },
        [field, extra](ReaderConfig &c, double v) { c.*field = v - extra(c); });
}

// Shared by the four header and footer slots, and its order is the order of their options. The
// list must stay a named object at namespace scope: an initializer_list only points at its array,
// and this array lives as long as the list does.
const std::initializer_list<StatusItemType> kStatusItems = {
    StatusItemType::none,       StatusItemType::pageInChapter, StatusItemType::pageInChapterPercent,
    StatusItemType::pageInBook, StatusItemType::pageInBookPercent, StatusItemType::time,
    StatusItemType::chapterName, StatusItemType::bookName,     StatusItemType::battery,
};

const std::initializer_list<ReaderTextAlign> kAligns = { ReaderTextAlign::defaults, ReaderTextAlign::left,
                                                          ReaderTextAlign::center, ReaderTextAlign::right };

SettingSelectRow *pageTurnAnimationRow()
{
    return select<PageViewType>(pairedText("翻页动画", "Page Turn Animation"), {},
                                { PageViewType::cover, PageViewType::slideHorizontal, PageViewType::simulation,
                                  PageViewType::simulationBessel, PageViewType::scroll, PageViewType::none },
                                pageViewTypeLabel, &ReaderConfig::turnPageType);
}

SettingSelectRow *fontFamilyRow()
{
    // The option list is left empty because fonts are not picked from a dropdown here; the last
    // callback opens the font page as a sheet instead.
    auto *row = new SettingSelectRow(
        pairedText("字体", "Fonts"), {}, [] { return fontFamilyLabel(readReaderConfigState().fontFamily); }, {},
        [](QWidget *) { presentReaderSheet(new FontSettingsPage); });
    // The name shown is read through a callback, so a font chosen on the other page appears here
    // only after a refresh.
    watchReaderField(
        row,
        [](const ReaderConfig &a, const ReaderConfig &b) { return a.fontFamily != b.fontFamily || a.fontSize != b.fontSize; },
        [row] { row->refresh(); });
    return row;
}

// Writes the timeout only when it changes, and has the open book follow it at once.
SettingSelectRow *screenTimeoutRow()
{
    // The option callbacks need the row, but they are handed to its constructor before it exists.
    // They share this holder, which is filled by the assignment further down, and the QPointer
    // inside turns null when the row is destroyed.
    auto row = std::make_shared<QPointer<SettingSelectRow>>();
    auto options = [row] {
        QList<SettingOption> out;
        // Read each time the list is made, so the checked option is the value in force then and
        // not the one at construction.
        const ScreenTimeoutType now = screenTimeoutTypeSetting().state();
        for (ScreenTimeoutType v : { ScreenTimeoutType::system, ScreenTimeoutType::min10, ScreenTimeoutType::min30,
                                     ScreenTimeoutType::never })
            out.append({ screenTimeoutTypeLabel(v), v == now, [row, v] {
                            // Asks for the state again instead of using the one captured for the
                            // check mark, since it may have changed after the list was made.
                            // Choosing the current value then writes nothing.
                            if (screenTimeoutTypeSetting().state() == v)
                                return;
                            screenTimeoutTypeSetting().setPersistedSetting(v);
                            // updateScreenBehavior() takes no argument, so the new value has to be
                            // stored before this call. An inactive controller is left alone.
                            if (ScreenAwakeController::instance().isActive())
                                ScreenAwakeController::instance().updateScreenBehavior();
                            if (*row)
                                (*row)->refresh();
                        } });
        return out;
    };
    *row = new SettingSelectRow(
        pairedText("屏幕超时", "Screen Timeout"),
        pairedText("设置阅读时屏幕自动关闭的时间", "Set the time for screen to turn off automatically while reading"),
        [] { return screenTimeoutTypeLabel(screenTimeoutTypeSetting().state()); }, options);
    // Catches changes made somewhere other than this row's own options. The row is the
    // connection's context, so Qt drops the connection when the row is destroyed.
    QObject::connect(&screenTimeoutTypeSetting(), &SettingEntryBase::changed, *row, [row] {
        if (*row)
            (*row)->refresh();
    });
    return *row;
}

} // namespace

// The rows come back without a parent. The caller owns them until it adds them to a layout that is
// set on a widget.
QList<QWidget *> buildLayoutSettingRows()
{
    using C = ReaderConfig;
    QList<QWidget *> rows;
    rows << new SettingGroupHeader(pairedText("间距", "Spacing"));
    // Reads through the effective getter but writes the plain field, so the row shows the spacing
    // in use, and the first press starts from there and stores an explicit value. The line,
    // paragraph and font size rows do the same.
    rows << readerStepperRow(
        pairedText("字间距", "Letter Spacing"), 0, 2, 0.1, 1, [](const C &c) { return c.effectiveLetterSpacing(); },
        [](C &c, double v) { c.letterSpacing = v; });
    rows << readerStepperRow(
        pairedText("行间距", "Line Spacing"), 0, 100, 1, 0, [](const C &c) { return c.effectiveLineSpacing(); },
        [](C &c, double v) { c.lineSpacing = v; });
    rows << readerStepperRow(
        pairedText("段落间距", "Paragraph Spacing"), 0, 100, 1, 0,
        [](const C &c) { return c.effectiveParagraphSpacing(); }, [](C &c, double v) { c.paragraphSpacing = v; });

    rows << new SettingGroupHeader(pairedText("正文", "Content"));
    // From 10 up: every size below 10 reads as 22, so a lower minimum would make minus jump.
    rows << readerStepperRow(
        pairedText("字体大小", "Font Size"), 10, 60, 1, 0, [](const C &c) { return c.effectiveFontSize(); },
        [](C &c, double v) { c.fontSize = v; });
    rows << select<ReaderTextAlign>(pairedText("对齐", "Alignment"), {}, kAligns, readerTextAlignLabel, &C::contentAlign);
    rows << select<DoublePageType>(pairedText("双页", "Double Page"), {},
                                   { DoublePageType::singlePage, DoublePageType::doublePage, DoublePageType::auto_ },
                                   doublePageTypeLabel, &C::doublePageType);
    rows << stepper(pairedText("双页间距", "Double Page Gap"), 0, 300, 1, 0, &C::doublePageGap);
    rows << select<ReaderParaIntent>(pairedText("段落缩进", "Paragraph Indent"), {},
                                     { ReaderParaIntent::defaults, ReaderParaIntent::none, ReaderParaIntent::single,
                                       ReaderParaIntent::double_, ReaderParaIntent::three, ReaderParaIntent::four },
                                     paraIndentLabel, &C::paragraphIndent);
    // The body's top margin is the header's bottom padding, and its bottom margin is the footer's
    // top padding. The outer paddings of header and footer belong to the page margin group below,
    // where the same two labels appear again.
    rows << stepper(pairedText("上边距", "Top Margin"), 0, 99, 1, 0, &C::headerPaddingBottom);
    rows << stepper(pairedText("下边距", "Bottom Margin"), 0, 99, 1, 0, &C::footerPaddingTop);

    rows << new SettingGroupHeader(pairedText("标题", "Title"));
    rows << select<ReaderTextAlign>(pairedText("对齐", "Alignment"), {}, kAligns, readerTextAlignLabel, &C::titleAlign);
    // Edits a difference from 0 to 20 and not a size of its own, unlike the content's font size
    // row, which runs from 10 to 60.
    rows << stepper(pairedText("字体大小", "Font Size"), 0, 20, 1, 0, &C::titleFontSizeDiff);
    rows << stepper(pairedText("上边距", "Top Margin"), 0, 99, 1, 0, &C::titlePaddingTop);
    rows << stepper(pairedText("下边距", "Bottom Margin"), 0, 99, 1, 0, &C::titlePaddingBottom);

    rows << new SettingGroupHeader(pairedText("页面边距", "Page Margin"));
    rows << stepper(pairedText("上边距", "Top Margin"), 0, 99, 1, 0, &C::headerPaddingTop);
    rows << stepper(pairedText("下边距", "Bottom Margin"), 0, 99, 1, 0, &C::footerPaddingBottom);
    // Left and right differ only in the three members passed: the stored margin, the flag that
    // puts the inset in use, and the inset itself. The three must belong to the same side, and the
    // compiler cannot check that.
    rows << sideMargin(pairedText("左边距", "Left Margin"), &C::paddingLeft, &C::useLeftSafeArea, &ScreenMetrics::leftSafeWidth);
    rows << sideMargin(pairedText("右边距", "Right Margin"), &C::paddingRight, &C::useRightSafeArea,
                       &ScreenMetrics::rightSafeWidth);

    rows << new SettingGroupHeader(pairedText("状态信息", "Status Item"));
    // The four slots are independent fields offering the same nine items, so one item can be shown
    // in several places at once.
    rows << select<StatusItemType>(pairedText("页眉左侧", "Header Left"), {}, kStatusItems, statusItemTypeLabel,
                                   &C::statusItemTypeHeaderLeft);
    rows << select<StatusItemType>(pairedText("页眉右侧", "Header Right"), {}, kStatusItems, statusItemTypeLabel,
                                   &C::statusItemTypeHeaderRight);
    rows << select<StatusItemType>(pairedText("页脚左侧", "Footer Left"), {}, kStatusItems, statusItemTypeLabel,
                                   &C::statusItemTypeFooterLeft);
    rows << select<StatusItemType>(pairedText("页脚右侧", "Footer Right"), {}, kStatusItems, statusItemTypeLabel,
                                   &C::statusItemTypeFooterRight);
    return rows;
}

// Returns six widgets, or eight when debug is true, counting the group header. The two extra rows
// are the pull gestures, and leaving them out hides only the switches; the stored values are not
// touched.
QList<QWidget *> buildMoreSettingRows(bool debug)
{
    using C = ReaderConfig;
    QList<QWidget *> rows;
    rows << new SettingGroupHeader(pairedText("更多设置", "More Settings"));
    rows << select<OpenccType>(pairedText("繁简体互转", "T2S"),
                               pairedText("简体中文与繁体中文之间的转换", "Simplified Chinese and Traditional Chinese conversion"),
                               { OpenccType::none, OpenccType::t2s, OpenccType::s2t }, openccTypeLabel, &C::openccType);
    rows << toggle(pairedText("选中文本立即弹出菜单", "Show Menu Immediately on Text Selection"),
                   pairedText("选中文本后立即弹出菜单，否则需要右键才能弹出菜单",
                              "Show menu immediately after selecting text, otherwise requires right-click to show menu"),
                   &C::desktopSelectMenuImmediately);
    // Not built with select(), because this value is not a ReaderConfig field and a change also
    // has to reach the screen controller.
    rows << screenTimeoutRow();
    if (debug) {
        rows << toggle(pairedText("上拉退出阅读器", "Pull Up Exit"),
                       pairedText("开启后上拉屏幕退出阅读器", "Pull up screen to exit reader"), &C::pullUpExit);
        rows << toggle(pairedText("下拉创建书签", "Pull Down Bookmark"),
                       pairedText("开启后下拉屏幕创建书签", "Pull down screen to create bookmark"), &C::pullDownBookmark);
    }
    rows << toggle(pairedText("滚动模式点击翻页", "Scroll Mode Tap Turn Page"),
                   pairedText("上下滚动翻页时是否允许点击翻页", "Allow tap to turn page when in scroll mode"),
                   &C::scrollTapTurnPageEnabled);
    // The title reads like an on/off switch, but the field has three values: pages of the whole
    // book, pages of the chapter, or chapters.
    rows << select<ProcessType>(pairedText("进度条使用页码", "Progress Bar Use Page Number"),
                                pairedText("开启后进度条使用页码否则使用章节",
                                           "Use page number instead of chapter for progress bar"),
                                { ProcessType::fullPage, ProcessType::chapterPage, ProcessType::chapter },
                                processTypeLabel, &C::processType);
    return rows;
}

ReadingSettingsSheet::ReadingSettingsSheet(QWidget *parent) : ThemePanel(pairedText("设置 & 排版", "Settings & Layout"), parent)
{
    body()->addSpacing(16);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("ReadingSettingsScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Makes the column follow the viewport's width. The horizontal scroll bar is off, so a column
    // kept at its own size could be cut off with no way to reach the rest.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_column = new QWidget;
    m_column->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(m_column);
    column->setContentsMargins(16, 0, 16, 0);
    column->setSpacing(20);
    column->addWidget(new ColorSchemePicker);
    column->addWidget(pageTurnAnimationRow());
    column->addWidget(fontFamilyRow());
    // Adding a row here makes it a child of m_column, which settles its ownership and lets
    // entries() find it.
    for (QWidget *row : buildLayoutSettingRows())
        column->addWidget(row);
    for (QWidget *row : buildMoreSettingRows())
        column->addWidget(row);
    auto *spacer = new QWidget;
    // Ten pixels of room under the last row, on top of the layout's spacing of 20. The stretch
    // after it takes up spare height, so a short list stays packed at the top.
    spacer->setFixedHeight(10);
    column->addWidget(spacer);
    column->addStretch(1);
    scroll->setWidget(m_column);
    scroll->viewport()->setAutoFillBackground(false);
    body()->addWidget(scroll, 1);
    updateCloseIcon();
}

// Returns the direct children in the order they were added, without the labels and buttons inside
// the rows. That includes the group headers, the colour scheme picker at the front and the spacer
// at the end, so an index here is not an index into the setting rows.
QList<QWidget *> ReadingSettingsSheet::entries() const
{
    return m_column->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
}

void ReadingSettingsSheet::showEvent(QShowEvent *event)
{
    // After the panel's own choice, which knows only a cross for the side.
    ThemePanel::showEvent(event);
    updateCloseIcon();
}

// The direction depends on the window's width, so the icon is chosen again when a resize reaches
// the sheet, which covers a window crossing the limit while the sheet is open.
void ReadingSettingsSheet::resizeEvent(QResizeEvent *event)
{
    updateCloseIcon();
    ThemePanel::resizeEvent(event);
}

// Uses the width of the whole window, not the sheet's. Until the sheet is placed in a window,
// window() is the sheet itself, so the constructor's choice is provisional and showEvent() makes
// it again. The strings are glyph names, as on the top bar's buttons.
void ReadingSettingsSheet::updateCloseIcon()
{
    // Docked at the bottom the sheet leaves downwards, beside the page to the right.
    const bool bottom = menuLayoutDirectionForWidth(window()->width()) == MenuViewLayoutDirection::bottom;
    closeButton()->setText(bottom ? QStringLiteral("keyboard_arrow_down") : QStringLiteral("keyboard_arrow_right"));
}

// Makes a new sheet for each opening, so its rows start from the configuration as it is then, and
// hands it over to the reader's panel host.
void openReadingSettingsSheet() { presentReaderSheet(new ReadingSettingsSheet); }
