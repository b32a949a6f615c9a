/*
 * Builds two dialogs: one adds or changes a chapter rule, the other sets the section limit. The
 * rule editor keeps two ways of writing a rule side by side, the parts in m_structured and the
 * pattern in m_regex; m_simple chooses which of them is shown, tested and saved. The constructor
 * fills the tabs, number type, pattern and example before it connects their signals, then calls
 * refresh once for the first state. After that, changes of mode, pattern or example end in
 * refresh, which sets visibility and enabled state from the fields.
 */
#include "book/txt/ui/txt_rule_dialogs.h"

#include "app/core/ecma_regex.h"
#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "book/txt/txt_rules_json.h"
#include "book/txt/txt_settings.h"
#include "data/database/dao/other_daos.h"
#include "i18n/kit_localizations.h"
#include "i18n/locale_settings.h"
#include "theme/kit_theme.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/pickers.h"
#include "view/widgets/platform_links.h"
#include "view/widgets/toast.h"

#include <QComboBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QVBoxLayout>

#include <climits>
#include <cstdio>

namespace {

QString key(const char *name) { return currentTranslations()->keyText(name); }

QList<ComboItem> suggestions(const QStringList &values)
{
    QList<ComboItem> items;
    for (const QString &v : values)
        items << ComboItem{ v, v };
    return items;
}

// A label above its control.
QWidget *field(const QString &label, QWidget *control)
{
    // Adding the control to the layout makes box its parent, so hiding or deleting box takes the
    // control along.
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(new QLabel(label));
    column->addWidget(control);
    return box;
}

} // namespace

// Without a rule the editor adds a new one; with a rule it starts in the mode that can hold the
// rule's text. The field widgets have no parent until the layouts below take them in.
TxtRuleEditorDialog::TxtRuleEditorDialog(std::optional<TxtChapterRule> rule, QWidget *parent)
    : QWidget(parent), m_rule(std::move(rule)), m_name(new QLineEdit), m_tabs(new QTabBar), m_simpleFields(new QWidget),
      m_regexFields(new QWidget), m_numberType(new QComboBox), m_regex(new QPlainTextEdit), m_regexError(new QLabel),
      m_example(new QPlainTextEdit), m_test(secondaryButton(key("txt_rule_test"))), m_save(primaryButton(key("txt_rule_save")))
{
    setObjectName(QStringLiteral("TxtRuleEditorDialog"));
    // These are also the values simple mode offers for a rule kept as a pattern, since a failed
    // parse leaves m_structured untouched.
    m_structured = TxtTitleRule{ QStringLiteral("第"), NumberType::mixed, QStringLiteral("章") };
    // initTxtRuleEditor.
    if (m_rule) {
        const QString &text = m_rule->rule;
        // Regex mode is the fallback: m_simple turns true only after the text has parsed, because
        // outer braces alone do not prove a structured rule.
        m_simple = false;
        if (text.startsWith(QLatin1Char('{')) && text.endsWith(QLatin1Char('}'))) {
            try {
                m_structured = parseTxtTitleRule(text);
                m_simple = true;
            } catch (const AppError &) {
                // Kept as a pattern so that saving does not lose it.
                m_regex->setPlainText(text);
            }
        } else {
            m_regex->setPlainText(text);
        }
    }

    // The popover surface of the program's dialogs around the content.
    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto *title = new QLabel(titleText());
    QFont titleFont = title->font();
    titleFont.setPixelSize(18);
    titleFont.setBold(true);
    title->setFont(titleFont);
    column->addWidget(title);

    auto *body = new QWidget;
    auto *form = new QVBoxLayout(body);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(16);
    m_name->setObjectName(QStringLiteral("name"));
    m_name->setPlaceholderText(key("txt_rule_name_placeholder"));
    if (m_rule && m_rule->name)
        m_name->setText(*m_rule->name);
    form->addWidget(field(key("txt_rule_name"), m_name));
    m_tabs->addTab(QStringLiteral("简单模式"));
    m_tabs->addTab(QStringLiteral("正则模式"));
    form->addWidget(m_tabs);

    auto *simple = new QVBoxLayout(m_simpleFields);
    simple->setContentsMargins(0, 0, 0, 0);
    simple->setSpacing(16);
    // The callback is what carries edits into m_structured; ruleText does not read the field.
    m_prefix = new ComboTextField(m_structured.prefix.value_or(QString()), QStringLiteral("输入前缀，如：第、Chapter"),
                                  [] { return suggestions({ QStringLiteral("第"), QStringLiteral("Chapter"), QStringLiteral("==") }); },
                                  [this](const QString &text) { m_structured.prefix = text; });
    m_prefix->setObjectName(QStringLiteral("prefix"));
    m_prefix->lineEdit()->setText(m_structured.prefix.value_or(QString()));
    simple->addWidget(field(QStringLiteral("前缀"), m_prefix));
    m_numberType->setObjectName(QStringLiteral("numberType"));
    // The enum value travels as item data. Selecting and reading back both go through it, so
    // neither depends on the order of the items.
    for (NumberType type : { NumberType::chinese, NumberType::arabic, NumberType::mixed })
        m_numberType->addItem(numberTypeLabel(type) + QStringLiteral(" (") + numberTypeExample(type) + QLatin1Char(')'),
                              int(type));
    m_numberType->setCurrentIndex(m_numberType->findData(int(m_structured.numberType)));
    simple->addWidget(field(QStringLiteral("序号"), m_numberType));
    m_suffix = new ComboTextField(m_structured.suffix.value_or(QString()), QStringLiteral("输入后缀，如：章、节、回"),
                                  [] {
                                      return suggestions({ QStringLiteral("章"), QStringLiteral("节"), QStringLiteral("回"),
                                                           QStringLiteral("部"), QStringLiteral("篇"), QStringLiteral("话"),
                                                           QStringLiteral("场") });
                                  },
                                  [this](const QString &text) { m_structured.suffix = text; });
    m_suffix->setObjectName(QStringLiteral("suffix"));
    m_suffix->lineEdit()->setText(m_structured.suffix.value_or(QString()));
    simple->addWidget(field(QStringLiteral("后缀"), m_suffix));
    form->addWidget(m_simpleFields);

    auto *regex = new QVBoxLayout(m_regexFields);
    regex->setContentsMargins(0, 0, 0, 0);
    regex->setSpacing(4);
    m_regex->setObjectName(QStringLiteral("rule"));
    m_regex->setPlaceholderText(key("txt_rule_regex_placeholder"));
    m_regex->setFixedHeight(100);
    regex->addWidget(field(key("txt_rule_regex"), m_regex));
    m_regexError->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(currentAppTheme().colors.destructive.name()));
    // The text is fixed; refresh only switches the label's visibility.
    m_regexError->setText(currentKitLocalizations().text(KitText::requiredField));
    regex->addWidget(m_regexError);
    form->addWidget(m_regexFields);

    m_example->setObjectName(QStringLiteral("example"));
    m_example->setPlaceholderText(key("txt_rule_example_placeholder"));
    m_example->setFixedHeight(100);
    if (m_rule && m_rule->example)
        m_example->setPlainText(*m_rule->example);
    form->addWidget(field(key("txt_rule_example"), m_example));
    form->addStretch(1);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new AppDialog(nullptr, inner, { m_test, m_save }, 400));
    // Set before the connection, so it does not call setSimpleMode; the refresh at the end covers
    // the first state.
    m_tabs->setCurrentIndex(m_simple ? 0 : 1);
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) { setSimpleMode(index == 0); });
    // Connected only after the items exist: adding the first one selects it, and an earlier
    // connection would have replaced the loaded number type with chinese.
    connect(m_numberType, &QComboBox::currentIndexChanged, this,
            [this](int) { m_structured.numberType = NumberType(m_numberType->currentData().toInt()); });
    // Simple mode can be saved with whatever its fields hold, so the prefix and suffix need no
    // connection to refresh.
    connect(m_regex, &QPlainTextEdit::textChanged, this, &TxtRuleEditorDialog::refresh);
    connect(m_example, &QPlainTextEdit::textChanged, this, &TxtRuleEditorDialog::refresh);
    connect(m_test, &QPushButton::clicked, this, &TxtRuleEditorDialog::testRule);
    connect(m_save, &QPushButton::clicked, this, &TxtRuleEditorDialog::save);
    setMinimumSize(300, 420);
    refresh();
}

QString TxtRuleEditorDialog::titleText() const { return key(m_rule ? "txt_rule_edit" : "txt_rule_add"); }

void TxtRuleEditorDialog::setSimpleMode(bool simple)
{
    m_simple = simple;
    // Changing the tab emits currentChanged, which calls this method again. The nested call finds
    // the index already right, so the recursion ends there; without the test a call from outside
    // would leave the tab bar behind.
    if (m_tabs->currentIndex() != (simple ? 0 : 1))
        m_tabs->setCurrentIndex(simple ? 0 : 1);
    refresh();
}

void TxtRuleEditorDialog::refresh()
{
    m_simpleFields->setVisible(m_simple);
    m_regexFields->setVisible(!m_simple);
    const bool regexEmpty = m_regex->toPlainText().isEmpty();
    m_regexError->setVisible(!m_simple && regexEmpty);
    m_save->setEnabled(m_simple || !regexEmpty);
    // Testing needs example lines besides a rule. In regex mode with an empty pattern both buttons
    // are off; in simple mode with an empty example only the test button is.
    m_test->setEnabled(!m_example->toPlainText().isEmpty() && (m_simple || !regexEmpty));
}

// Switching modes converts nothing: each mode keeps its own input, and the mode in view decides
// which text is stored. Simple mode gives the structured form that the constructor parses when the
// rule is opened again.
QString TxtRuleEditorDialog::ruleText() const
{
    return m_simple ? txtTitleRuleToJson(m_structured) : m_regex->toPlainText();
}

void TxtRuleEditorDialog::testRule()
{
    const QString example = m_example->toPlainText();
    // The button is disabled in this case; the check serves direct callers, as the method is
    // public.
    if (example.isEmpty())
        return;
    // The structured rule has to become a pattern here, since the JSON that ruleText gives is a
    // storage form and no regex to search with.
    const QString pattern = m_simple ? buildChapterRegex(m_structured) : m_regex->toPlainText();
    std::fprintf(stdout, "test rule: %s\n", qPrintable(pattern));
    bool matched = false;
    try {
        matched = txtRuleMatchesExample(pattern, example);
    } catch (const EcmaRegexError &e) {
        classLogger<TxtRuleEditorDialog>().debug(QStringLiteral("test pattern does not compile"), e);
    }
    showToast(key(matched ? "txt_rule_test_success" : "txt_rule_test_failed"));
}

void TxtRuleEditorDialog::save()
{
    // Brings the error label up to date first, so that the early return on an empty pattern leaves
    // its reason in view.
    refresh();
    const QString text = ruleText();
    if (text.isEmpty())
        return;
    TxtChapterRuleTableCompanion row = TxtChapterRuleTableCompanion::insert(text);
    // The id ties the row to the rule being edited; for a new rule the field stays as insert left
    // it.
    if (m_rule)
        row.id = m_rule->id;
    // Empty fields are passed on as empty texts, not as null; ruleDisplayName passes over an empty
    // name.
    row.name = std::optional<QString>(m_name->text());
    row.example = std::optional<QString>(m_example->toPlainText());
    if (TxtChapterRuleDao *dao = ServiceLocator::instance().tryGet<TxtChapterRuleDao>())
        dao->saveTxtRule(row);
    closeDialog(this);
}

TxtRuleEditorDialog *openTxtRuleEditor(QWidget *context, const std::optional<TxtChapterRule> &rule)
{
    // Made without a parent and handed to the dialog call; the returned pointer lets the caller
    // reach its fields.
    auto *editor = new TxtRuleEditorDialog(rule);
    showAdaptiveDialogDismissible(context, editor);
    return editor;
}

QWidget *editHardSplitLimit(QWidget *context, std::function<void()> stored)
{
    SettingEntry<qint64> &setting = hardSplitChapterCharCountSetting();
    // Shared by the two handlers below, which outlive this function. It holds the number to store,
    // apart from the text in the field.
    auto kept = std::make_shared<qint64>(setting.read());
    auto *input = new QLineEdit(QString::number(*kept));
    input->setObjectName(QStringLiteral("limit"));
    // The upper bound fits the int hardSplit that the splitter takes. The minimum of 1000 is
    // applied in the handler below, so the field may show less than what is stored.
    input->setValidator(new QIntValidator(0, INT_MAX, input));
    QObject::connect(input, &QLineEdit::textChanged, input, [kept](const QString &text) {
        bool ok = false;
        const qint64 value = text.toLongLong(&ok);
        // An emptied field does not parse and leaves the last number in place. Typing "70000"
        // digit by digit gives 1000, 1000, 1000, 7000 and 70000.
        if (ok)
            *kept = std::max<qint64>(1000, value);
    });
    auto *confirm = primaryButton(key("txt_rule_confirm"));
    confirm->setObjectName(QStringLiteral("confirm"));
    auto *dialog = new AppDialog(dialogTitle(key("txt_rule_max_chars")), input, { confirm }, 300);
    QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog, kept, stored] {
        if (!writeSetting(hardSplitChapterCharCountSetting(), *kept))
            return; // told by a toast; the dialog stays with the number typed
        // Runs after the write and before the close, so the callback comes only once the limit is
        // stored. The default argument is an empty function, and calling that would throw.
        if (stored)
            stored();
        closeDialog(dialog);
    });
    showModalDialog(context, dialog);
    return dialog;
}
