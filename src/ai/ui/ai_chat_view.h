#pragma once

#include <QWidget>

#include <functional>

class AiChatSession;
class AiSettingsController;
class MarkdownStreamView;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// The conversation of one AiChatSession with its input row: model picker, text input (Enter
// sends, Shift+Enter breaks the line) and the send / stop button. Views only: the session does
// the talking.
class AiChatView : public QWidget {
    Q_OBJECT
public:
    AiChatView(AiChatSession &session, AiSettingsController &settings, QWidget *parent = nullptr);

    QPlainTextEdit *input() const { return m_input; }
    QPushButton *sendButton() const { return m_send; }
    QComboBox *modelPicker() const { return m_models; }
    QLabel *noModelsLabel() const { return m_noModels; }
    QPushButton *settingsButton() const { return m_openSettings; }
    QLabel *insecureWarning() const { return m_insecure; }
    // The answer view of a message, when that message is an answer.
    MarkdownStreamView *answerView(int messageIndex) const;
    QWidget *messageWidget(int messageIndex) const;
    int messageWidgetCount() const { return int(m_rows.size()); }

    void setInputText(const QString &text);
    // The "no models" button: opens the AI settings page.
    void setOpenSettings(std::function<void()> open) { m_onOpenSettings = std::move(open); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void sendInput();
    void addRow(int index);
    void updateRow(int index);
    void refreshModels();
    void refreshState();
    void scrollToEndIfFollowing();
    void fitUserBubbles();

    struct Row {
        QWidget *widget = nullptr;
        QLabel *text = nullptr;      // user, tool and error rows
        QLabel *reasoning = nullptr; // answers
        MarkdownStreamView *answer = nullptr;
    };

    AiChatSession &m_session;
    AiSettingsController &m_settings;
    QScrollArea *m_scroll;
    QWidget *m_list;
    QVBoxLayout *m_column;
    QLabel *m_placeholder;
    QLabel *m_noModels;
    QPushButton *m_openSettings;
    QLabel *m_insecure;
    QLabel *m_status;
    QComboBox *m_models;
    QPlainTextEdit *m_input;
    QPushButton *m_send;
    QList<Row> m_rows;
    bool m_following = true;
    std::function<void()> m_onOpenSettings;
};
