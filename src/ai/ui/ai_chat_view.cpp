/*
 * Draws a chat session as a column of message rows above an input area with the model choice. The
 * session holds the messages and the view follows its signals: an added message gets a row through
 * addRow, a changed one is redrawn by updateRow, and a change of the busy state goes to
 * refreshState. m_rows runs parallel to the session's messages, so one index serves both. Typed
 * text goes to the session through sendInput, and its row is drawn when the session reports the
 * message. A change of the settings refills the model box and refreshes the state.
 */
#include "ai/ui/ai_chat_view.h"

#include "ai/ai_settings_controller.h"
#include "ai/chat_session.h"
#include "ai/ui/markdown_view.h"
#include "i18n/locale_settings.h"
#include "i18n/paired_text.h"
#include "view/widgets/app_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// Plain text format shows tags in a message as typed; the default would guess and might render
// them.
QLabel *plainLabel(const QString &text)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QColor mutedColor(const QWidget *w) { return w->palette().color(QPalette::PlaceholderText); }
} // namespace

AiChatView::AiChatView(AiChatSession &session, AiSettingsController &settings, QWidget *parent)
    : QWidget(parent), m_session(session), m_settings(settings), m_scroll(new QScrollArea), m_list(new QWidget),
      m_column(new QVBoxLayout(m_list)), m_models(new QComboBox), m_input(new QPlainTextEdit)
{
    setObjectName(QStringLiteral("AiChatView"));
    const std::shared_ptr<const Translations> tr = currentTranslations();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_column->setContentsMargins(16, 12, 16, 12);
    m_column->setSpacing(12);
    m_placeholder = plainLabel(tr->keyText("ai_chat_placeholder"));
    m_placeholder->setAlignment(Qt::AlignCenter);
    m_column->addWidget(m_placeholder);
    // The stretch stays the last item and pushes the rows up; addRow inserts in front of it.
    m_column->addStretch(1);
    m_scroll->setWidget(m_list);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(m_scroll, 1);
    // Follow the growing answer only while the user stays at the end.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // Within 8 pixels of the end counts as the end: with a maximum of 1000, 992 keeps
        // following and 991 stops it.
        m_following = value >= m_scroll->verticalScrollBar()->maximum() - 8;
    });
    // Growing content raises the maximum without moving the value, so m_following still says
    // whether the user was at the end before the growth.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int max) {
        if (m_following)
            m_scroll->verticalScrollBar()->setValue(max);
    });

    auto *bottom = new QWidget;
    auto *bottomColumn = new QVBoxLayout(bottom);
    bottomColumn->setContentsMargins(16, 8, 16, 12);
    bottomColumn->setSpacing(6);
    auto *noModelsRow = new QHBoxLayout;
    m_noModels = plainLabel(tr->keyText("ai_chat_no_models"));
    m_openSettings = secondaryButton(tr->keyText("ai_model_setting"));
    connect(m_openSettings, &QPushButton::clicked, this, [this] {
        if (m_onOpenSettings)
            m_onOpenSettings();
    });
    noModelsRow->addWidget(m_noModels, 1);
    noModelsRow->addWidget(m_openSettings);
    bottomColumn->addLayout(noModelsRow);
    m_insecure = plainLabel(QString());
    bottomColumn->addWidget(m_insecure);
    auto *controls = new QHBoxLayout;
    m_models->setPlaceholderText(tr->keyText("ai_chat_select_model"));
    m_models->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    controls->addWidget(m_models);
    m_status = plainLabel(QString());
    controls->addWidget(m_status, 1);
    bottomColumn->addLayout(controls);
    auto *inputRow = new QHBoxLayout;
    m_input->setPlaceholderText(tr->keyText("ai_chat_input_placeholder"));
    m_input->setFixedHeight(72);
    m_input->installEventFilter(this);
    // The viewport is watched rather than the view, because the bubble widths are worked out from
    // its width.
    m_scroll->viewport()->installEventFilter(this);
    m_send = primaryButton(tr->keyText("ai_chat_send"));
    inputRow->addWidget(m_input, 1);
    inputRow->addWidget(m_send, 0, Qt::AlignBottom);
    bottomColumn->addLayout(inputRow);
    outer->addWidget(bottom);

    connect(m_send, &QPushButton::clicked, this, [this] {
        if (m_session.isBusy())
            m_session.cancel();
        else
            sendInput();
    });
    // activated comes only from a choice by the user, so refilling the box in refreshModels does
    // not select a model. Box entries have the order of availableModels(), which makes i valid for
    // both; the bounds check covers a list that has become shorter.
    connect(m_models, &QComboBox::activated, this, [this](int i) {
        const auto choices = m_settings.availableModels();
        if (i >= 0 && i < choices.size())
            m_settings.selectModel(choices[i].provider, choices[i].model.id);
    });
    connect(&m_settings, &AiSettingsController::changed, this, [this] {
        refreshModels();
        refreshState();
    });
    connect(&m_session, &AiChatSession::messageAdded, this, &AiChatView::addRow);
    connect(&m_session, &AiChatSession::messageUpdated, this, &AiChatView::updateRow);
    connect(&m_session, &AiChatSession::busyChanged, this, &AiChatView::refreshState);

    // The session may already hold messages, which were added before the signals were connected.
    for (int i = 0; i < m_session.messages().size(); ++i)
        addRow(i);
    refreshModels();
    refreshState();
}

void AiChatView::setInputText(const QString &text)
{
    m_input->setPlainText(text);
    QTextCursor cursor = m_input->textCursor();
    cursor.movePosition(QTextCursor::End);
    m_input->setTextCursor(cursor);
    m_input->setFocus();
}

bool AiChatView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        fitUserBubbles();
    if (watched == m_input && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Enter sends and Shift+Enter goes on to the editor as a line break. While an answer is
        // running Enter is still swallowed, so the draft stays as it is.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & Qt::ShiftModifier)) {
            if (!m_session.isBusy())
                sendInput();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void AiChatView::sendInput()
{
    const QString text = m_input->toPlainText();
    if (text.trimmed().isEmpty())
        return;
    // The text is cleared only once the session has taken it; a refused message stays in the box
    // for another try.
    if (m_session.send(text))
        m_input->clear();
}

void AiChatView::addRow(int index)
{
    const AiChatMessage &m = m_session.messages()[index];
    Row row;
    auto *frame = new QFrame;
    auto *column = new QVBoxLayout(frame);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(4);
    switch (m.role) {
    case AiChatMessage::Role::user:
        frame->setObjectName(QStringLiteral("AiUserMessage"));
        frame->setStyleSheet(QStringLiteral("QFrame#AiUserMessage { background: palette(alternate-base); border-radius: 10px; }"));
        row.text = plainLabel(m.content);
        column->addWidget(row.text);
        break;
    case AiChatMessage::Role::assistant:
        frame->setObjectName(QStringLiteral("AiAnswer"));
        row.reasoning = plainLabel(QString());
        row.reasoning->setStyleSheet(QStringLiteral("color: %1;").arg(mutedColor(this).name()));
        row.reasoning->hide();
        column->addWidget(row.reasoning);
        row.answer = new MarkdownStreamView;
        column->addWidget(row.answer);
        break;
    case AiChatMessage::Role::tool:
        frame->setObjectName(QStringLiteral("AiToolCall"));
        row.text = plainLabel(currentTranslations()->keyText("ai_chat_tool_call") + QStringLiteral(": ") + m.toolName);
        row.text->setStyleSheet(QStringLiteral("color: %1;").arg(mutedColor(this).name()));
        column->addWidget(row.text);
        break;
    case AiChatMessage::Role::error:
        frame->setObjectName(QStringLiteral("AiError"));
        row.text = plainLabel(m.content);
        row.text->setStyleSheet(QStringLiteral("color: #E53935;"));
        column->addWidget(row.text);
        break;
    }
    row.widget = frame;
    // Inserted before the closing stretch. User messages keep to the right at their own width,
    // while no alignment lets the other rows fill the column.
    m_column->insertWidget(m_column->count() - 1, frame, 0, m.role == AiChatMessage::Role::user ? Qt::AlignRight : Qt::Alignment());
    // Blank rows keep the index aligned with the session: with 2 rows and index 4, places 2 and 3
    // are filled first. Code that walks m_rows therefore has to expect null pointers.
    while (m_rows.size() < index)
        m_rows << Row {};
    m_rows.insert(index, row);
    m_placeholder->hide();
    // Needs the row in m_rows, where it looks it up; an assistant row gets its text here.
    updateRow(index);
    fitUserBubbles();
}

void AiChatView::fitUserBubbles()
{
    // A word-wrapped label in a right-aligned row takes the width of its first line's hint and
    // cuts the rest: each bubble gets the width its text needs, up to four fifths of the view,
    // and wraps inside that.
    const int room = std::max(120, m_scroll->viewport()->width() - 24);
    // A view 500 wide gives 400. Narrow views get more than four fifths: at 220, room is 196 and
    // wins over 176.
    const int most = std::max(std::min(room, 200), m_scroll->viewport()->width() * 4 / 5);
    for (const Row &row : std::as_const(m_rows)) {
        if (!row.widget || row.widget->objectName() != QLatin1String("AiUserMessage") || !row.text)
            continue;
        const QMargins margins = row.widget->layout()->contentsMargins();
        // Measured without word wrap in a huge rectangle, so the width is that of the longest line
        // the user typed. A text 300 wide gets 324: margins of 10 on each side and 4 spare.
        const int textWidth = row.text->fontMetrics().boundingRect(QRect(0, 0, 100000, 100000), Qt::TextExpandTabs, row.text->text()).width();
        row.widget->setFixedWidth(std::min(most, textWidth + margins.left() + margins.right() + 4));
    }
}

void AiChatView::updateRow(int index)
{
    if (index < 0 || index >= m_rows.size() || index >= m_session.messages().size())
        return;
    const AiChatMessage &m = m_session.messages()[index];
    Row &row = m_rows[index];
    if (row.answer) {
        // While nothing has arrived yet the label shows just the heading, as a sign of work. It
        // disappears with the first answer text if there is no reasoning.
        if (!m.reasoning.isEmpty() || (m.streaming && m.content.isEmpty())) {
            const QString head = currentTranslations()->keyText("ai_chat_thinking");
            row.reasoning->setText(m.reasoning.isEmpty() ? head : head + QStringLiteral("\n") + m.reasoning);
            row.reasoning->show();
        } else {
            row.reasoning->hide();
        }
        if (m.streaming) {
            row.answer->updateMarkdownText(m.content);
        } else {
            // The finished text is set afresh, and a view without text is hidden, as in a message
            // that holds only reasoning.
            row.answer->setMarkdownText(m.content);
            row.answer->setVisible(!m.content.isEmpty());
        }
    } else if (row.text && m.role == AiChatMessage::Role::error) {
        // User and tool rows keep the text they got in addRow; of the plain labels only errors are
        // rewritten.
        row.text->setText(m.content);
    }
}

MarkdownStreamView *AiChatView::answerView(int messageIndex) const
{
    return messageIndex >= 0 && messageIndex < m_rows.size() ? m_rows[messageIndex].answer : nullptr;
}

QWidget *AiChatView::messageWidget(int messageIndex) const
{
    return messageIndex >= 0 && messageIndex < m_rows.size() ? m_rows[messageIndex].widget : nullptr;
}

void AiChatView::refreshModels()
{
    m_models->clear();
    const auto choices = m_settings.availableModels();
    const std::optional<AiModel> current = m_settings.currentModel();
    int selected = -1;
    for (int i = 0; i < choices.size(); ++i) {
        const auto &c = choices[i];
        m_models->addItem((c.model.name.isEmpty() ? c.model.id : c.model.name) + QStringLiteral(" · ")
                          + aiProviderDisplayName(c.provider));
        // Both are compared, since two providers may offer the same model id. Without a match
        // selected stays -1 and the box shows its placeholder.
        if (current && m_settings.setting().provider == c.provider && current->id == c.model.id)
            selected = i;
    }
    m_models->setCurrentIndex(selected);
}

void AiChatView::refreshState()
{
    const std::shared_ptr<const Translations> tr = currentTranslations();
    const bool hasModel = m_settings.currentModel().has_value();
    m_noModels->setVisible(!hasModel);
    m_openSettings->setVisible(!hasModel);
    m_models->setVisible(!m_settings.availableModels().isEmpty());
    const std::optional<AiProviderConfig> config = m_settings.currentConfig();
    const bool insecure = config && isInsecureRemoteUrl(config->apiUrl);
    m_insecure->setVisible(insecure);
    if (insecure)
        m_insecure->setText(pairedText("警告：接口地址使用未加密的 http，API 密钥和对话会以明文传输。",
                                     "Warning: the API URL uses unencrypted http; the key and the conversation travel in the clear."));
    const bool busy = m_session.isBusy();
    m_send->setText(busy ? tr->keyText("ai_chat_cancel") : tr->keyText("ai_chat_send"));
    // Stays usable while busy even without a model, because the button then cancels.
    m_send->setEnabled(busy || hasModel);
    m_status->setText(busy ? tr->keyText("ai_chat_generating") : QString());
    // Also runs on a settings change while idle, so flush() is called again on answers finished
    // earlier.
    if (!busy)
        for (const Row &row : m_rows)
            if (row.answer)
                row.answer->flush();
}
