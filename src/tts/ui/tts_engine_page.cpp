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
#include "view/widgets/breakpoints.h"
#include "view/widgets/icons.h"
#include "view/widgets/page_header.h"
#include "view/widgets/toast.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

QString key(const char *k) { return currentTranslations()->keyText(k); }
Logger &log() { return Logger::get(QStringLiteral("TtsEnginePage")); }

QString hostOf(const QString &url)
{
    const QString host = QUrl(url.trimmed()).host();
    return host.isEmpty() ? QStringLiteral("-") : host;
}

// Header values (API keys) are shown masked in texts.
QString maskedHeaders(const QList<std::pair<QString, QString>> &headers)
{
    QStringList parts;
    for (const auto &[name, value] : headers)
        parts << name + QStringLiteral(": ") + QString(std::min<qsizetype>(value.size(), 8), u'•');
    return parts.join(QStringLiteral(", "));
}

QString headersJson(const QList<std::pair<QString, QString>> &headers)
{
    HttpVoiceParams params;
    params.headers = headers;
    const QString all = httpVoiceParamsText(params);
    // {"method":..,"headers":{..},"body":..} -> the headers object alone.
    const qsizetype start = all.indexOf(QStringLiteral("\"headers\":")) + 10;
    const qsizetype end = all.lastIndexOf(QStringLiteral(",\"body\""));
    return headers.isEmpty() ? QString() : all.mid(start, end - start);
}

} // namespace

// ---- HttpVoiceEditor ----

HttpVoiceEditor::HttpVoiceEditor(const std::optional<TTSVoice> &voice, QWidget *parent)
    : QDialog(parent), m_isNew(!voice)
{
    setObjectName(QStringLiteral("HttpVoiceEditor"));
    setWindowTitle(key(m_isNew ? "tts_config_add_title" : "tts_config_edit_title"));
    if (voice)
        m_voice = *voice;
    HttpVoiceParams params;
    try {
        params = parseHttpVoiceParams(m_voice.params);
    } catch (const std::exception &e) {
        log().warning(QStringLiteral("voice %1 has unreadable params").arg(m_voice.name), e);
    }
    auto *column = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    m_name = new QLineEdit(m_voice.name, this);
    m_name->setPlaceholderText(key("tts_config_name_placeholder"));
    m_url = new QLineEdit(m_voice.url.value_or(QString()), this);
    m_url->setPlaceholderText(key("tts_config_url_placeholder"));
    m_host = new QLabel(this);
    m_host->setObjectName(QStringLiteral("host"));
    m_host->setTextFormat(Qt::PlainText);
    m_voiceId = new QLineEdit(m_voice.voice.value_or(QString()), this);
    m_voiceId->setPlaceholderText(key("tts_config_voice_placeholder"));
    m_locale = new QLineEdit(m_voice.locale.value_or(QString()), this);
    m_locale->setPlaceholderText(key("tts_config_locale_placeholder"));
    m_group = new QLineEdit(m_voice.group.value_or(QString()), this);
    m_group->setPlaceholderText(key("tts_config_group_placeholder"));
    m_method = new QComboBox(this);
    m_method->addItems({ QStringLiteral("GET"), QStringLiteral("POST"), QStringLiteral("PUT") });
    m_method->setCurrentText(params.method);
    m_headers = new QPlainTextEdit(headersJson(params.headers), this);
    m_headers->setPlaceholderText(key("tts_config_headers_placeholder"));
    m_headers->setMaximumHeight(90);
    m_body = new QPlainTextEdit(params.body, this);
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
    column->addLayout(form);
    auto *help = new QLabel(key("tts_config_help_text_placeholder"), this);
    help->setWordWrap(true);
    column->addWidget(help);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("error"));
    m_error->setStyleSheet(QStringLiteral("color: %1;").arg(currentAppTheme().colors.destructive.name()));
    m_error->hide();
    column->addWidget(m_error);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { save(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The address's host shows, so a voice that came by sync reveals where texts go.
    auto showHost = [this] { m_host->setText(hostOf(m_url->text())); };
    connect(m_url, &QLineEdit::textChanged, this, showHost);
    showHost();
}

bool HttpVoiceEditor::save()
{
    const QString fault = httpVoiceFault(m_name->text(), m_url->text(), m_voiceId->text(), m_headers->toPlainText());
    if (!fault.isEmpty()) {
        m_error->setText(key(fault.toLatin1().constData()));
        m_error->show();
        return false;
    }
    HttpVoiceParams params;
    params.method = m_method->currentText();
    params.headers = parseHttpVoiceHeaders(m_headers->toPlainText());
    params.body = m_body->toPlainText();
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
    voice.locale = locale.isEmpty() ? std::nullopt : std::optional<QString>(locale);
    const QString group = m_group->text().trimmed();
    voice.group = group.isEmpty() ? QString::fromLatin1(kUncategorizedVoiceGroup) : group;
    voice.params = httpVoiceParamsText(params);
    voice.isLocal = false;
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
    m_voice = voice;
    showToast(key(m_isNew ? "tts_config_add_success" : "tts_config_update_success"));
    accept();
    return true;
}

// ---- TtsEnginePage ----

TtsEnginePage::TtsEnginePage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("TtsEnginePage"));
    setAutoFillBackground(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *add = new QPushButton(key("tts_config_add"), this);
    add->setObjectName(QStringLiteral("add"));
    connect(add, &QPushButton::clicked, this, [this] { HttpVoiceEditor(std::nullopt, this).exec(); });
    PageHeader::Options header;
    header.title = key("tts_engine_title");
    header.actions = { add };
    header.showBack = matchesBreakpoint(smallWindow, this);
    column->addWidget(new PageHeader(header));

    auto *trialRow = new QHBoxLayout;
    trialRow->setContentsMargins(16, 8, 16, 8);
    m_trial = new QLineEdit(this);
    m_trial->setPlaceholderText(key("tts_engine_trial_text_placeholder"));
    m_trial->setToolTip(key("tts_engine_trial_text_desc"));
    m_trial->setText(pairedText("你好，这是一段试听文字。", "Hello, this is a trial text."));
    trialRow->addWidget(m_trial);
    column->addLayout(trialRow);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget;
    m_list = new QVBoxLayout(body);
    m_list->setContentsMargins(16, 0, 16, 16);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);

    ListenController::instance().initTtsEngines();
    connect(&VoiceList::instance(), &VoiceList::changed, this, &TtsEnginePage::rebuild);
    rebuild();
}

void TtsEnginePage::rebuild()
{
    while (QLayoutItem *item = m_list->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const QList<TTSVoice> &voices = VoiceList::instance().voices();
    if (voices.isEmpty())
        m_list->addWidget(new QLabel(key("tts_engine_empty")));
    QString group;
    for (const TTSVoice &voice : voices) {
        const QString g = voice.group.value_or(QString());
        if (g != group) {
            group = g;
            auto *title = new QLabel(g == QLatin1String(kSystemVoiceGroup) ? key("tts_engine_system")
                                     : g == QLatin1String(kUncategorizedVoiceGroup) ? key("tts_engine_uncategorized")
                                                                                    : g);
            QFont f = title->font();
            f.setBold(true);
            title->setFont(f);
            title->setContentsMargins(0, 12, 0, 4);
            m_list->addWidget(title);
        }
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("voice:") + voice.id);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 2, 0, 2);
        QString text = voice.name;
        if (voice.locale && !voice.locale->isEmpty())
            text += QStringLiteral(" · ") + localeDisplayName(*voice.locale);
        if (isHttpVoice(voice)) {
            text += QStringLiteral(" · ") + hostOf(*voice.url);
            try {
                const QString headers = maskedHeaders(parseHttpVoiceParams(voice.params).headers);
                if (!headers.isEmpty())
                    row->setToolTip(headers);
            } catch (const std::exception &) {
            }
        }
        auto *label = new QLabel(text, row);
        label->setTextFormat(Qt::PlainText);
        line->addWidget(label, 1);
        auto addButton = [&](const QString &icon, const QString &name, std::function<void()> action) {
            auto *b = new QToolButton(row);
            b->setObjectName(name);
            b->setIcon(materialIcon(icon, 18, currentAppTheme().colors.foreground));
            b->setAutoRaise(true);
            connect(b, &QToolButton::clicked, this, std::move(action));
            line->addWidget(b);
        };
        const QString id = voice.id;
        addButton(QStringLiteral("play_arrow"), QStringLiteral("try"), [this, id] {
            ListenController::instance().tryVoice(id, m_trial->text());
        });
        if (isHttpVoice(voice)) {
            const TTSVoice copy = voice;
            addButton(QStringLiteral("edit"), QStringLiteral("edit"), [this, copy] { HttpVoiceEditor(copy, this).exec(); });
            addButton(QStringLiteral("delete"), QStringLiteral("delete"), [id] {
                try {
                    if (TtsVoiceDao *dao = ServiceLocator::instance().tryGet<TtsVoiceDao>())
                        dao->deleteVoicesByIds({ id });
                    showToast(key("tts_engine_delete_success"));
                } catch (const std::exception &e) {
                    log().error(QStringLiteral("failed delete voice"), e);
                }
            });
        }
        m_list->addWidget(row);
    }
    m_list->addStretch();
}
