/*
 * Builds the bookshelf's popup contents: a group list for choosing a tag, format or author filter,
 * the tabs that host it, the layout chooser with its option panels, and the sort menu. The widgets
 * keep no copy of a choice that has to be saved; they write it straight to the persisted settings.
 * Controls that stay open listen to the settings' changed signal and redraw from the stored value,
 * with their own signals blocked so that the redraw isn't written back. The group list and the
 * sort menu instead take a snapshot when they are built, so they have to be rebuilt to show newer
 * values.
 */
#include "view/page/bookshelf/ui/shelf_popups.h"

#include "data/database/shelf/shelf_providers.h"
#include "i18n/locale_settings.h"
#include "view/page/bookshelf/book_tag_writes.h"
#include "view/page/bookshelf/bookshelf_settings.h"
#include "view/page/bookshelf/shelf_filters.h"
#include "view/page/bookshelf/ui/book_cover.h"
#include "view/widgets/app_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSlider>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

using shelftext::plainLabel;

namespace {

constexpr char32_t kTagGlyph = 0xE54E;    // local_offer
constexpr char32_t kPersonGlyph = 0xE7FD; // person
// Marks the current entry in both the group lists and the sort menu.
constexpr char32_t kCheckGlyph = 0xE5CA;

QLabel *mutedLabel(const QString &text, int pixelSize, QWidget *parent)
{
    // The colour is set as a palette role, not a fixed colour, so the label follows the palette
    // when it changes.
    QLabel *label = plainLabel(text, parent);
    label->setFont(shelftext::font(pixelSize));
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// A row with a title, a subtitle and a switch bound to a setting.
QWidget *switchRow(const QString &title, const QString &subtitle, SettingEntry<bool> &setting, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(plainLabel(title, row));
    texts->addWidget(mutedLabel(subtitle, shelftext::extraSmall, row));
    h->addLayout(texts, 1);
    auto *box = new QCheckBox(row);
    box->setChecked(setting.state());
    // The lambda keeps a reference to the setting, so the setting must outlive the row. The row is
    // the connection's context, which ends the connection when the row is destroyed.
    QObject::connect(box, &QCheckBox::toggled, row, [&setting](bool on) { setting.setPersistedSetting(on); });
    QObject::connect(&setting, &SettingEntryBase::changed, box, [box, &setting] {
        // Without the blocker, setChecked() would emit toggled and write the value that has just
        // been read back into the setting.
        const QSignalBlocker block(box);
        box->setChecked(setting.state());
    });
    h->addWidget(box);
    return row;
}

} // namespace

// Fills the list once from the data, which is read only during construction. The keys, the labels
// and the tree rows share one order: row i shows labels[i] and stands for m_keys[i], and choose()
// depends on that match.
ShelfGroupView::ShelfGroupView(Kind kind, const BookShelfData &data, QWidget *parent)
    : QWidget(parent), m_kind(kind), m_list(new QTreeWidget(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->addWidget(m_list);
    m_list->setColumnCount(3);
    m_list->setHeaderHidden(true);
    m_list->setRootIsDecorated(false);
    m_list->setIndentation(0);
    m_list->setFrameShape(QFrame::NoFrame);
    // By default the last section takes up the spare width. Turning that off lets the label column
    // stretch while the count column stays as wide as its text.
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(0, QHeaderView::Fixed);
    m_list->header()->resizeSection(0, 30);
    m_list->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_list->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);

    QStringList labels;
    QHash<QString, int> counts;
    std::optional<QString> current;
    // Tags and formats share this glyph; the author case replaces it.
    char32_t glyph = kTagGlyph;
    switch (kind) {
    case Kind::tag: {
        const QList<BookTag> rows = tagGroupRows(data);
        for (const BookTag &tag : rows) {
            m_keys << tag.id;
            labels << tagDisplayName(tag);
        }
        // Tag counts are worked out for the very rows listed above, and are looked up by tag id
        // like the keys.
        counts = tagGroupCounts(rows, data.books);
        current = bookshelfTagCodeSetting().state();
        break;
    }
    case Kind::format:
        m_keys = formatGroupKeys();
        for (const QString &key : m_keys)
            labels << formatGroupLabel(key);
        counts = formatGroupCounts(data.books);
        current = bookshelfFilterTypeSetting().state();
        break;
    case Kind::author:
        // The counts come first because the author keys are derived from them.
        counts = authorGroupCounts(data.books);
        m_keys = authorGroupKeys(data.books, counts);
        for (const QString &key : m_keys)
            labels << authorGroupLabel(key);
        current = bookshelfFilterAuthorSetting().state();
        glyph = kPersonGlyph;
        break;
    }
    const QColor muted = palette().color(QPalette::PlaceholderText);
    for (int i = 0; i < m_keys.size(); ++i) {
        auto *item = new QTreeWidgetItem(m_list);
        // A row is ticked only if its key equals the stored filter. If the stored key isn't among
        // the rows, no row is ticked.
        const bool isCurrent = current && *current == m_keys[i];
        item->setText(0, glyphText(glyph));
        item->setFont(0, shelftext::iconFont(18));
        item->setText(1, isCurrent ? labels[i] + QStringLiteral("  ") + glyphText(kCheckGlyph) : labels[i]);
        if (isCurrent) {
            QFont bold = item->font(1);
            bold.setBold(true);
            item->setFont(1, bold);
        }
        // A key without an entry in counts yields the hash's default value, so its row shows 0.
        item->setText(2, QString::number(counts.value(m_keys[i])));
        item->setForeground(2, muted);
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        // The visible text of the current row also carries the tick, so the bare label is kept
        // here for labelAt().
        item->setData(1, Qt::UserRole, labels[i]);
    }
    // The item's position in the tree serves as the index into m_keys, so sorting or moving items
    // would make a click choose the wrong key. A click in any column counts.
    connect(m_list, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) { choose(m_list->indexOfTopLevelItem(item)); });
}

// The row must be from 0 to rowCount() - 1, as topLevelItem() returns null for others. The same
// holds for countAt().
QString ShelfGroupView::labelAt(int row) const { return m_list->topLevelItem(row)->data(1, Qt::UserRole).toString(); }

QString ShelfGroupView::countAt(int row) const { return m_list->topLevelItem(row)->text(2); }

int ShelfGroupView::rowCount() const { return m_list->topLevelItemCount(); }

void ShelfGroupView::choose(int row)
{
    // This also covers the -1 that indexOfTopLevelItem() returns for an item it can't find.
    if (row < 0 || row >= m_keys.size())
        return;
    const QString key = m_keys[row];
    switch (m_kind) {
    case Kind::tag: bookshelfTagCodeSetting().setPersistedSetting(key); break;
    case Kind::format: bookshelfFilterTypeSetting().setPersistedSetting(key); break;
    case Kind::author: bookshelfFilterAuthorSetting().setPersistedSetting(key); break;
    }
    // Emitted after the write, so the new filter is already set when ShelfFilterTabs closes the
    // dialog in response. Choosing the row that is already ticked writes the same key again and
    // closes the dialog too.
    Q_EMIT chosen();
}

ShelfFilterTabs::ShelfFilterTabs(FilteredShelfNotifier &shelf, QWidget *parent)
    : QWidget(parent), m_shelf(shelf), m_tabs(new QTabBar(this)), m_body(new QWidget(this))
{
    setMinimumSize(360, 440);
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    const std::shared_ptr<const Translations> tr = currentTranslations();
    m_tabs->addTab(tr->keyText("bookshelf_filter_tag"));
    m_tabs->addTab(tr->keyText("bookshelf_filter_type"));
    m_tabs->addTab(tr->keyText("bookshelf_filter_author"));
    m_tabs->setExpanding(true);
    layout->addWidget(m_tabs);
    layout->addSpacing(10);
    auto *bodyLayout = new QVBoxLayout(m_body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_body, 1);
    const int stored = bookshelfFilterLastTabSetting().state();
    m_tabs->setCurrentIndex(std::clamp(stored, 0, 2));
    showTab(stored);
    // tabBarClicked reports clicks only, so the setCurrentIndex() above doesn't store anything.
    // Clicking the tab that is already open rebuilds its list with fresh counts.
    connect(m_tabs, &QTabBar::tabBarClicked, this, [this](int index) {
        bookshelfFilterLastTabSetting().setPersistedSetting(index);
        showTab(index);
    });
}

// Replaces the list in the body with a new one for the given tab: 0 is tags, 1 formats and 2
// authors. The shelf state is read anew on each call, so the counts are those of the moment the
// tab is shown.
void ShelfFilterTabs::showTab(int index)
{
    // Deleting the widget also takes it out of the body's layout. The pointer is cleared because
    // the return below can leave the body with no list.
    delete m_view;
    m_view = nullptr;
    if (index < 0 || index > 2)
        return;
    const auto kind = index == 0 ? ShelfGroupView::Kind::tag : (index == 1 ? ShelfGroupView::Kind::format : ShelfGroupView::Kind::author);
    m_view = new ShelfGroupView(kind, *m_shelf.state(), m_body);
    m_body->layout()->addWidget(m_view);
    connect(m_view, &ShelfGroupView::chosen, this, [this] { closeDialog(this, QVariant(true)); });
}

// The buttons and the slider only write the grid count. The number, the enabled states and the
// slider position then follow through refresh, which runs when the count or the automatic mode
// changes.
QWidget *createGridLayoutSettingsPanel(QWidget *parent)
{
    auto *panel = new QWidget(parent);
    auto *v = new QVBoxLayout(panel);
    v->setContentsMargins(0, 0, 0, 0);
    const std::shared_ptr<const Translations> tr = currentTranslations();
    auto *countRow = new QHBoxLayout;
    countRow->addWidget(plainLabel(tr->keyText("bookshelf_layout_grid_count"), panel), 1);
    auto *minus = new QToolButton(panel);
    minus->setObjectName(QStringLiteral("gridMinus"));
    minus->setFont(shelftext::iconFont(18));
    minus->setText(glyphText(0xE15B)); // remove
    auto *value = plainLabel(QString(), panel);
    value->setObjectName(QStringLiteral("gridCount"));
    auto *plus = new QToolButton(panel);
    plus->setObjectName(QStringLiteral("gridPlus"));
    plus->setFont(shelftext::iconFont(18));
    plus->setText(glyphText(0xE145)); // add
    countRow->addWidget(minus);
    countRow->addSpacing(10);
    countRow->addWidget(value);
    countRow->addSpacing(10);
    countRow->addWidget(plus);
    v->addLayout(countRow);
    v->addSpacing(4);
    auto *slider = new QSlider(Qt::Horizontal, panel);
    slider->setObjectName(QStringLiteral("gridSlider"));
    slider->setRange(2, 10);
    v->addWidget(slider);
    // Captures the widget pointers by value, since the lambda is copied into connections that live
    // on after this function returns.
    auto refresh = [minus, plus, value, slider] {
        const int count = gridCountSetting().state();
        const bool autoOn = gridAutoSetting().state();
        value->setText(QString::number(count));
        value->setForegroundRole(autoOn ? QPalette::PlaceholderText : QPalette::WindowText);
        // The two limits keep the buttons within 2 to 10: at 2 minus is disabled, at 10 plus is.
        // In automatic mode both are disabled and the count is greyed.
        minus->setEnabled(!autoOn && count >= 3);
        plus->setEnabled(!autoOn && count <= 9);
        // The slider shows the count clamped to its range. With a stored count of 12 the label
        // reads 12 and the slider stands at 10; unblocked, that move would overwrite the 12 with
        // 10.
        const QSignalBlocker block(slider);
        slider->setValue(std::clamp(count, 2, 10));
        slider->setEnabled(!autoOn);
    };
    QObject::connect(minus, &QToolButton::clicked, panel, [] { gridCountSetting().setPersistedSetting(gridCountSetting().state() - 1); });
    QObject::connect(plus, &QToolButton::clicked, panel, [] { gridCountSetting().setPersistedSetting(gridCountSetting().state() + 1); });
    // Connected after setRange(), which moves the slider from its initial 0 to 2; connected
    // earlier, that move would be stored as the grid count.
    QObject::connect(slider, &QSlider::valueChanged, panel, [](int v) { gridCountSetting().setPersistedSetting(v); });
    QObject::connect(&gridCountSetting(), &SettingEntryBase::changed, panel, refresh);
    QObject::connect(&gridAutoSetting(), &SettingEntryBase::changed, panel, refresh);
    // Fills in the controls for the first time, as the connections above run only on later
    // changes.
    refresh();
    // The array is gone once the function returns, but its setting members are references, so the
    // switches stay bound to the settings themselves.
    const struct {
        QString title, subtitle;
        SettingEntry<bool> &setting;
    } rows[] = {
        { tr->keyText("bookshelf_layout_auto_grid"), tr->keyText("bookshelf_layout_auto_grid_desc"), gridAutoSetting() },
        { tr->keyText("bookshelf_layout_grid_fixed_height"), tr->keyText("bookshelf_layout_grid_fixed_height_desc"),
          gridFixedHeightSetting() },
        { tr->keyText("bookshelf_layout_grid_hide_title"), tr->keyText("bookshelf_layout_grid_hide_title_desc"),
          gridHideTitleSetting() },
        { tr->keyText("bookshelf_layout_grid_hide_progress"), tr->keyText("bookshelf_layout_grid_hide_progress_desc"),
          gridHideProgressSetting() },
        { tr->keyText("bookshelf_layout_grid_hide_book_menu"), tr->keyText("bookshelf_layout_grid_hide_book_menu_desc"),
          gridHideBookMenuSetting() },
    };
    for (const auto &row : rows) {
        v->addSpacing(20);
        v->addWidget(switchRow(row.title, row.subtitle, row.setting, panel));
    }
    v->addStretch(1);
    return panel;
}

QWidget *createListLayoutSettingsPanel(QWidget *parent)
{
    auto *panel = new QWidget(parent);
    auto *v = new QVBoxLayout(panel);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(20);
    const std::shared_ptr<const Translations> tr = currentTranslations();
    v->addWidget(switchRow(tr->keyText("bookshelf_layout_card_mode"), tr->keyText("bookshelf_layout_list_mode_desc"),
                           listUseCardSetting(), panel));
    v->addWidget(switchRow(tr->keyText("book_rating_switch_title"), tr->keyText("book_rating_switch_desc"),
                           listShowRatingSetting(), panel));
    v->addWidget(switchRow(tr->keyText("bookshelf_layout_list_show_tags"), tr->keyText("bookshelf_layout_list_show_tags_desc"),
                           listShowTagsSetting(), panel));
    v->addStretch(1);
    return panel;
}

// This layout has no options, so its page holds just a description. The page is still needed to
// keep the chooser's pages in step with its tabs.
QWidget *createSimpleLayoutSettingsPanel(QWidget *parent)
{
    auto *panel = new QWidget(parent);
    auto *v = new QVBoxLayout(panel);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(mutedLabel(currentTranslations()->keyText("bookshelf_layout_simple_desc"), shelftext::extraSmall, panel));
    v->addStretch(1);
    return panel;
}

// The tabs, the stacked panels and BookshelfLayoutType must share one order, grid, list, simple,
// because the same integer is used as the index of the first two and cast to and from the third.
ShelfLayoutChooser::ShelfLayoutChooser(QWidget *parent)
    : QWidget(parent), m_tabs(new QTabBar(this)), m_panels(new QStackedWidget(this))
{
    setMinimumSize(400, 540);
    setAutoFillBackground(true);
    auto *v = new QVBoxLayout(this);
    const std::shared_ptr<const Translations> tr = currentTranslations();
    auto *title = plainLabel(tr->keyText("bookshelf_menu_layout"), this);
    title->setFont(shelftext::font(18, true));
    v->addWidget(title);
    v->addWidget(mutedLabel(tr->keyText("bookshelf_layout_subtitle"), shelftext::small, this));
    m_tabs->addTab(tr->keyText("bookshelf_layout_grid"));
    m_tabs->addTab(tr->keyText("bookshelf_layout_list"));
    m_tabs->addTab(tr->keyText("bookshelf_layout_simple"));
    m_tabs->setExpanding(true);
    v->addWidget(m_tabs);
    v->addSpacing(20);
    m_panels->addWidget(createGridLayoutSettingsPanel(m_panels));
    m_panels->addWidget(createListLayoutSettingsPanel(m_panels));
    m_panels->addWidget(createSimpleLayoutSettingsPanel(m_panels));
    v->addWidget(m_panels, 1);
    showPanel();
    // A tab change only stores the layout; the panel is switched by showPanel() when the setting
    // reports its change. The clamp keeps the cast within the three layouts, turning the -1 of an
    // empty tab bar into 0.
    connect(m_tabs, &QTabBar::currentChanged, this, [](int index) {
        bookshelfLayoutTypeSetting().setPersistedSetting(BookshelfLayoutType(std::clamp(index, 0, 2)));
    });
    connect(&bookshelfLayoutTypeSetting(), &SettingEntryBase::changed, this, &ShelfLayoutChooser::showPanel);
}

void ShelfLayoutChooser::showPanel()
{
    const int index = int(bookshelfLayoutTypeSetting().state());
    // Keeps currentChanged from storing the layout again while the tab is being moved to match it.
    const QSignalBlocker block(m_tabs);
    m_tabs->setCurrentIndex(index);
    m_panels->setCurrentIndex(index);
}

// Adds one entry per sort type, then the two directions. The ticks are set from the settings at
// the time of the call and aren't updated later, so the menu has to be filled anew for each
// opening.
void fillShelfSortMenu(QMenu &menu)
{
    const std::shared_ptr<const Translations> tr = currentTranslations();
    // In the order of BookSortType.
    const QString names[] = { tr->keyText("bookshelf_sort_recent"), tr->keyText("bookshelf_sort_author"),
                              tr->keyText("bookshelf_sort_title"), tr->keyText("bookshelf_sort_created"),
                              tr->keyText("book_rating_title") };
    const BookSortType current = bookshelfSortTypeSetting().state();
    const QColor color = menu.palette().color(QPalette::WindowText);
    const QIcon check = shelftext::glyphIcon(kCheckGlyph, color, 16);
    // Unticked entries get a transparent icon of the tick's size, 16 by 16, instead of no icon.
    QPixmap blank(16, 16);
    blank.fill(Qt::transparent);
    const QIcon none(blank);
    for (BookSortType type : enumValues<BookSortType>()) {
        // The enum value is the index into names, so a new sort type needs its text at the
        // matching position, or this reads the wrong text or runs past the array.
        QAction *action = menu.addAction(type == current ? check : none, names[int(type)]);
        QObject::connect(action, &QAction::triggered, &menu, [type] { bookshelfSortTypeSetting().setPersistedSetting(type); });
    }
    menu.addSeparator();
    // Exactly one of the two directions below is ticked, and each writes a fixed value, so
    // choosing the ticked one leaves the order as it is.
    const bool desc = bookshelfSortDescSetting().state();
    QAction *asc = menu.addAction(desc ? none : check, tr->keyText("sort_asc"));
    QObject::connect(asc, &QAction::triggered, &menu, [] { bookshelfSortDescSetting().setPersistedSetting(false); });
    QAction *dsc = menu.addAction(desc ? check : none, tr->keyText("sort_desc"));
    QObject::connect(dsc, &QAction::triggered, &menu, [] { bookshelfSortDescSetting().setPersistedSetting(true); });
}
