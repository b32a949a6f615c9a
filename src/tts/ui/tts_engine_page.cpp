/*
 * Builds the voice list page and the form that adds or edits one HTTP voice. The page fills its
 * list model from the VoiceList of ListenController and refills it whenever that list emits
 * changed. Row icons arrive in runAction, which plays the trial text, opens the form on a copy of
 * the voice, or deletes the row through TtsVoiceDao. The form turns the stored params text into
 * fields, and save() turns the fields back into a row. It writes to the database and never to the
 * page, so new rows show only once VoiceList reports them.
 */
#include "tts/ui/tts_engine_page.h"

#include "app/core/app_error.h"
#include "app/core/ids.h"
#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "data/database/change_logs.h"
#include "data/database/dao/other_daos.h"
#include "i18n/locale_settings.h"
#include "i18n/paired_text.h"
#include "theme/kit_theme.h"
#include "tts/http_voice.h"
#include "tts/listen_controller.h"
#include "tts/voice_list.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/icons.h"
#include "view/widgets/page_header.h"
#include "view/widgets/toast.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

QString key(const char *k) { return currentTranslations()->keyText(k); }
Logger &log() { return Logger::get(QStringLiteral("TtsEnginePage")); }

// Serialises a params object that carries nothing but these headers and cuts the headers object
// out of the text, so the field has the same notation as the stored params. For one header A with
// value b the result is {"A":"b"}. The cut relies on "headers" standing directly before "body" in
// the output of httpVoiceParamsText.
QString headersJson(const QList<std::pair<QString, QString>> &headers)
{
    HttpVoiceParams params;
    params.headers = headers;
    const QString all = httpVoiceParamsText(params);
    // {"method":..,"headers":{..},"body":..} -> the headers object alone.
    const qsizetype start = all.indexOf(QStringLiteral("\"headers\":")) + 10;
    // Searches from the end, so the cut falls at the last "body" key and not at a header that
    // happens to have that name.
    const qsizetype end = all.lastIndexOf(QStringLiteral(",\"body\""));
    // No headers give an empty text instead of {}, because the field shows its placeholder only
    // while it is empty.
    return headers.isEmpty() ? QString() : all.mid(start, end - start);
}

} // namespace

// ---- HttpVoiceEditor ----

HttpVoiceEditor::HttpVoiceEditor(const std::optional<TTSVoice> &voice, QWidget *parent)
    : QWidget(parent), m_isNew(!voice)
{
    setObjectName(QStringLiteral("HttpVoiceEditor"));
    if (voice)
        m_voice = *voice;
    HttpVoiceParams params;
    // A throw leaves params at its defaults, so a voice with unreadable params still opens. Its
    // name, URL and other columns are filled in as usual, and saving then replaces the unreadable
    // text with what the form holds.
    try {
        params = parseHttpVoiceParams(m_voice.params);
    } catch (const std::exception &e) {
        log().warning(QStringLiteral("voice %1 has unreadable params").arg(m_voice.name), e);
    }
    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(dialogTitle(key(m_isNew ? "tts_config_add_title" : "tts_config_edit_title")));
    auto *form = new QFormLayout;
    m_name = new QLineEdit(m_voice.name);
    m_name->setPlaceholderText(key("tts_config_name_placeholder"));
    m_url = new QLineEdit(m_voice.url.value_or(QString()));
    m_url->setPlaceholderText(key("tts_config_url_placeholder"));
    m_host = new QLabel;
    m_host->setObjectName(QStringLiteral("host"));
    // The host comes from a typed or stored address. Plain text keeps QLabel from rendering markup
    // found in it.
    m_host->setTextFormat(Qt::PlainText);
    m_voiceId = new QLineEdit(m_voice.voice.value_or(QString()));
    m_voiceId->setPlaceholderText(key("tts_config_voice_placeholder"));
    m_locale = new QLineEdit(m_voice.locale.value_or(QString()));
    m_locale->setPlaceholderText(key("tts_config_locale_placeholder"));
    m_group = new QLineEdit(m_voice.group.value_or(QString()));
    m_group->setPlaceholderText(key("tts_config_group_placeholder"));
    m_method = new QComboBox;
    m_method->addItems({ QStringLiteral("GET"), QStringLiteral("POST"), QStringLiteral("PUT") });
    // The box is not editable, so a method outside these three matches no entry and the first one,
    // GET, stays selected.
    m_method->setCurrentText(params.method);
    m_headers = new QPlainTextEdit(headersJson(params.headers));
    m_headers->setPlaceholderText(key("tts_config_headers_placeholder"));
    m_headers->setMaximumHeight(90);
    m_body = new QPlainTextEdit(params.body);
    m_body->setPlaceholderText(key("tts_config_body_placeholder"));
    m_body->setMaximumHeight(90);
    form->addRow(key("tts_config_name"), m_name);
    form->addRow(key("tts_config_url"), m_url);
    form->addRow(QString(), m_host);
    form->addRow(key("tts_config_voice"), m_voiceId);
    form->addRow(key("tts_config_locale"), m_locale);
    form->addRow(key("tts_config_group"), m_group);
    form->addRow(key("tts_config_method"), m_method);
    form->addRow(key("tts_config_headers"), m_headers);
    form->addRow(key("tts_config_body"), m_body);
    // The fields were created without a parent; adding the form to the column of inner gives them
    // one.
    column->addLayout(form);
    auto *help = new QLabel(key("tts_config_help_text_placeholder"));
    help->setWordWrap(true);
    column->addWidget(help);
    m_error = new QLabel;
    m_error->setObjectName(QStringLiteral("error"));
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: %1;").arg(currentAppTheme().colors.destructive.name()));
    m_error->hide();
    column->addWidget(m_error);
    auto *cancel = secondaryButton(pairedText("取消", "Cancel"));
    cancel->setObjectName(QStringLiteral("cancel"));
    m_save = primaryButton(key(m_isNew ? "tts_config_add" : "tts_config_update"));
    m_save->setObjectName(QStringLiteral("save"));
    // The card of the program's dialogs around the form.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new AppDialog(nullptr, inner, { cancel, m_save }, 480));
    connect(m_save, &QPushButton::clicked, this, [this] { save(); });
    connect(cancel, &QPushButton::clicked, this, [this] { closeDialog(this); });
    // The address's host shows, so a voice that came by sync reveals where texts go.
    auto showHost = [this] { m_host->setText(voiceHostText(m_url->text())); };
    connect(m_url, &QLineEdit::textChanged, this, showHost);
    // The URL was set before the signal was connected, so the first host has to be filled in by
    // hand.
    showHost();
    setMinimumWidth(300);
    setMaximumWidth(480);
}

// Works on a copy of m_voice and assigns it back only after the database write. A refused or
// failed save therefore leaves m_voice as it was, keeps the form open with the error shown, and
// can be repeated.
bool HttpVoiceEditor::save()
{
    const QString fault = httpVoiceFault(m_name->text(), m_url->text(), m_voiceId->text(), m_headers->toPlainText());
    if (!fault.isEmpty()) {
        // The fault is itself a translation key. The temporary Latin-1 bytes live until the end of
        // this statement, long enough for key() to read them.
        m_error->setText(key(fault.toLatin1().constData()));
        m_error->show();
        return false;
    }
    HttpVoiceParams params;
    params.method = m_method->currentText();
    params.headers = parseHttpVoiceHeaders(m_headers->toPlainText());
    params.body = m_body->toPlainText();
    // Starting from the old row keeps its id, creation time and any column the form has no field
    // for.
    TTSVoice voice = m_voice;
    if (m_isNew) {
        voice.id = newRowId();
        voice.createAt = Timestamp::nowLocal();
    }
    voice.updateAt = Timestamp::nowLocal();
    voice.name = m_name->text().trimmed();
    voice.url = m_url->text().trimmed();
    voice.voice = m_voiceId->text().trimmed();
    const QString locale = m_locale->text().trimmed();
    // A blank locale is stored as no value, while a blank group falls back to the uncategorized
    // group below: "  " becomes nullopt here and kUncategorizedVoiceGroup there.
    voice.locale = locale.isEmpty() ? std::nullopt : std::optional<QString>(locale);
    const QString group = m_group->text().trimmed();
    voice.group = group.isEmpty() ? QString::fromLatin1(kUncategorizedVoiceGroup) : group;
    voice.params = httpVoiceParamsText(params);
    voice.isLocal = false;
    // The built request is thrown away; only an exception from it matters, since that skips the
    // write. A missing database ends in the same catch and shows the same message.
    try {
        // The request must be buildable before it is stored.
        buildHttpVoiceRequest(voice, QStringLiteral("x"), 1.0);
        TtsVoiceDao *dao = ServiceLocator::instance().tryGet<TtsVoiceDao>();
        if (!dao)
            throw AppError(QStringLiteral("no database"));
        dao->upsertVoices({ voice });
        if (m_isNew)
            logCreatedIds({ voice.id });
    } catch (const std::exception &e) {
        log().error(QStringLiteral("failed save voice"), e);
        m_error->setText(key("tts_config_save_failed"));
        m_error->show();
        return false;
    }
    // Set before closing, so voice() already gives the stored row when the dialog goes away.
    m_voice = voice;
    showToast(key(m_isNew ? "tts_config_add_success" : "tts_config_update_success"));
    closeDialog(this);
    return true;
}

HttpVoiceEditor *openHttpVoiceEditor(QWidget *context, const std::optional<TTSVoice> &voice)
{
    auto *editor = new HttpVoiceEditor(voice);
    showAdaptiveDialog(context, editor);
    return editor;
}

// ---- TtsEnginePage ----

TtsEnginePage::TtsEnginePage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("TtsEnginePage"));
    setAutoFillBackground(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_add = new QPushButton(key("tts_config_add"), this);
    m_add->setObjectName(QStringLiteral("add"));
    connect(m_add, &QPushButton::clicked, this, [this] { openHttpVoiceEditor(this, std::nullopt); });
    PageHeader::Options header;
    header.title = key("tts_engine_title");
    header.actions = { m_add };
    column->addWidget(new PageHeader(header));

    auto *trialRow = new QHBoxLayout;
    trialRow->setContentsMargins(16, 8, 16, 8);
    m_trial = new QLineEdit(this);
    m_trial->setPlaceholderText(key("tts_engine_trial_text_placeholder"));
    m_trial->setToolTip(key("tts_engine_trial_text_desc"));
    m_trial->setText(pairedText("你好，这是一段试听文字。", "Hello, this is a trial text."));
    trialRow->addWidget(m_trial);
    column->addLayout(trialRow);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setContentsMargins(16, 4, 16, 4);
    m_status->setWordWrap(true);
    column->addWidget(m_status);

    m_model = new VoiceListModel(this);
    m_view = new QListView(this);
    m_view->setObjectName(QStringLiteral("voices"));
    m_view->setModel(m_model);
    m_view->setFrameShape(QFrame::NoFrame);
    // The view measures one row and uses its size for the rest, which keeps long lists quick.
    // VoiceRowDelegate must give every row the same height.
    m_view->setUniformItemSizes(true);
    m_view->setMouseTracking(true);
    m_view->setSelectionMode(QAbstractItemView::NoSelection);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Lets the background filled by the page show through the list.
    m_view->viewport()->setAutoFillBackground(false);
    auto *delegate = new VoiceRowDelegate(m_view);
    m_view->setItemDelegate(delegate);
    connect(delegate, &VoiceRowDelegate::actionTriggered, this, &TtsEnginePage::runAction);
    auto *listBox = new QVBoxLayout;
    listBox->setContentsMargins(12, 0, 12, 12);
    listBox->addWidget(m_view);
    column->addLayout(listBox, 1);

    ListenController &listen = ListenController::instance();
    VoiceList &voices = listen.voiceList();
    // Connected before loading starts, so no change is missed. The page is the receiver, so the
    // connection ends with it while the controller lives on.
    connect(&voices, &VoiceList::changed, this, &TtsEnginePage::refresh);
    // The engine's voices are read away from the UI thread; the page shows what is there now.
    voices.loadSystemInBackground(listen.systemVoiceLister());
    refresh();
}

// Loading takes precedence over emptiness. With three voices present and loading under way, the
// label stands above the three rows; once loading ends it hides, and with no voices it shows the
// empty text instead.
void TtsEnginePage::refresh()
{
    const VoiceList &voices = ListenController::instance().voiceList();
    m_model->setVoices(voices.voices());
    if (voices.systemLoading())
        m_status->setText(pairedText("正在读取系统语音…", "Reading the system voices…"));
    else if (voices.voices().isEmpty())
        m_status->setText(key("tts_engine_empty"));
    m_status->setVisible(voices.systemLoading() || voices.voices().isEmpty());
}

void TtsEnginePage::runAction(const QString &voiceId, VoiceAction action)
{
    switch (action) {
    case VoiceAction::tryVoice:
        ListenController::instance().tryVoice(voiceId, m_trial->text());
        return;
    case VoiceAction::edit:
        // The voice is copied into the editor, so the list may be reloaded while the form is open.
        // An id no longer in the list does nothing.
        if (const TTSVoice *voice = ListenController::instance().voiceList().find(voiceId))
            openHttpVoiceEditor(this, *voice);
        return;
    case VoiceAction::remove:
        // A failed delete jumps past the toast and is only logged. The model is not touched here;
        // the row goes when VoiceList emits changed.
        try {
            if (TtsVoiceDao *dao = ServiceLocator::instance().tryGet<TtsVoiceDao>())
                dao->deleteVoicesByIds({ voiceId });
            showToast(key("tts_engine_delete_success"));
        } catch (const std::exception &e) {
            log().error(QStringLiteral("failed delete voice"), e);
        }
        return;
    }
}
