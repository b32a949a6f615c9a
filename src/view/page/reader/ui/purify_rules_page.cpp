/*
 * Lists the text replacement rules of a book, lets the user select and delete them, and edits one
 * rule in a dialog. The page and its list share one PurifyRuleListState: handlers change it and
 * call notify, and its changed signal makes the list rebuild its rows and the page refresh its
 * header. Rules come in through a watch on the DAO, so saving and deleting write only to the DAO
 * and leave the rules in the state alone. DAO and dialog callbacks can run after a widget has
 * gone, so they hold it through a QPointer.
 */
#include "view/page/reader/ui/purify_rules_page.h"

#include "app/core/ids.h"
#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "data/database/dao/other_daos.h"
#include "i18n/kit_localizations.h"
#include "i18n/locale_settings.h"
#include "i18n/paired_text.h"
#include "theme/kit_theme.h"
#include "view/page/reader/reader_controller.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/confirm_dialog.h"
#include "view/widgets/icons.h"
#include "view/widgets/selectable_row.h"
#include "view/widgets/settings_tiles.h"
#include "view/widgets/toggle_switch.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QString key(const char *name) { return currentTranslations()->keyText(name); }

// Null when no DAO is registered; callers test it and then skip the read or write.
PurifyRuleDao *purifyDao() { return ServiceLocator::instance().tryGet<PurifyRuleDao>(); }

// Gives an empty id when no reader controller is registered.
QString openBookId()
{
    const ReaderController *controller = ServiceLocator::instance().tryGet<ReaderController>();
    return controller ? controller->bookId() : QString();
}

// The icon takes its colour from the theme at the moment of the call and does not follow a later
// theme change.
QToolButton *iconButton(const QString &icon)
{
    auto *button = new QToolButton;
    button->setIcon(materialIcon(icon, 20, currentAppTheme().colors.foreground));
    button->setAutoRaise(true);
    return button;
}

// The confirmation with one destructive "Delete" button and no cancel.
void confirmDelete(QWidget *context, const QString &message, std::function<void()> onConfirm)
{
    ConfirmDialog::Options options;
    options.title = key("purify_rule_confirm");
    options.message = message;
    options.confirmLabel = key("purify_rule_delete");
    options.showCancel = false;
    options.destructive = true;
    options.onConfirm = std::move(onConfirm);
    showAppDialog(context, new ConfirmDialog(options));
}

} // namespace

// ---- PurifyRuleList ----

PurifyRuleList::PurifyRuleList(QString bookId, PurifyRuleListState &state, QWidget *parent)
    : QWidget(parent), m_bookId(std::move(bookId)), m_state(state), m_column(new QVBoxLayout(this))
{
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    // Any change of the state, from a row or from the page's menu, rebuilds the whole list.
    connect(&m_state, &PurifyRuleListState::changed, this, &PurifyRuleList::rebuild);
    if (PurifyRuleDao *dao = purifyDao()) {
        QPointer<PurifyRuleList> self(this);
        m_subscription = dao->watchPurifyRules(m_bookId).listen(
            [self](const QList<PurifyRule> &rules) {
                if (!self)
                    return;
                // The rules are set without notify, so only the list is rebuilt. The header does
                // not depend on them, and the page's menu reads them when it opens.
                self->m_state.rules = rules;
                self->rebuild();
            },
            [](std::exception_ptr error) { classLogger<PurifyRuleList>().warning(QStringLiteral("rule watch failed"), error); });
    }
    // Shows what the state holds now, so the list is not blank before the first rows arrive.
    rebuild();
}

// Ends the watch together with the list it feeds.
PurifyRuleList::~PurifyRuleList() { m_subscription.cancel(); }

// Makes the rows anew from the state instead of updating them, so the selection has to live in the
// state and not in the row widgets.
void PurifyRuleList::rebuild()
{
    while (QLayoutItem *item = m_column->takeAt(0)) {
        // A row's own handler can lead here while that row is still emitting its signal, so the
        // widget is deleted later, from the event loop. The layout item is ours after takeAt and
        // can go at once.
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    // These point at the widgets just dropped and must not outlive them.
    m_rows.clear();
    m_empty = nullptr;
    if (m_state.rules.isEmpty()) {
        m_empty = new EmptyState(key("purify_rule_empty"), QStringLiteral("find_replace"), 40, 13);
        m_column->addWidget(m_empty, 1);
        return;
    }
    for (const PurifyRule &rule : m_state.rules) {
        // A missing and an empty target mean the same: matches are removed, which the delete badge
        // shows. A rule "foo" without a name and with target "bar" gets the title "foo" and the
        // subtitle "foo -> bar"; without a target it has no subtitle.
        const bool hasTarget = rule.target && !rule.target->isEmpty();
        const QString title = rule.name && !rule.name->isEmpty() ? *rule.name : rule.rule;
        const QString subtitle = hasTarget ? rule.rule + QStringLiteral(" -> ") + *rule.target : QString();
        auto *row = new SelectableRow(title, subtitle);
        if (rule.isRegex)
            row->addTrailing(rowBadge(key("purify_rule_regex")));
        if (!hasTarget)
            row->addTrailing(rowBadge(key("purify_rule_delete")));
        auto *arrow = new QLabel;
        arrow->setPixmap(materialIcon(QStringLiteral("chevron_right"), 18, currentAppTheme().colors.mutedForeground).pixmap(18, 18));
        row->addTrailing(arrow);
        // Set before the handlers are connected, so putting the stored selection on the row cannot
        // be taken for a user's toggle.
        row->setSelectionMode(m_state.selectionMode, m_state.selected.contains(rule.id));
        // The handlers keep copies, because the loop variable refers into a list that the next
        // delivery of rules replaces.
        const QString id = rule.id;
        connect(row, &SelectableRow::checkToggled, this, [this, id](bool checked) {
            // An id is added only once: the page's menu compares the number of selected ids with
            // the number of rules, and a duplicate would upset that.
            if (checked && !m_state.selected.contains(id))
                m_state.selected << id;
            else if (!checked)
                m_state.selected.removeAll(id);
            m_state.notify();
        });
        connect(row, &SelectableRow::tapped, this, [this, rule] { onTap(rule); });
        connect(row, &SelectableRow::longPressed, this, [this, id] {
            // A long press starts selection mode with just this row and drops an earlier
            // selection.
            m_state.selectionMode = true;
            m_state.selected = { id };
            m_state.notify();
        });
        connect(row, &SelectableRow::contextMenuRequested, this, [this, rule](const QPoint &at) {
            QMenu *menu = contextMenuFor(rule);
            // A new menu is made for each request, so it has to delete itself when it closes.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(at);
        });
        m_column->addWidget(row);
        m_rows << row;
    }
    m_column->addStretch(1);
}

// Outside selection mode a tap opens the editor; inside it, the tap toggles the rule's id.
void PurifyRuleList::onTap(const PurifyRule &rule)
{
    if (!m_state.selectionMode) {
        openPurifyRuleEditor(this, rule);
        return;
    }
    if (m_state.selected.contains(rule.id))
        m_state.selected.removeAll(rule.id);
    else
        m_state.selected << rule.id;
    m_state.notify();
}

QMenu *PurifyRuleList::contextMenuFor(const PurifyRule &rule)
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("purifyRuleContextMenu"));
    const QString id = rule.id;
    QPointer<PurifyRuleList> self(this);
    menu->addAction(key("purify_rule_delete"), this, [self, id] {
        if (!self)
            return;
        // The rule is deleted only after the confirmation, which opens after the menu's action and
        // may outlast the list. The write therefore needs only the id, and the list is tested
        // again before its state is touched.
        confirmDelete(self, key("purify_rule_delete_confirm"), [self, id] {
            if (PurifyRuleDao *dao = purifyDao())
                dao->deletePurifyRules({ id });
            if (self) {
                // Deleting from the context menu also drops the selection and leaves selection
                // mode.
                self->m_state.selected.clear();
                self->m_state.selectionMode = false;
                self->m_state.notify();
            }
        });
    });
    return menu;
}

// ---- PurifyRulesPage ----

PurifyRulesPage::PurifyRulesPage(QWidget *parent)
    : ReaderPanel(parent), m_bookId(openBookId()), m_title(new QLabel), m_close(iconButton(QStringLiteral("close"))),
      m_menuButton(iconButton(QStringLiteral("more_vert")))
{
    setObjectName(QStringLiteral("PurifyRulesPage"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(12, 8, 8, 8);
    header->addWidget(m_close);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(16);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    header->addWidget(m_title, 1);
    header->addWidget(m_menuButton);
    column->addLayout(header);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The list keeps a reference to the page's state, which is how a selection made in a row
    // reaches the header and the menu.
    m_list = new PurifyRuleList(m_bookId, m_state);
    scroll->setWidget(m_list);
    column->addWidget(scroll, 1);
    // This button leaves selection mode and does not close the panel, which is why refresh shows
    // it only in that mode.
    connect(m_close, &QToolButton::clicked, this, [this] {
        m_state.selected.clear();
        m_state.selectionMode = false;
        m_state.notify();
    });
    connect(m_menuButton, &QToolButton::clicked, this, [this] {
        // Built at each click, because its entries depend on the mode and on the number of
        // selected rules.
        QMenu *menu = buildMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height())));
    });
    connect(&m_state, &PurifyRuleListState::changed, this, &PurifyRulesPage::refresh);
    refresh();
}

std::optional<double> PurifyRulesPage::maxWidth(const QWidget *context) const
{
    // A panel docked at the bottom takes the shared default size; otherwise the width is limited
    // to 400.
    if (dockSide(context) == MenuViewLayoutDirection::bottom)
        return readerPanelDefaultSize(true);
    return 400;
}

QString PurifyRulesPage::titleText() const { return m_title->text(); }

void PurifyRulesPage::refresh()
{
    m_close->setVisible(m_state.selectionMode);
    // With three ids selected the title is "3", a space and the translated word; outside selection
    // mode it is the plain page title.
    m_title->setText(m_state.selectionMode
                         ? QString::number(m_state.selected.size()) + QLatin1Char(' ') + key("purify_rule_selected")
                         : key("purify_rule_title"));
}

QMenu *PurifyRulesPage::buildMenu()
{
    auto *menu = new QMenu(this);
    if (!m_state.selectionMode) {
        menu->addAction(key("purify_rule_select"), this, &PurifyRulesPage::enterSelection);
        menu->addSeparator();
        menu->addAction(key("purify_rule_add"), this, &PurifyRulesPage::addRule);
        return menu;
    }
    const qsizetype n = m_state.selected.size();
    // With 5 rules and none selected, only selecting all is enabled; with 2 selected all three
    // entries are; with all 5 selected, selecting all is disabled.
    menu->addAction(key("purify_rule_delete"), this, &PurifyRulesPage::deleteSelected)->setEnabled(n > 0);
    menu->addSeparator();
    menu->addAction(key("purify_rule_select_all"), this, &PurifyRulesPage::selectAll)->setEnabled(n < m_state.rules.size());
    menu->addAction(key("purify_rule_deselect_all"), this, &PurifyRulesPage::deselectAll)->setEnabled(n > 0);
    return menu;
}

void PurifyRulesPage::addRule() { openPurifyRuleEditor(this, newPurifyRule(m_bookId)); }

void PurifyRulesPage::enterSelection()
{
    // Starts from an empty selection, so ids from before do not come back.
    m_state.selected.clear();
    m_state.selectionMode = true;
    m_state.notify();
}

void PurifyRulesPage::selectAll()
{
    // Cleared first so that rules selected already are not added twice.
    m_state.selected.clear();
    for (const PurifyRule &rule : m_state.rules)
        m_state.selected << rule.id;
    m_state.notify();
}

void PurifyRulesPage::deselectAll()
{
    m_state.selected.clear();
    m_state.notify();
}

void PurifyRulesPage::deleteSelected()
{
    // A copy taken before the dialog opens: the ids deleted are those the message counted, even if
    // the selection changes meanwhile.
    const QStringList ids = m_state.selected;
    if (ids.isEmpty())
        return;
    QPointer<PurifyRulesPage> self(this);
    const QString message = currentTranslations()->keyText("purify_rule_delete_multiple_confirm",
                                                           { { "count", int(ids.size()) } });
    confirmDelete(this, message, [self, ids] {
                      if (PurifyRuleDao *dao = purifyDao())
                          dao->deletePurifyRules(ids);
                      // The list shows the change when the rows arrive.
                      if (self) {
                          self->m_state.selected.clear();
                          self->m_state.selectionMode = false;
                          self->refresh();
                      }
                  });
}

// ---- PurifyRuleEditor ----

PurifyRuleEditor::PurifyRuleEditor(PurifyRule rule, QWidget *parent)
    : QWidget(parent), m_rule(std::move(rule)), m_titleLabel(new QLabel), m_name(new QLineEdit), m_ruleField(new QPlainTextEdit),
      m_target(new QPlainTextEdit), m_regex(new ToggleSwitch), m_error(new QLabel), m_save(primaryButton(key("purify_rule_save")))
{
    setObjectName(QStringLiteral("PurifyRuleEditor"));
    // The popover surface of the program's dialogs around the content.
    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_titleLabel->setText(titleText());
    QFont titleFont = m_titleLabel->font();
    titleFont.setPixelSize(18);
    titleFont.setBold(true);
    m_titleLabel->setFont(titleFont);
    column->addWidget(m_titleLabel);
    auto label = [&](const char *k) { column->addWidget(new QLabel(key(k))); };
    label("purify_rule_name");
    m_name->setObjectName(QStringLiteral("name"));
    m_name->setText(m_rule.name.value_or(QString()));
    column->addWidget(m_name);
    label("purify_rule_text_to_replace");
    m_ruleField->setObjectName(QStringLiteral("rule"));
    m_ruleField->setPlainText(m_rule.rule);
    m_ruleField->setFixedHeight(80);
    column->addWidget(m_ruleField);
    m_error->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(currentAppTheme().colors.destructive.name()));
    // Hidden at first even for an empty rule. The fields are filled before textChanged is
    // connected, so a new rule shows no error until the user edits the text or tries to save.
    m_error->setVisible(false);
    column->addWidget(m_error);
    label("purify_rule_text_to_replace_with");
    m_target->setObjectName(QStringLiteral("target"));
    m_target->setPlainText(m_rule.target.value_or(QString()));
    m_target->setFixedHeight(80);
    column->addWidget(m_target);
    auto *regexRow = new QHBoxLayout;
    regexRow->addWidget(new QLabel(key("purify_rule_regex")), 1);
    m_regex->setObjectName(QStringLiteral("isRegex"));
    m_regex->setChecked(m_rule.isRegex);
    regexRow->addWidget(m_regex);
    column->addLayout(regexRow);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The dialog frame sits inside this widget and gets the save button as its action, so the
    // editor itself is what is shown and closed.
    outer->addWidget(new AppDialog(nullptr, inner, { m_save }, 400));
    connect(m_ruleField, &QPlainTextEdit::textChanged, this, &PurifyRuleEditor::validate);
    connect(m_save, &QPushButton::clicked, this, &PurifyRuleEditor::save);
    setMinimumWidth(300);
    setMaximumWidth(400);
}

QString PurifyRuleEditor::titleText() const
{
    // Chinese runs the words together; English keeps a space between them.
    const QString gap = isChineseInterface() ? QString() : QStringLiteral(" ");
    // An empty id marks a rule that has not been saved yet; it selects the wording for adding
    // instead of editing.
    return key(m_rule.id.isEmpty() ? "purify_rule_add" : "purify_rule_edit") + gap + key("purify_rule_title");
}

void PurifyRuleEditor::validate()
{
    // Only a text of length zero is refused; one space is a valid rule, since the text is not
    // trimmed.
    const bool empty = m_ruleField->toPlainText().isEmpty();
    m_error->setText(currentKitLocalizations().text(KitText::requiredField));
    m_error->setVisible(empty);
    m_save->setEnabled(!empty);
}

void PurifyRuleEditor::save()
{
    // Needed here as well, because a new rule can reach Save with its text untouched and so never
    // validated. An empty text then shows the error and keeps the dialog open.
    validate();
    if (m_ruleField->toPlainText().isEmpty())
        return;
    PurifyRuleTableCompanion row = PurifyRuleTableCompanion::insert(m_ruleField->toPlainText());
    // A new rule gets its id only now, while an edited one keeps its own, so the row still stands
    // for the same rule.
    row.id = m_rule.id.isEmpty() ? newRowId() : m_rule.id;
    // Name and target are written even when empty; the list treats an empty value like a missing
    // one.
    row.name = std::optional<QString>(m_name->text());
    row.target = std::optional<QString>(m_target->toPlainText());
    row.isRegex = m_regex->isChecked();
    // Taken from the rule and not from the open book, so editing does not move a rule to another
    // book.
    row.bookId = m_rule.bookId;
    if (PurifyRuleDao *dao = purifyDao())
        dao->savePurifyRule(row);
    closeDialog(this);
}

PurifyRule newPurifyRule(const QString &bookId, const QString &text)
{
    // The id is not set here, which is how the editor recognises a new rule. Both times come from
    // one reading of the clock and are equal.
    PurifyRule rule;
    rule.createAt = rule.updateAt = Timestamp::nowLocal();
    rule.rule = text;
    rule.bookId = bookId;
    return rule;
}

PurifyRuleEditor *openPurifyRuleEditor(QWidget *context, const PurifyRule &rule)
{
    auto *editor = new PurifyRuleEditor(rule);
    showAdaptiveDialog(context, editor);
    return editor;
}

PurifyRulesPage *openPurifyRulesPanel()
{
    auto *page = new PurifyRulesPage;
    showReaderPanel({ .panel = page });
    return page;
}
