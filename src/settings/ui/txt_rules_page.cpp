/*
 * Lists the chapter rules and lets the user edit, select, copy, delete, import and export them,
 * with the hard split limit on top. The database is the source: a watch delivers the rules, which
 * rebuildList turns into rows, while imports and deletions write to the database and leave the new
 * rows to the watch. The selection is a list of rule ids plus a mode flag; methods change these
 * and then call refreshBars, which brings bars, count and row checks in line. After a new list
 * rebuildList must run before refreshBars, since rows and rules are matched by index.
 */
#include "settings/ui/txt_rules_page.h"

#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "book/txt/txt_rule_seeding.h"
#include "book/txt/txt_rules_json.h"
#include "book/txt/txt_settings.h"
#include "book/txt/ui/txt_rule_dialogs.h"
#include "data/database/app_database.h"
#include "data/database/dao/other_daos.h"
#include "i18n/locale_settings.h"
#include "i18n/paired_text.h"
#include "theme/kit_theme.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/breakpoints.h"
#include "view/widgets/confirm_dialog.h"
#include "view/widgets/icons.h"
#include "view/widgets/page_header.h"
#include "view/widgets/platform_links.h"
#include "view/widgets/selectable_row.h"
#include "view/widgets/settings_tiles.h"
#include "view/widgets/toast.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStringDecoder>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QString key(const char *name) { return currentTranslations()->keyText(name); }

Logger &log() { return classLogger<TxtRulesPage>(); }

// Null when no DAO is registered; the callers test for that.
TxtChapterRuleDao *ruleDao() { return ServiceLocator::instance().tryGet<TxtChapterRuleDao>(); }

QToolButton *iconButton(const QString &icon)
{
    auto *button = new QToolButton;
    button->setIcon(materialIcon(icon, 20, currentAppTheme().colors.foreground));
    button->setAutoRaise(true);
    return button;
}

// The menu is shown without blocking and deletes itself on closing, so a caller must not keep it.
// (0, height) is the anchor's lower left corner.
void popupBelow(QMenu *menu, QWidget *anchor)
{
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
}

} // namespace

// Returned by reference so that both dialogs can be replaced. Either one answers a cancel with an
// empty path.
TxtRuleFileDialogs &txtRuleFileDialogs()
{
    static TxtRuleFileDialogs dialogs{
        [](QWidget *parent, const QString &title, const QString &suggestedName) {
            return QFileDialog::getSaveFileName(parent, title, suggestedName, QStringLiteral("JSON (*.json)"));
        },
        [](QWidget *parent) { return QFileDialog::getOpenFileName(parent, QString(), QString(), QStringLiteral("JSON (*.json)")); },
    };
    return dialogs;
}

TxtRulesPage::TxtRulesPage(QWidget *parent)
    : QWidget(parent), m_limitRow(new QPushButton), m_limitValue(new QLabel), m_listHeader(new QWidget),
      m_selectionBar(new QWidget), m_count(new QLabel), m_close(iconButton(QStringLiteral("close"))),
      m_delete(iconButton(QStringLiteral("delete"))), m_headerMenu(iconButton(QStringLiteral("more_vert"))),
      m_selectionMenu(iconButton(QStringLiteral("more_vert"))), m_listColumn(new QVBoxLayout)
{
    setObjectName(QStringLiteral("TxtRulesPage"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    PageHeader::Options header;
    header.title = key("txt_rule_title");
    column->addWidget(new PageHeader(header));

    // The limit row.
    m_limitRow->setObjectName(QStringLiteral("limitRow"));
    // The whole row is one button, so a click anywhere on it opens the editor. QPushButton takes
    // its size from its own text, which is empty here, not from the layout inside; the minimum
    // height keeps the labels visible.
    m_limitRow->setFlat(true);
    m_limitRow->setMinimumHeight(56);
    auto *limit = new QHBoxLayout(m_limitRow);
    limit->setContentsMargins(16, 6, 16, 6);
    auto *texts = new QVBoxLayout;
    texts->addWidget(new QLabel(key("txt_rule_max_chars")));
    auto *desc = new QLabel(key("txt_rule_max_chars_desc"));
    desc->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;").arg(currentAppTheme().colors.mutedForeground.name()));
    texts->addWidget(desc);
    limit->addLayout(texts, 1);
    limit->addWidget(m_limitValue);
    auto *edit = new QLabel;
    edit->setPixmap(materialIcon(QStringLiteral("edit"), 16, currentAppTheme().colors.mutedForeground).pixmap(16, 16));
    limit->addWidget(edit);
    column->addWidget(m_limitRow);
    connect(m_limitRow, &QPushButton::clicked, this, [this] { editHardSplitLimit(this); });
    auto showLimit = [this] { m_limitValue->setText(QString::number(hardSplitChapterCharCountSetting().read())); };
    showLimit();
    m_limitWatch = connect(&hardSplitChapterCharCountSetting(), &SettingEntryBase::changed, this, showLimit);

    // List header and selection bar.
    auto *headerRow = new QHBoxLayout(m_listHeader);
    headerRow->setContentsMargins(16, 4, 8, 4);
    headerRow->addWidget(new QLabel(key("txt_rule_list")), 1);
    headerRow->addWidget(m_headerMenu);
    column->addWidget(m_listHeader);
    auto *bar = new QHBoxLayout(m_selectionBar);
    bar->setContentsMargins(8, 4, 8, 4);
    bar->addWidget(m_close);
    bar->addWidget(m_count, 1);
    bar->addWidget(m_delete);
    bar->addWidget(m_selectionMenu);
    column->addWidget(m_selectionBar);
    connect(m_close, &QToolButton::clicked, this, [this] { setSelectionMode(false); });
    connect(m_delete, &QToolButton::clicked, this, &TxtRulesPage::confirmDeleteSelected);
    // Built at the click, so the enabled states fit the selection of that moment.
    connect(m_headerMenu, &QToolButton::clicked, this, [this] { popupBelow(buildMenu(), m_headerMenu); });
    connect(m_selectionMenu, &QToolButton::clicked, this, [this] { popupBelow(buildMenu(), m_selectionMenu); });

    auto *listHost = new QWidget;
    listHost->setLayout(m_listColumn);
    m_listColumn->setContentsMargins(0, 0, 0, 0);
    m_listColumn->setSpacing(0);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(listHost);
    column->addWidget(scroll, 1);

    // Without a DAO nothing is subscribed, and the page stays on the empty message.
    if (TxtChapterRuleDao *dao = ruleDao()) {
        QPointer<TxtRulesPage> self(this);
        m_subscription = dao->watchTxtRules().listen(
            [self](const QList<TxtChapterRule> &rules) {
                if (!self)
                    return;
                // The rules come first, then the rows made from them, then the checks: new rows
                // know nothing of the selection until refreshBars tells them.
                self->m_rules = rules;
                self->rebuildList();
                self->refreshBars();
            },
            [](std::exception_ptr error) { log().warning(QStringLiteral("rule watch failed"), error); });
    }
    rebuildList();
    refreshBars();
}

TxtRulesPage::~TxtRulesPage()
{
    // Stops the watch and the setting's signal before the widgets they write to are destroyed.
    m_subscription.cancel();
    disconnect(m_limitWatch);
}

void TxtRulesPage::refreshBars()
{
    m_listHeader->setVisible(!m_selectionMode);
    m_selectionBar->setVisible(m_selectionMode);
    m_count->setText(QString::number(m_selected.size()) + QLatin1Char(' ') + key("txt_rule_selected"));
    m_delete->setEnabled(!m_selected.isEmpty());
    // Row i belongs to rule i. The double bound keeps the loop inside both lists if their lengths
    // differ.
    for (int i = 0; i < m_rows.size() && i < m_rules.size(); ++i)
        m_rows[i]->setSelectionMode(m_selectionMode, m_selected.contains(m_rules[i].id));
}

void TxtRulesPage::rebuildList()
{
    // Takes out rows, dividers and the stretch, which has no widget. deleteLater lets a row that
    // is still delivering a signal finish before it is destroyed.
    while (QLayoutItem *item = m_listColumn->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    m_rows.clear();
    m_empty = nullptr;
    if (m_rules.isEmpty()) {
        m_empty = new EmptyState(key("txt_rule_empty"), QStringLiteral("rule"), 40, 13);
        m_listColumn->addWidget(m_empty, 1);
        return;
    }
    for (const TxtChapterRule &rule : m_rules) {
        auto *row = new SelectableRow(ruleDisplayName(rule), rule.example.value_or(QString()));
        const QString id = rule.id;
        connect(row, &SelectableRow::checkToggled, this, [this, id](bool checked) { toggleRuleSelection(id, checked); });
        connect(row, &SelectableRow::tapped, this, [this, rule] {
            if (m_selectionMode)
                toggleRuleSelection(rule.id, !m_selected.contains(rule.id));
            else
                openTxtRuleEditor(this, rule);
        });
        // A long press flips the rule and enters selection mode: with none selected, pressing one
        // rule gives a selection of one. Pressing a selected rule takes it out, but the mode stays
        // on.
        connect(row, &SelectableRow::longPressed, this, [this, id] {
            toggleRuleSelection(id, !m_selected.contains(id));
            setSelectionMode(true);
        });
        m_listColumn->addWidget(row);
        auto *divider = new QFrame;
        divider->setFrameShape(QFrame::HLine);
        divider->setStyleSheet(QStringLiteral("color: %1;").arg(currentAppTheme().colors.border.name()));
        m_listColumn->addWidget(divider);
        m_rows << row;
    }
    m_listColumn->addStretch(1);
}

// Makes one of two menus: list actions outside selection mode, actions on the selection inside it.
// The menu is a child of the page, and popupBelow has it deleted on closing.
QMenu *TxtRulesPage::buildMenu()
{
    auto *menu = new QMenu(this);
    if (!m_selectionMode) {
        // Leaving selection mode does not clear m_selected, so a new selection started here drops
        // the old ids first.
        menu->addAction(key("txt_rule_select"), this, [this] {
            m_selected.clear();
            setSelectionMode(true);
        })->setEnabled(!m_rules.isEmpty());
        menu->addSeparator();
        menu->addAction(key("txt_rule_new"), this, [this] { openTxtRuleEditor(this, std::nullopt); });
        menu->addAction(key("txt_rule_import_file"), this, &TxtRulesPage::importTxtRulesFromFile);
        menu->addAction(key("txt_rule_import_clipboard"), this, &TxtRulesPage::importTxtRulesFromClipboard);
        menu->addAction(key("txt_rule_export_file"), this, &TxtRulesPage::exportTxtRules)->setEnabled(!m_rules.isEmpty());
        return menu;
    }
    const qsizetype n = m_selected.size();
    menu->addAction(key("txt_rule_copy"), this, &TxtRulesPage::copySelectedRules)->setEnabled(n > 0);
    menu->addSeparator();
    // Offered while the counts differ: with 3 of 5 rules selected it is enabled, with 5 of 5 it is
    // not.
    menu->addAction(key("txt_rule_select_all"), this, [this] {
        m_selected.clear();
        for (const TxtChapterRule &rule : m_rules)
            m_selected << rule.id;
        refreshBars();
    })->setEnabled(n != m_rules.size());
    menu->addAction(key("txt_rule_deselect_all"), this, [this] {
        m_selected.clear();
        refreshBars();
    })->setEnabled(n > 0);
    return menu;
}

// Keeps m_selected free of duplicates, since its size is the number shown and compared with the
// rule count. A repeated selection changes nothing but still refreshes, so the row's check matches
// the list.
void TxtRulesPage::toggleRuleSelection(const QString &id, bool selected)
{
    if (selected) {
        if (m_selected.contains(id)) {
            refreshBars();
            return;
        }
        m_selected.append(id);
    } else {
        m_selected.removeAll(id);
    }
    refreshBars();
}

void TxtRulesPage::setSelectionMode(bool on)
{
    m_selectionMode = on;
    refreshBars();
}

void TxtRulesPage::copySelectedRules()
{
    QList<TxtChapterRule> chosen;
    // Going through m_rules gives the copy the order of the list, not the order of picking:
    // choosing the third rule and then the first yields first, third. Ids without a rule in the
    // list are left out.
    for (const TxtChapterRule &rule : m_rules) {
        if (m_selected.contains(rule.id))
            chosen << rule;
    }
    QApplication::clipboard()->setText(encodeTxtRulesJson(chosen));
    showToast(key("txt_rule_copy_success"));
}

// Exports the whole list, whatever is selected.
void TxtRulesPage::exportTxtRules()
{
    const QString path = txtRuleFileDialogs().saveJsonPath(this, key("txt_rule_export_file"), QStringLiteral("txt_toc_rules.json"));
    if (path.isEmpty())
        return;
    // saveJsonToFile: the text goes to the chosen file only.
    QFile file(path);
    const QByteArray bytes = encodeTxtRulesJson(m_rules).toUtf8();
    // write returns the number of bytes taken or -1, so a partial write counts as a failure too.
    // An existing file is emptied on opening, before the new text goes in.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        log().error(QStringLiteral("导出失败"), file.errorString());
        showToast(pairedText("导出失败", "Export failed"));
        return;
    }
    // Closing writes out what QFile still buffers before the toast offers to open the folder.
    file.close();
    const QString folder = QFileInfo(path).absolutePath();
    showToast(key("txt_rule_export_success"), key("txt_rule_export_open"), [folder] { openLocalPath(folder); });
}

void TxtRulesPage::importTxtRulesFromFile()
{
    const QString path = txtRuleFileDialogs().openJsonPath(this);
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        log().error(QStringLiteral("导入失败"), file.errorString());
        showToast(key("txt_rule_import_failed"));
        return;
    }
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    // Assigning to QString is what runs the decoder, so hasError means something only after this
    // line. A file with invalid UTF-8 is refused whole rather than read with replacement
    // characters.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        log().error(QStringLiteral("导入失败"), QStringLiteral("the file is not UTF-8"));
        showToast(key("txt_rule_import_failed"));
        return;
    }
    importTxtRulesJson(text);
}

void TxtRulesPage::importTxtRulesFromClipboard()
{
    // mimeData may be null, and a clipboard holding just an image has no text; both end as a
    // failed import.
    const QMimeData *mime = QApplication::clipboard()->mimeData();
    if (!mime || !mime->hasText()) {
        log().error(QStringLiteral("导入失败"), QStringLiteral("Format error"));
        showToast(key("txt_rule_import_failed"));
        return;
    }
    importTxtRulesJson(mime->text());
}

void TxtRulesPage::importTxtRulesJson(const QString &text)
{
    QList<TxtChapterRule> rules;
    try {
        // The whole text is parsed before the database is touched, so a text that does not parse
        // changes nothing.
        rules = parseTxtRulesJson(text);
    } catch (const std::exception &e) {
        log().error(QStringLiteral("导入失败"), e);
        showToast(key("txt_rule_import_failed"));
        return;
    }
    AppDatabase *db = ServiceLocator::instance().tryGet<AppDatabase>();
    TxtChapterRuleDao *dao = ruleDao();
    if (!db || !dao)
        return;
    try {
        // No rebuild here: a successful write reaches the page through the watch.
        upsertTxtRules(*db, *dao, rules);
    } catch (const std::exception &e) {
        log().error(QStringLiteral("导入规则写入失败"), e);
    }
}

void TxtRulesPage::confirmDeleteSelected()
{
    if (m_selected.isEmpty())
        return;
    ConfirmDialog::Options options;
    options.title = key("txt_rule_confirm");
    options.message = currentTranslations()->keyText("txt_rule_delete_confirm", { { "count", int(m_selected.size()) } });
    QPointer<TxtRulesPage> self(this);
    options.onConfirm = [self] {
        if (!self)
            return;
        // Copied before the clear, which would otherwise empty the list handed to the DAO.
        // Selection mode ends before the deletion; the rows go when the watch reports the new
        // list.
        const QStringList ids = self->m_selected;
        self->m_selected.clear();
        self->setSelectionMode(false);
        if (TxtChapterRuleDao *dao = ruleDao())
            dao->deleteTxtRulesByIds(ids);
    };
    showAppDialog(this, new ConfirmDialog(options));
}
