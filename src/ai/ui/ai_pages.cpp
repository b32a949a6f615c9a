/*
 * Builds the assistant's settings page and its two chat pages, and registers the factories that
 * create them. The settings page works on its own copy of one provider's values: loading fills the
 * fields and the model list, and edits go back through a single store step that skips unchanged
 * values. The chat pages each own a session and put a view over it, so a conversation ends with
 * its page. Both reach the settings page through the router, and all three pages share the one
 * settings controller from the service locator. The pages keep references to that controller and
 * to the router, so both must outlive them.
 */
#include "ai/ui/ai_pages.h"

#include "ai/ai_settings_controller.h"
#include "ai/chat_session.h"
#include "ai/reader_context.h"
#include "ai/ui/ai_chat_view.h"
#include "app/core/service_locator.h"
#include "app/router/app_router.h"
#include "app/router/route_args.h"
#include "app/ui/route_pages.h"
#include "i18n/locale_settings.h"
#include "i18n/paired_text.h"
#include "settings/ui/settings_dialog.h"
#include "view/page/reader/reader_controller.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/icons.h"
#include "view/widgets/page_header.h"
#include "view/widgets/toggle_switch.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
AiSettingsController &aiSettings() { return ServiceLocator::instance().get<AiSettingsController>(); }

// Plain text format makes Qt show characters such as < or & literally instead of guessing that the
// string is rich text. The label has no parent until a layout takes it in.
QLabel *fieldLabel(const QString &text)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QPushButton *iconButton(const QString &icon)
{
    auto *button = ghostButton(icon);
    button->setProperty("iconButton", true);
    button->setFont(materialIconFont(20));
    button->setFixedSize(32, 32);
    return button;
}
} // namespace

// Each value is filled into its own template, so a title that happens to contain %1 is never
// replaced by the author. With title "Dune", author "Herbert" and no chapter, the English result
// is the prompt, a line break and "Book: Dune, by Herbert". An empty title still leaves the "Book:
// " part in place.
QString presetPromptText(const char *valueKey, const QString &bookTitle, const QString &author, const QString &chapter)
{
    QString text = currentTranslations()->keyText(valueKey);
    QString context = pairedText("书名：《%1》", "Book: %1").arg(bookTitle);
    if (!author.isEmpty())
        context += pairedText("，作者：%1", ", by %1").arg(author);
    if (!chapter.isEmpty())
        context += pairedText("，当前章节：%1", ", current chapter: %1").arg(chapter);
    // Adds the break only when the translated prompt lacks one, so the book line starts on its own
    // line without a blank line before it.
    if (!text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    return text + context;
}

// ---- settings page ----

AiSettingPage::AiSettingPage(bool fromSetting, QWidget *parent)
    : QWidget(parent), m_settings(aiSettings()), m_provider(new QComboBox), m_url(new QLineEdit), m_key(new QLineEdit),
      m_modelList(new QListWidget), m_tools(new ToggleSwitch), m_insecure(fieldLabel(QString()))
{
    setObjectName(QStringLiteral("AiSettingPage"));
    // The strings are read once here, so a page that is already open keeps the language it was
    // built with.
    const std::shared_ptr<const Translations> tr = currentTranslations();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    PageHeader::Options header;
    header.title = tr->keyText("ai_title");
    // The header shows its back button where the page was pushed (not inside the wide settings
    // dialog, whose menu is beside the page).
    column->addWidget(new PageHeader(header));

    auto *body = new QWidget;
    auto *form = new QVBoxLayout(body);
    form->setContentsMargins(16, 8, 16, 16);
    form->setSpacing(8);
    form->addWidget(fieldLabel(tr->keyText("ai_provider")));
    m_provider->setPlaceholderText(tr->keyText("ai_provider_placeholder"));
    // The item shows the display name but carries the enum name as its data. loadProvider finds
    // the item by that data and chosenProvider turns it back into the enum, so display names can
    // change freely.
    for (const QString &name : EnumInfo<AIProviderEnum>::names())
        m_provider->addItem(aiProviderDisplayName(*enumByName<AIProviderEnum>(name)), name);
    form->addWidget(m_provider);
    form->addWidget(fieldLabel(tr->keyText("ai_api_url")));
    m_url->setPlaceholderText(tr->keyText("ai_api_url_placeholder"));
    form->addWidget(m_url);
    m_insecure->setWordWrap(true);
    m_insecure->setStyleSheet(QStringLiteral("color: #E53935;"));
    // The text is fixed; only the label's visibility follows the URL.
    m_insecure->setText(pairedText("警告：此地址使用未加密的 http，API 密钥会以明文传输。",
                                   "Warning: this address uses unencrypted http; the API key travels in the clear."));
    form->addWidget(m_insecure);
    form->addWidget(fieldLabel(tr->keyText("ai_api_key")));
    m_key->setPlaceholderText(tr->keyText("ai_api_key_placeholder"));
    m_key->setEchoMode(QLineEdit::Password);
    form->addWidget(m_key);

    auto *modelsHead = new QHBoxLayout;
    modelsHead->addWidget(fieldLabel(tr->keyText("ai_model")), 1);
    auto *add = secondaryButton(tr->keyText("ai_model_add"));
    auto *remove = ghostButton(tr->keyText("delete"));
    modelsHead->addWidget(add);
    modelsHead->addWidget(remove);
    form->addLayout(modelsHead);
    m_modelList->setMinimumHeight(120);
    form->addWidget(m_modelList);

    auto *toolsRow = new QHBoxLayout;
    toolsRow->addWidget(fieldLabel(tr->keyText("ai_use_local_tools")), 1);
    toolsRow->addWidget(m_tools);
    form->addLayout(toolsRow);
    form->addStretch(1);
    // Only the form scrolls; the header sits outside the scroll area and stays in view. The
    // resizable flag lets the form take the area's width.
    auto *scroll = new QScrollArea;
    scroll->setWidget(body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    column->addWidget(scroll, 1);

    // The stored values go in before the signals below are connected, so filling the page triggers
    // no save.
    m_tools->setChecked(m_settings.setting().useLocalTools);
    loadProvider(m_settings.setting().provider.value_or(AIProviderEnum::openai));

    // activated fires on a user's choice only, so the setCurrentIndex in loadProvider does not
    // come back here. Loading must precede storing: the other way round, the previous provider's
    // URL and key would be saved under the new one.
    connect(m_provider, &QComboBox::activated, this, [this] {
        loadProvider(chosenProvider());
        store();
    });
    connect(m_url, &QLineEdit::editingFinished, this, &AiSettingPage::store);
    connect(m_url, &QLineEdit::textChanged, this, [this](const QString &text) { m_insecure->setVisible(isInsecureRemoteUrl(text)); });
    connect(m_key, &QLineEdit::editingFinished, this, &AiSettingPage::store);
    // The switch goes straight to the controller because it is not part of a provider's config,
    // which is all that store writes.
    connect(m_tools, &ToggleSwitch::clicked, this, [this](bool on) { m_settings.setUseLocalTools(on); });
    connect(add, &QPushButton::clicked, this, [this] { editModel(-1); });
    connect(remove, &QPushButton::clicked, this, [this] {
        const int row = m_modelList->currentRow();
        // currentRow is -1 when nothing is selected. Rows and m_models share the same order, so
        // the row serves directly as the list index.
        if (row < 0 || row >= m_models.size())
            return;
        m_models.removeAt(row);
        refreshModels();
        store();
    });
    connect(m_modelList, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) { editModel(m_modelList->row(item)); });
}

// With no current item the data converts to an empty string; a name that matches no provider falls
// back to openai.
AIProviderEnum AiSettingPage::chosenProvider() const
{
    return enumByName<AIProviderEnum>(m_provider->currentData().toString()).value_or(AIProviderEnum::openai);
}

// Overwrites the fields and m_models with the provider's saved values, so edits not yet stored are
// lost.
void AiSettingPage::loadProvider(AIProviderEnum provider)
{
    const AiProviderConfig config = m_settings.configFor(provider);
    m_provider->setCurrentIndex(m_provider->findData(enumName(provider)));
    m_url->setText(config.apiUrl);
    m_key->setText(config.apiKey);
    m_models = config.models;
    // Set here as well, because textChanged is not yet connected during construction and is not
    // emitted when the new URL equals the old one.
    m_insecure->setVisible(isInsecureRemoteUrl(config.apiUrl));
    refreshModels();
}

// Rebuilds the list in m_models order, which keeps row numbers valid as indexes. A model with id
// "m1" and name "Mini" shows as "Mini (m1)"; with an empty name, or one equal to the id, it shows
// as "m1".
void AiSettingPage::refreshModels()
{
    m_modelList->clear();
    for (const AiModel &m : m_models)
        m_modelList->addItem(m.name.isEmpty() || m.name == m.id ? m.id : m.name + QStringLiteral(" (") + m.id + QLatin1Char(')'));
}

void AiSettingPage::store()
{
    AiProviderConfig config;
    config.provider = chosenProvider();
    config.apiUrl = m_url->text().trimmed();
    config.apiKey = m_key->text().trimmed();
    config.models = m_models;
    // editingFinished also fires when a field merely loses focus, so equal values are not saved
    // again. The provider is compared too: after a switch the freshly loaded config usually
    // matches the saved one, yet the choice itself must still be saved.
    if (config == m_settings.configFor(config.provider) && m_settings.setting().provider == config.provider)
        return;
    m_settings.saveConfig(config);
}

// A blank id is dropped without any change. An index outside the list, such as the default -1,
// appends; index 1 in a list of three replaces the second model.
void AiSettingPage::putModel(const AiModel &model, int index)
{
    if (model.id.trimmed().isEmpty())
        return;
    const AiModel clean { model.id.trimmed(), model.name.trimmed() };
    if (index >= 0 && index < m_models.size())
        m_models[index] = clean;
    else
        m_models << clean;
    refreshModels();
    store();
}

// Shares one dialog between adding (-1) and editing. The fields are only read on save, and the
// result passes through putModel, which trims it, redraws the list and stores it.
void AiSettingPage::editModel(int index)
{
    const std::shared_ptr<const Translations> tr = currentTranslations();
    const bool editing = index >= 0 && index < m_models.size();
    auto *content = new QWidget;
    auto *form = new QFormLayout(content);
    auto *id = new QLineEdit(editing ? m_models[index].id : QString());
    auto *name = new QLineEdit(editing ? m_models[index].name : QString());
    form->addRow(fieldLabel(tr->keyText("ai_model_id")), id);
    form->addRow(fieldLabel(tr->keyText("ai_model_name")), name);
    auto *cancel = secondaryButton(tr->keyText("ai_model_cancel"));
    auto *save = primaryButton(tr->keyText("ai_model_save"));
    auto *dialog = new AppDialog(dialogTitle(tr->keyText(editing ? "ai_model_edit" : "ai_model_add")), content, { cancel, save });
    connect(cancel, &QPushButton::clicked, dialog, [dialog] { closeDialog(dialog); });
    connect(save, &QPushButton::clicked, dialog, [dialog, id, name] {
        // With a blank id the dialog stays open, so the user can correct it.
        if (!id->text().trimmed().isEmpty())
            closeDialog(dialog, QStringList { id->text(), name->text() });
    });
    showAppDialog(this, dialog, [this, index](const DialogResult &result) {
        // Cancelling closes the dialog without a value, so there is nothing to apply.
        if (!result)
            return;
        const QStringList values = result->toStringList();
        if (values.size() == 2)
            putModel(AiModel { values[0], values[1] }, index);
    });
}

// ---- chat pages ----

AiChatPage::AiChatPage(AppRouter &router, QWidget *parent)
    : QWidget(parent), m_session(std::make_unique<AiChatSession>(aiSettings()))
{
    setObjectName(QStringLiteral("AiChatPage"));
    m_session->setToolContextProvider([] { return currentToolContext(); });
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    PageHeader::Options header;
    header.title = currentTranslations()->keyText("ai_chat");
    auto *settingsButton = iconButton(QStringLiteral("tune"));
    settingsButton->setToolTip(currentTranslations()->keyText("ai_model_setting"));
    header.actions << settingsButton;
    column->addWidget(new PageHeader(header));
    m_view = new AiChatView(*m_session, aiSettings());
    column->addWidget(m_view, 1);
    // Captures the router by reference and is used twice, for the header button and for the view's
    // own settings button.
    auto open = [&router] { router.push(routes::AiSettingRoute, AiSettingRouteArgs {}); };
    m_view->setOpenSettings(open);
    connect(settingsButton, &QPushButton::clicked, this, open);
}

// Cancels while the session and the view both still exist. Afterwards the member session is
// destroyed first and the view, a child widget, only in the QWidget destructor, so the view's
// teardown must not use the session.
AiChatPage::~AiChatPage()
{
    m_session->cancel();
}

AiReaderPage::AiReaderPage(AppRouter &router, const QString &initialText, QWidget *parent)
    : QWidget(parent), m_session(std::make_unique<AiChatSession>(aiSettings())), m_selected(initialText)
{
    setObjectName(QStringLiteral("AiReaderPage"));
    setAutoFillBackground(true);
    const std::shared_ptr<const Translations> tr = currentTranslations();
    m_session->setReaderTools(true);
    // Reads m_selected each time the context is asked for. It keeps the text the page was opened
    // with, whatever the user later types into the input.
    m_session->setToolContextProvider([this] { return currentToolContext(m_selected, true); });
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_close = iconButton(QStringLiteral("close"));
    auto *settingsButton = iconButton(QStringLiteral("tune"));
    settingsButton->setToolTip(tr->keyText("ai_reader_menu_setting"));
    PageHeader::Options header;
    header.title = tr->keyText("ai_reader_title");
    header.leading = m_close;
    header.actions << settingsButton;
    column->addWidget(new PageHeader(header));

    auto *prompts = new QWidget;
    auto *row = new QHBoxLayout(prompts);
    row->setContentsMargins(16, 4, 16, 4);
    row->setSpacing(8);
    struct Preset {
        const char *label;
        const char *value;
    };
    const Preset presets[] = { { "ai_prompt_book_summary", "ai_prompt_book_summary_val" },
                               { "ai_prompt_chapter_summary", "ai_prompt_chapter_summary_val" },
                               { "ai_prompt_character_analysis", "ai_prompt_character_analysis_val" },
                               { "ai_prompt_foreshadowing", "ai_prompt_foreshadowing_val" } };
    for (const Preset &p : presets) {
        auto *button = secondaryButton(tr->keyText(p.label));
        // Copies the pointer to the string literal, which lives as long as the program. Capturing
        // p by reference would dangle once the constructor returns.
        const char *value = p.value;
        connect(button, &QPushButton::clicked, this, [this, value] {
            QString title, author, chapter;
            // The reader is looked up at the click, not when the page is built, so the chapter is
            // the current one. Without a reader the three values stay empty and the prompt is
            // still filled in.
            if (ReaderController *reader = ServiceLocator::instance().tryGet<ReaderController>()) {
                title = reader->bookDetail().book.title;
                author = reader->bookDetail().book.author.value_or(QString());
                chapter = currentChapterTitle(*reader);
            }
            m_view->setInputText(presetPromptText(value, title, author, chapter));
        });
        row->addWidget(button);
        m_prompts << button;
    }
    row->addStretch(1);
    column->addWidget(prompts);

    m_view = new AiChatView(*m_session, aiSettings());
    column->addWidget(m_view, 1);
    if (!initialText.isEmpty())
        m_view->setInputText(initialText);
    auto open = [&router] { router.push(routes::AiSettingRoute, AiSettingRouteArgs {}); };
    m_view->setOpenSettings(open);
    connect(settingsButton, &QPushButton::clicked, this, open);
    connect(m_close, &QPushButton::clicked, this, [&router] { router.maybePop(); });
}

// The context provider captures this page and reads m_selected, which is destroyed before the
// session because it is declared after it. Cancelling in the destructor body comes while both are
// still intact.
AiReaderPage::~AiReaderPage()
{
    m_session->cancel();
}

// Only factories are registered here; a page is built when its factory runs, with the router
// passed in at that time. Pages are returned without a parent, so whoever calls the factory has to
// place them.
void installAi(AppRouter &)
{
    registerSettingsSection(SettingPageType::ai, [] { return new AiSettingPage(true); });
    registerRoutePage(routes::AiChatRoute, [](const RouteData &, AppRouter &router) -> QWidget * { return new AiChatPage(router); });
    registerRoutePage(routes::AiSettingRoute, [](const RouteData &route, AppRouter &) -> QWidget * {
        return new AiSettingPage(optionalRouteArgs<AiSettingRouteArgs>(route).fromSetting);
    });
    registerRoutePage(routes::AiReaderRoute, [](const RouteData &route, AppRouter &router) -> QWidget * {
        // A missing initial text becomes an empty string, which the page's constructor treats as
        // nothing to put into the input.
        const AiReaderRouteArgs args = optionalRouteArgs<AiReaderRouteArgs>(route);
        return new AiReaderPage(router, args.initialText.value_or(QString()));
    });
}
