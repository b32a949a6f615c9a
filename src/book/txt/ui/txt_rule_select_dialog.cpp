/*
 * Lets the user pick one of the stored chapter rules for a book and previews the chapters it
 * yields. The rule table's stream feeds onRules, which refills the selector; a choice by the user
 * or by the initial rule goes through selectRule to previewTocRule, whose background result is
 * stored back in the dialog. refreshPanel derives the visible page from m_rules, m_selected,
 * m_loading, m_error and m_chapters, so code that changes these has to call it afterwards. apply
 * closes the dialog and passes the selected rule to the callback.
 */
#include "book/txt/ui/txt_rule_select_dialog.h"

#include "app/core/background.h"
#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "book/txt/txt_rules_json.h"
#include "book/txt/txt_settings.h"
#include "book/txt/ui/txt_rule_dialogs.h"
#include "data/database/dao/other_daos.h"
#include "i18n/locale_settings.h"
#include "theme/kit_theme.h"
#include "view/page/reader/ui/chapter_list_view.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/icons.h"
#include "view/widgets/settings_tiles.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

#include <climits>

namespace {

QString key(const char *name) { return currentTranslations()->keyText(name); }

QLabel *titleLabel(const QString &text)
{
    auto *label = new QLabel(text);
    QFont font = label->font();
    font.setPixelSize(18);
    font.setBold(true);
    label->setFont(font);
    return label;
}

// The theme colour is read once, when the label is made, so a later theme change does not reach an
// existing label.
QLabel *mutedLabel(const QString &text)
{
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;").arg(currentAppTheme().colors.mutedForeground.name()));
    return label;
}

QLabel *iconLabel(const QString &icon)
{
    auto *label = new QLabel;
    label->setAlignment(Qt::AlignCenter);
    label->setPixmap(materialIcon(icon, 48, currentAppTheme().colors.mutedForeground).pixmap(48, 48));
    return label;
}

// The combo box keeps the rule id under Qt::UserRole itself, so the example needs the next role.
constexpr int kExampleRole = Qt::UserRole + 1;

// Selector entries: the display name, and the example below it in smaller muted text.
class RuleItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Relies on sizeHint having doubled the row: a row that would be 24 pixels high gets 48, the
    // base class draws the name in the upper 24 and the example goes into the lower 24. Rows
    // without an example keep the stock height and painting.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QString example = index.data(kExampleRole).toString();
        if (example.isEmpty())
            return QStyledItemDelegate::paint(painter, option, index);
        QStyleOptionViewItem first = option;
        first.rect.setHeight(option.rect.height() / 2);
        QStyledItemDelegate::paint(painter, first, index);
        QFont small = option.font;
        small.setPixelSize(12);
        // The view draws its rows with the same painter, so the font and pen set here must not
        // carry over to the next one.
        painter->save();
        painter->setFont(small);
        painter->setPen(currentAppTheme().colors.mutedForeground);
        const QRect below = option.rect.adjusted(8, option.rect.height() / 2, -8, 0);
        // Only the first line of a multi-line example is drawn, cut with an ellipsis when it is
        // wider than the row less 8 pixels on either side.
        painter->drawText(below, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(small).elidedText(example.section(QLatin1Char('\n'), 0, 0), Qt::ElideRight, below.width()));
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        if (!index.data(kExampleRole).toString().isEmpty())
            size.setHeight(size.height() * 2);
        return size;
    }
};

} // namespace

// Builds two nested stacks whose pages refreshPanel addresses by number, so the order of the
// addWidget calls on m_body and m_panel is part of the contract: m_body holds the empty state at 0
// and the real content at 1. The subscription comes after the layout because onRules fills the
// selector and switches pages.
TxtRuleSelectDialog::TxtRuleSelectDialog(QString bookId, std::optional<QString> initialRule, OnApply onApply, QWidget *parent)
    : QWidget(parent), m_bookId(std::move(bookId)), m_initialRule(std::move(initialRule)), m_onApply(std::move(onApply)),
      m_body(new QStackedWidget), m_selector(new QComboBox), m_panel(new QStackedWidget), m_message(new QLabel),
      m_errorText(mutedLabel(QString())), m_found(new QLabel), m_list(new ChapterListView({})),
      m_menu(new QToolButton), m_cancel(secondaryButton(key("cancel"))),
      m_apply(primaryButton(key("txt_rule_apply")))
{
    setObjectName(QStringLiteral("TxtRuleSelectDialog"));
    setMinimumSize(500, 480);
    // The popover surface of the program's dialogs around the content.
    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(m_body, 1);

    // No rules: the empty state and Cancel alone.
    auto *empty = new QWidget;
    auto *emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setContentsMargins(0, 0, 0, 0);
    emptyColumn->addWidget(titleLabel(key("txt_rule_picker_title")));
    emptyColumn->addWidget(new EmptyState(key("txt_rule_empty"), QStringLiteral("rule"), 40, 13), 1);
    m_body->addWidget(empty);

    auto *main = new QWidget;
    auto *mainColumn = new QVBoxLayout(main);
    mainColumn->setContentsMargins(0, 0, 0, 0);
    mainColumn->setSpacing(8);
    auto *header = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->addWidget(titleLabel(key("txt_rule_picker_title")));
    auto *subtitle = mutedLabel(key("txt_rule_picker_with_preview_subtitle"));
    // mutedLabel centres its text, which would not line up with the title above.
    subtitle->setAlignment(Qt::AlignLeft);
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    m_menu->setIcon(materialIcon(QStringLiteral("more_vert"), 20, currentAppTheme().colors.foreground));
    m_menu->setAutoRaise(true);
    header->addWidget(m_menu, 0, Qt::AlignTop);
    mainColumn->addLayout(header);
    m_selector->setObjectName(QStringLiteral("ruleSelector"));
    m_selector->setPlaceholderText(key("txt_rule_select_rule_hint"));
    m_selector->setItemDelegate(new RuleItemDelegate(m_selector));
    mainColumn->addWidget(m_selector);
    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    mainColumn->addWidget(divider);
    mainColumn->addWidget(m_panel, 1);
    m_body->addWidget(main);

    // Panel pages: 0 a message (prompt, failure, nothing found), 1 the spinner, 2 the chapters.
    auto *messagePage = new QWidget;
    auto *messageColumn = new QVBoxLayout(messagePage);
    messageColumn->addStretch(1);
    messageColumn->addWidget(iconLabel(QStringLiteral("format_list_bulleted")));
    messageColumn->addSpacing(16);
    m_message->setAlignment(Qt::AlignCenter);
    messageColumn->addWidget(m_message);
    messageColumn->addSpacing(8);
    messageColumn->addWidget(m_errorText);
    messageColumn->addStretch(1);
    m_panel->addWidget(messagePage);
    auto *spinner = new QProgressBar;
    // An empty range turns the progress bar into a busy indicator, as the split reports no
    // progress.
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(120);
    auto *spinnerPage = new QWidget;
    auto *spinnerColumn = new QVBoxLayout(spinnerPage);
    spinnerColumn->addWidget(spinner, 0, Qt::AlignCenter);
    m_panel->addWidget(spinnerPage);
    auto *chaptersPage = new QWidget;
    auto *chaptersColumn = new QVBoxLayout(chaptersPage);
    chaptersColumn->setContentsMargins(0, 0, 0, 0);
    chaptersColumn->addWidget(m_found);
    chaptersColumn->addWidget(m_list, 1);
    m_panel->addWidget(chaptersPage);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new AppDialog(nullptr, inner, { m_cancel, m_apply }, 560));
    connect(m_cancel, &QPushButton::clicked, this, [this] { closeDialog(this); });
    connect(m_apply, &QPushButton::clicked, this, &TxtRuleSelectDialog::apply);
    // The menu is built anew on each click so that its entries follow the current selection. It is
    // a child of the dialog and popup returns at once, so WA_DeleteOnClose is what keeps used
    // menus from piling up until the dialog goes.
    connect(m_menu, &QToolButton::clicked, this, [this] {
        QMenu *menu = buildMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_menu->mapToGlobal(QPoint(0, m_menu->height())));
    });
    // activated fires for choices by the user, not for setCurrentIndex, so selecting a row from
    // code does not start a second preview. The row equals the index in m_rules because onRules
    // adds the items in list order.
    connect(m_selector, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < m_rules.size())
            selectRule(m_rules[index]);
    });

    // Without a registered DAO the list stays empty and the dialog shows its empty state.
    if (TxtChapterRuleDao *dao = ServiceLocator::instance().tryGet<TxtChapterRuleDao>()) {
        // The listener holds a guarded pointer, so a delivery that outlives the dialog does
        // nothing.
        QPointer<TxtRuleSelectDialog> self(this);
        m_subscription = dao->watchTxtRules().listen(
            [self](const QList<TxtChapterRule> &rules) {
                if (self)
                    self->onRules(rules);
            },
            [](std::exception_ptr error) {
                classLogger<TxtRuleSelectDialog>().warning(QStringLiteral("rule watch failed"), error);
            });
    }
    refreshPanel();
}

TxtRuleSelectDialog::~TxtRuleSelectDialog() { m_subscription.cancel(); }

// Takes a fresh snapshot of the table and rebuilds the selector from it. Rows are new objects
// after a change, so the previous selection is looked up by id, and a match replaces m_selected,
// which makes apply hand on the edited values rather than the old ones.
void TxtRuleSelectDialog::onRules(const QList<TxtChapterRule> &rules)
{
    m_rules = rules;
    // Refilling moves the current index more than once; blocking the signals hides these passing
    // values from listeners on the combo box.
    const QSignalBlocker block(m_selector);
    m_selector->clear();
    for (const TxtChapterRule &rule : m_rules) {
        m_selector->addItem(ruleDisplayName(rule), rule.id);
        if (rule.example && !rule.example->isEmpty())
            m_selector->setItemData(m_selector->count() - 1, *rule.example, kExampleRole);
    }
    // Index -1 means no current row and shows the placeholder, until a remembered selection is
    // found again below.
    m_selector->setCurrentIndex(-1);
    if (m_selected) {
        const int at = m_selector->findData(m_selected->id);
        m_selector->setCurrentIndex(at);
        if (at >= 0)
            m_selected = m_rules[at];
    }
    // Every change of the table selects the book's rule again.
    if (m_initialRule) {
        // The initial rule is given as rule text, not as an id, so it is compared with the rule
        // field; when several rows share the text, the first one wins. selectRule also starts a
        // new preview.
        for (const TxtChapterRule &rule : m_rules) {
            if (rule.rule == *m_initialRule) {
                selectRule(rule);
                break;
            }
        }
    }
    // Still needed after the loop, because selectRule refreshes the panel only when a row matched.
    refreshPanel();
}

// Serves both the combo box and onRules. A rule whose id is not in m_rules is still selected and
// previewed; the selector then stays where it was.
void TxtRuleSelectDialog::selectRule(const TxtChapterRule &rule)
{
    m_selected = rule;
    for (int i = 0; i < m_rules.size(); ++i) {
        if (m_rules[i].id == rule.id) {
            const QSignalBlocker block(m_selector);
            m_selector->setCurrentIndex(i);
        }
    }
    previewTocRule(rule);
}

// Starts a preview and returns at once; the result arrives in one of the two callbacks below.
// m_chapters keeps the previous result meanwhile, which stays hidden because refreshPanel tests
// m_loading first.
void TxtRuleSelectDialog::previewTocRule(const TxtChapterRule &rule)
{
    m_loading = true;
    m_error.reset();
    refreshPanel();
    // Each preview takes the next number and its callbacks compare it on arrival. If preview 4 is
    // still running when another rule is picked, m_generation becomes 5 and the late result of 4
    // is dropped, leaving m_loading set for 5.
    const quint64 generation = ++m_generation;
    // The setting is brought into the int range before the cast: -5 becomes 0, and 3000000000
    // becomes INT_MAX instead of wrapping.
    const int limit = int(std::clamp<qint64>(hardSplitChapterCharCountSetting().read(), 0, INT_MAX));
    QPointer<TxtRuleSelectDialog> self(this);
    whenDone(
        runInBackground([bookId = m_bookId, text = rule.rule, limit] { return previewTxtChapters(bookId, text, limit); }), this,
        [self, generation](const QList<Chapter> &chapters) {
            if (!self || generation != self->m_generation)
                return;
            self->m_chapters = chapters;
            self->m_loading = false;
            self->refreshPanel();
            // Emitted after refreshPanel, so a listener already finds the new page and texts in
            // place.
            Q_EMIT self->previewShown();
        },
        [self, generation](const std::exception_ptr &error) {
            if (!self || generation != self->m_generation)
                return;
            // An exception_ptr can be inspected only by rethrowing it; anything not derived from
            // std::exception has no message to show and gets a fixed text.
            try {
                std::rethrow_exception(error);
            } catch (const std::exception &e) {
                self->m_error = QString::fromUtf8(e.what());
            } catch (...) {
                self->m_error = QStringLiteral("unknown error");
            }
            self->m_loading = false;
            self->refreshPanel();
            Q_EMIT self->previewShown();
        });
}

// The order of the tests matters: loading and error come before the chapters because m_chapters
// may still hold the result of an earlier rule. It changes only widgets, so it can be called at
// any time and repeatedly.
void TxtRuleSelectDialog::refreshPanel()
{
    m_body->setCurrentIndex(m_rules.isEmpty() ? 0 : 1);
    m_apply->setVisible(!m_rules.isEmpty());
    m_apply->setEnabled(m_selected.has_value());
    // Hidden up front, so only the error branch has to show it and the other messages never stand
    // above an old error.
    m_errorText->setVisible(false);
    if (!m_selected) {
        m_message->setText(key("txt_rule_select_rule_hint"));
        m_panel->setCurrentIndex(0);
    } else if (m_loading) {
        m_panel->setCurrentIndex(1);
    } else if (m_error) {
        m_message->setText(key("txt_rule_preview_error"));
        m_errorText->setText(*m_error);
        m_errorText->setVisible(true);
        m_panel->setCurrentIndex(0);
    } else if (m_chapters && !m_chapters->isEmpty()) {
        m_found->setText(key("txt_rule_preview_found") + QStringLiteral(": ") + QString::number(m_chapters->size()));
        m_list->setChapters(*m_chapters);
        m_panel->setCurrentIndex(2);
    } else {
        m_message->setText(key("txt_rule_no_chapters_found"));
        m_panel->setCurrentIndex(0);
    }
}

// The returned menu belongs to the dialog; a caller that wants it gone earlier has to delete it or
// set WA_DeleteOnClose, as the button handler does.
QMenu *TxtRuleSelectDialog::buildMenu()
{
    auto *menu = new QMenu(this);
    menu->addAction(key("txt_rule_new"), this, [this] { openTxtRuleEditor(this, std::nullopt); });
    if (m_selected) {
        // Captured by value, so the editor opens the rule that was selected when the menu was
        // built, even if the selection changes while it is open.
        const TxtChapterRule rule = *m_selected;
        menu->addAction(key("txt_rule_edit"), this, [this, rule] { openTxtRuleEditor(this, rule); });
    }
    menu->addAction(key("txt_rule_max_chars"), this, [this] { editHardSplitLimit(this); });
    return menu;
}

void TxtRuleSelectDialog::apply()
{
    if (!m_selected)
        return;
    // The rule and the callback are copied before closeDialog, so nothing after the close reads a
    // member, even if closing destroys the dialog.
    const TxtChapterRule rule = *m_selected;
    OnApply onApply = m_onApply;
    closeDialog(this);
    // Calling an empty std::function would throw.
    if (onApply)
        onApply(rule);
}

TxtRuleSelectDialog *openTxtRuleSelectDialog(QWidget *context, const QString &bookId, const std::optional<QString> &initialRule,
                                             TxtRuleSelectDialog::OnApply onApply)
{
    auto *dialog = new TxtRuleSelectDialog(bookId, initialRule, std::move(onApply));
    showAdaptiveDialog(context, dialog);
    return dialog;
}
