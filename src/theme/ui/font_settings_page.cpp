/*
 * Shows the system and imported fonts as a list in which a tap picks the reading font, and lets
 * imported fonts be selected, imported and deleted. The page state is the chosen tab, the
 * selecting flag and the set of selected ids; handlers change these and then call rebuild, which
 * makes all rows anew. The current font is not kept here but read from the reader config, and
 * changes to that config or to the imported fonts also lead to rebuild. Deletion goes through one
 * dialog, whose buttons end the selection only when their work succeeded.
 */
#include "theme/ui/font_settings_page.h"

#include "app/core/logger.h"
#include "i18n/paired_text.h"
#include "layout/source/stored_files.h"
#include "sync/sync_controller.h"
#include "sync/ui/sync_state_icon.h"
#include "theme/font/font_manager.h"
#include "theme/kit_theme.h"
#include "view/page/reader/reader_config_store.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/icons.h"
#include "view/widgets/toast.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const Logger &log() { return Logger::get(QStringLiteral("FontSettingsPage")); }

// An unset family counts as the default font id, so the default font's row gets the check mark
// before the reader has chosen anything.
QString readerFont()
{
    const std::optional<QString> &font = readReaderConfigState().fontFamily;
    return font ? *font : FontManager::kDefaultFontId;
}

// Copies the config and replaces the family alone, leaving other settings as they are. Passing
// nullopt clears the choice, after which readerFont gives the default id again.
void setReaderFont(const std::optional<QString> &id)
{
    updateReaderConfig([&](const ReaderConfig &c) {
        ReaderConfig next = c;
        next.fontFamily = id;
        return next;
    });
}

} // namespace

// Returns a reference to a function-local static, so assigning through it replaces the file dialog
// for all later imports. An empty function is allowed: importFonts then treats the pick as
// cancelled.
std::function<QStringList()> &fontFilePicker()
{
    static std::function<QStringList()> picker = [] {
        return QFileDialog::getOpenFileNames(nullptr, pairedText("导入字体", "Import Fonts"));
    };
    return picker;
}

FontSettingsPage::FontSettingsPage(QWidget *parent) : ThemePanel(QString(), parent)
{
    setObjectName(QStringLiteral("FontSettingsPage"));
    m_menuButton = new QToolButton;
    m_menuButton->setObjectName(QStringLiteral("FontMenuButton"));
    m_menuButton->setText(QStringLiteral("more_vert"));
    m_menuButton->setFont(materialIconFont(20));
    m_menuButton->setAutoRaise(true);
    m_menuButton->setFixedSize(32, 32);
    // A new menu is built for each click because its entries and their enabled state depend on the
    // selection at that moment; it deletes itself on close so they don't pile up on the page.
    connect(m_menuButton, &QToolButton::clicked, this, [this] {
        QMenu *menu = buildMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height())));
    });
    addHeaderAction(m_menuButton);

    m_tabs = new QWidget;
    auto *tabRow = new QHBoxLayout(m_tabs);
    tabRow->setContentsMargins(16, 8, 16, 8);
    tabRow->setSpacing(8);
    m_systemButton = new QPushButton(pairedText("系统字体", "System Font"));
    m_customButton = new QPushButton(pairedText("我的字体", "Custom"));
    for (QPushButton *b : { m_systemButton, m_customButton }) {
        b->setCheckable(true);
        tabRow->addWidget(b, 1);
    }
    connect(m_systemButton, &QPushButton::clicked, this, [this] { showSystemTab(true); });
    connect(m_customButton, &QPushButton::clicked, this, [this] { showSystemTab(false); });
    body()->addWidget(m_tabs);

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_list = new QWidget;
    auto *column = new QVBoxLayout(m_list);
    column->setContentsMargins(16, 0, 16, 16);
    column->setSpacing(0);
    scroll->setWidget(m_list);
    body()->addWidget(scroll, 1);

    connect(&FontManager::instance(), &FontManager::importedFontsChanged, this, &FontSettingsPage::rebuild);
    connect(&ReaderConfigStore::instance(), &ReaderConfigStore::configChanged, this, &FontSettingsPage::rebuild);
    // The first fill has to come last: rebuild uses the tab buttons, the tab row and the list's
    // layout without checking that they exist.
    rebuild();
}

// Selecting shows the imported fonts whichever tab is set, since system fonts can't be deleted.
// The tab itself is left alone, so ending a selection started on the system tab returns there.
QList<CustomFonts> FontSettingsPage::shownFonts() const
{
    const FontManager &fonts = FontManager::instance();
    return m_systemTab && !m_selecting ? fonts.systemFontChoices() : fonts.importedFonts();
}

// Brings the title, tabs and rows in line with the page state. It changes none of that state, so
// it can be called at any time and repeatedly.
void FontSettingsPage::rebuild()
{
    if (m_selecting) {
        setTitle(isChineseInterface() ? QStringLiteral("%1个选中").arg(m_selected.size())
                                      : QStringLiteral("%1 selected").arg(m_selected.size()));
        setLeadingAction(QStringLiteral("close"), [this] { stopSelecting(); });
    } else {
        setTitle(pairedText("字体设置", "Font Settings"));
        setLeadingAction(QStringLiteral("close"), {});
    }
    m_tabs->setVisible(!m_selecting);
    // A checkable button flips itself when clicked, so clicking the active tab would uncheck it.
    // Setting both from m_systemTab keeps exactly one checked.
    m_systemButton->setChecked(m_systemTab);
    m_customButton->setChecked(!m_systemTab);
    m_systemButton->setProperty("variant", m_systemTab ? QStringLiteral("primary") : QStringLiteral("secondary"));
    m_customButton->setProperty("variant", m_systemTab ? QStringLiteral("secondary") : QStringLiteral("primary"));
    // Qt does not re-evaluate style sheet rules when a dynamic property changes, so each button is
    // unpolished and polished to pick up its new variant.
    for (QPushButton *b : { m_systemButton, m_customButton }) {
        b->style()->unpolish(b);
        b->style()->polish(b);
    }
    auto *column = static_cast<QVBoxLayout *>(m_list->layout());
    // Rows go through discardLater because this can run inside a click handler of one of those
    // very rows. The layout items are not owned by anyone after takeAt and are deleted here.
    while (QLayoutItem *item = column->takeAt(0)) {
        discardLater(item->widget());
        delete item;
    }
    m_rows.clear();
    const QList<CustomFonts> fonts = shownFonts();
    for (int i = 0; i < fonts.size(); ++i) {
        // Dividers stand between rows only, so three fonts give two dividers. They stay out of
        // m_rows, whose indexes therefore match those of the shown fonts.
        if (i > 0) {
            auto *divider = new QFrame;
            divider->setObjectName(QStringLiteral("Divider"));
            divider->setFixedHeight(1);
            column->addWidget(divider);
        }
        QWidget *row = rowFor(fonts.at(i));
        column->addWidget(row);
        m_rows << row;
    }
    column->addStretch(1);
}

QWidget *FontSettingsPage::rowFor(const CustomFonts &font)
{
    const FontManager &fonts = FontManager::instance();
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("FontRow"));
    row->setProperty("fontId", font.id);
    row->setFixedHeight(48);
    row->setCursor(Qt::PointingHandCursor);
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(4, 0, 4, 0);
    h->setSpacing(8);
    // The handlers below run long after the caller's font list is gone, so they capture this copy
    // of the id and not the reference.
    const QString id = font.id;
    if (m_selecting) {
        auto *check = new QCheckBox;
        check->setObjectName(QStringLiteral("FontRowCheck"));
        check->setChecked(m_selected.contains(id));
        // The box's own flip is not what counts: tapRow updates m_selected and the rebuilt row
        // takes its check from there. Listening to clicked means setChecked can't trigger it.
        connect(check, &QCheckBox::clicked, this, [this, id] { tapRow(id); });
        h->addWidget(check);
    }
    auto *name = new QLabel(font.name);
    name->setObjectName(QStringLiteral("FontRowName"));
    name->setTextFormat(Qt::PlainText);
    QFont f = themeOf(this).type.p;
    // The font's own families go in front of the theme's, so the name is drawn in its own typeface
    // and missing glyphs fall back to the theme font. Without families the theme font stays.
    if (const QStringList families = fontFamiliesFor(id); !families.isEmpty())
        f.setFamilies(families + f.families());
    name->setFont(f);
    h->addWidget(name);
    if (!fonts.isFontAvailable(id)) {
        // Cloud, error or the pull's progress ring, as sync moves the file.
        auto *cloud = new SyncStateIcon(QStringLiteral("font"), id);
        cloud->setObjectName(QStringLiteral("FontRowCloud"));
        h->addWidget(cloud);
    }
    h->addStretch(1);
    if (id == readerFont()) {
        auto *mark = new IconLabel(QStringLiteral("check"), 20);
        mark->setObjectName(QStringLiteral("FontRowCurrent"));
        mark->setColor(themeOf(this).colors.primary);
        h->addWidget(mark);
    }
    new PressGestures(
        row, [this, id] { tapRow(id); }, [this, id] { longPressRow(id); },
        [this, id](QPoint at) {
            // The page is the parent, not the row, so a rebuild that discards the row while the
            // menu is open leaves the menu alive.
            auto *menu = new QMenu(this);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            QAction *remove = menu->addAction(pairedText("删除", "Delete"));
            remove->setEnabled(!FontManager::instance().isSystemFont(id));
            connect(remove, &QAction::triggered, this, [this, id] { openDeleteDialog({ id }); });
            menu->popup(at);
        });
    return row;
}

QMenu *FontSettingsPage::buildMenu()
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("FontMenu"));
    if (!m_selecting) {
        connect(menu->addAction(pairedText("选择", "Select")), &QAction::triggered, this, [this] { startSelecting(); });
        connect(menu->addAction(pairedText("导入", "Import")), &QAction::triggered, this, [this] { importFonts(); });
        return menu;
    }
    QAction *deleteSelected = menu->addAction(pairedText("删除选中", "Delete Selected"));
    deleteSelected->setEnabled(!m_selected.isEmpty());
    // The ids are read when the entry is triggered, not when the menu is built.
    connect(deleteSelected, &QAction::triggered, this, [this] { openDeleteDialog(m_selected.values()); });
    menu->addSeparator();
    // With fonts a and b imported and only a selected this becomes true; with both selected, or
    // nothing imported, it stays false and Select All is disabled.
    bool someUnselected = false;
    for (const CustomFonts &f : FontManager::instance().importedFonts())
        someUnselected = someUnselected || !m_selected.contains(f.id);
    QAction *all = menu->addAction(pairedText("全选", "Select All"));
    all->setEnabled(someUnselected);
    connect(all, &QAction::triggered, this, [this] { selectAll(); });
    QAction *none = menu->addAction(pairedText("全不选", "Deselect All"));
    none->setEnabled(!m_selected.isEmpty());
    connect(none, &QAction::triggered, this, [this] {
        m_selected = {};
        rebuild();
    });
    return menu;
}

void FontSettingsPage::showSystemTab(bool system)
{
    m_systemTab = system;
    rebuild();
}

// While selecting, a tap toggles the row. Otherwise it chooses the font, or asks sync for its file
// when that is not on this device.
void FontSettingsPage::tapRow(const QString &id)
{
    FontManager &fonts = FontManager::instance();
    if (m_selecting) {
        QSet<QString> next = m_selected;
        // remove returns false when the id was not in the set, and only then is it inserted. With
        // {a} selected, tapping a gives {} and tapping b gives {a, b}. An emptied set does not end
        // selecting.
        if (!next.remove(id) && !fonts.isSystemFont(id))
            next.insert(id);
        m_selected = next;
        rebuild();
        return;
    }
    if (id == readerFont())
        return;
    if (fonts.isFontAvailable(id)) {
        // Loading is requested before the config changes, so that listeners to the change don't
        // come to the font first. There is no rebuild here; the check mark follows through
        // configChanged.
        fonts.loadFont(id);
        setReaderFont(id);
        return;
    }
    // The file is on another device: sync fetches it, and the next tap chooses it.
    const auto row = std::find_if(fonts.importedFonts().begin(), fonts.importedFonts().end(),
                                  [&](const CustomFonts &f) { return f.id == id; });
    // The pull needs a name and a size even when the font's record lacks them: the id stands in
    // for the name and 0 for an unknown size.
    const QString name = row != fonts.importedFonts().end() ? row->name : id;
    const qint64 size = row != fonts.importedFonts().end() ? row->size.value_or(0) : 0;
    SyncController::instance().enqueueSyncResources({ SyncResource { SyncResource::Pull, QStringLiteral("font"), id, name, size } });
}

// Starts selecting with this row alone. During a selection it replaces the set, so {a, b} followed
// by a long press on c gives {c}. System fonts are ignored.
void FontSettingsPage::longPressRow(const QString &id)
{
    if (FontManager::instance().isSystemFont(id))
        return;
    m_selecting = true;
    m_selected = QSet<QString> { id };
    rebuild();
}

void FontSettingsPage::startSelecting()
{
    m_selecting = true;
    m_selected = {};
    rebuild();
}

void FontSettingsPage::stopSelecting()
{
    m_selecting = false;
    m_selected = {};
    rebuild();
}

void FontSettingsPage::selectAll()
{
    // Starts from an empty set rather than adding to the old one, so ids that are no longer
    // offered drop out.
    QSet<QString> next;
    for (const CustomFonts &f : FontManager::instance().fontChoices()) {
        if (!FontManager::instance().isSystemFont(f.id))
            next.insert(f.id);
    }
    m_selected = next;
    rebuild();
}

void FontSettingsPage::importFonts()
{
    const QStringList picked = fontFilePicker() ? fontFilePicker()() : QStringList();
    if (picked.isEmpty())
        return;
    QStringList kept;
    for (const QString &path : picked) {
        if (!path.isEmpty() && FontManager::isSupportedFontFile(path))
            kept << path;
    }
    // The toast appears only when nothing usable is left. Of three picked files with one
    // unsupported, two are imported and the third is skipped silently.
    if (kept.isEmpty()) {
        showToast(pairedText("不支持的字体格式", "Unsupported Font Format"));
        return;
    }
    for (const QString &path : kept)
        FontManager::instance().importFont(path);
}

// Serves both a row's own menu, with one id, and the selection menu, with many. An empty list
// opens nothing.
void FontSettingsPage::openDeleteDialog(const QStringList &ids)
{
    if (ids.isEmpty())
        return;
    const FontManager &fonts = FontManager::instance();
    QList<QWidget *> actions;
    // Keeping the cloud copy only means something with a sync back-end.
    const bool anyLocal = std::any_of(ids.begin(), ids.end(), [&](const QString &id) { return fonts.isFontAvailable(id); });
    // The handlers are tied to their buttons, not to the page, so they can run after the page is
    // gone. The guarded pointer turns null then, and Cancel still closes the dialog.
    QPointer<FontSettingsPage> self(this);
    // One local file among the ids is enough: with a only in the cloud and b on the device, the
    // button is offered and receives both ids.
    if (anyLocal && SyncController::instance().isStorageConfigured()) {
        QPushButton *remove = secondaryButton(pairedText("移除下载项", "Remove Download"));
        remove->setObjectName(QStringLiteral("FontRemoveDownload"));
        connect(remove, &QPushButton::clicked, remove, [self, ids, remove] {
            // A failed removal keeps the dialog with the selection.
            if (self && self->removeDownloads(ids))
                closeDialog(remove);
        });
        actions << remove;
    }
    QPushButton *all = destructiveButton(pairedText("全部删除", "Delete All"));
    all->setObjectName(QStringLiteral("FontDeleteAll"));
    connect(all, &QPushButton::clicked, all, [self, ids, all] {
        if (self && self->deleteAll(ids))
            closeDialog(all);
    });
    actions << all;
    QPushButton *cancel = secondaryButton(pairedText("取消", "Cancel"));
    cancel->setObjectName(QStringLiteral("FontDeleteCancel"));
    connect(cancel, &QPushButton::clicked, cancel, [self, cancel] {
        if (self)
            self->stopSelecting();
        closeDialog(cancel);
    });
    actions << cancel;
    auto *dialog = new MessageDialog(pairedText("确定", "OK"),
                                     pairedText("删除：删除云端数据以及本地下载\n移除下载项: 保留云端数据，删除本地下载",
                                                "Delete: Delete cloud data and local download\nRemove Download: Keep cloud data, delete local download"),
                                     actions);
    dialog->setObjectName(QStringLiteral("FontDeleteDialog"));
    showAppDialog(this, dialog);
}

// Returns whether the dialog may close. The reader font is reset only after the deletion went
// through, so a failure leaves both the chosen font and the selection as they were.
bool FontSettingsPage::deleteAll(const QStringList &ids)
{
    try {
        FontManager::instance().deleteFonts(ids);
    } catch (const std::exception &e) {
        log().error(QStringLiteral("delete fonts failed"), e);
        showToast(pairedText("删除字体失败", "Deleting the fonts failed"));
        return false;
    }
    if (ids.contains(readerFont()))
        setReaderFont(std::nullopt);
    stopSelecting();
    return true;
}

// Deletes the local files but leaves the font records, so the rows remain and show the sync icon
// after the rebuild. Ids that are not imported fonts are skipped. An exception stops the loop, and
// files removed before it stay removed.
bool FontSettingsPage::removeDownloads(const QStringList &ids)
{
    try {
        for (const QString &id : ids) {
            if (FontManager::isImportedFontId(id))
                deleteStoredFile(FontsFolder(), id);
        }
    } catch (const std::exception &e) {
        log().error(QStringLiteral("remove font downloads failed"), e);
        showToast(pairedText("删除字体失败", "Deleting the fonts failed"));
        return false;
    }
    // The reader can't go on using a font whose file has just left the device, so the choice falls
    // back to the default.
    if (ids.contains(readerFont()))
        setReaderFont(std::nullopt);
    stopSelecting();
    return true;
}
