#pragma once

#include "ai/ai_config.h"

#include <QWidget>

#include <memory>

class AiChatSession;
class AiChatView;
class AiSettingsController;
class AppRouter;
class QComboBox;
class QLineEdit;
class QListWidget;
class QLabel;
class QPushButton;
class ToggleSwitch;

// The page of AiSettingRoute: provider, API URL, key (a password field), models and the
// local-tools switch. Every change is stored at once.
class AiSettingPage : public QWidget {
    Q_OBJECT
public:
    explicit AiSettingPage(bool fromSetting, QWidget *parent = nullptr);

    QComboBox *providerPicker() const { return m_provider; }
    QLineEdit *urlField() const { return m_url; }
    QLineEdit *keyField() const { return m_key; }
    QListWidget *modelList() const { return m_modelList; }
    ToggleSwitch *toolsSwitch() const { return m_tools; }
    QLabel *insecureWarning() const { return m_insecure; }
    // Adds or (with an index) replaces a model and stores the config.
    void putModel(const AiModel &model, int index = -1);

private:
    void loadProvider(AIProviderEnum provider);
    void store();
    void editModel(int index);
    void refreshModels();
    AIProviderEnum chosenProvider() const;

    AiSettingsController &m_settings;
    QComboBox *m_provider;
    QLineEdit *m_url;
    QLineEdit *m_key;
    QListWidget *m_modelList;
    ToggleSwitch *m_tools;
    QLabel *m_insecure;
    QList<AiModel> m_models;
};

// The page of AiChatRoute: one conversation kept while the page lives.
class AiChatPage : public QWidget {
    Q_OBJECT
public:
    explicit AiChatPage(AppRouter &router, QWidget *parent = nullptr);
    ~AiChatPage() override;
    AiChatView *chatView() const { return m_view; }
    AiChatSession &session() const { return *m_session; }

private:
    std::unique_ptr<AiChatSession> m_session;
    AiChatView *m_view;
};

// The page of AiReaderRoute, over the open reader (whose scope stays alive): the preset prompts
// fill the input with the open book as context; initialText goes into the input unsent.
class AiReaderPage : public QWidget {
    Q_OBJECT
public:
    AiReaderPage(AppRouter &router, const QString &initialText, QWidget *parent = nullptr);
    ~AiReaderPage() override;
    AiChatView *chatView() const { return m_view; }
    AiChatSession &session() const { return *m_session; }
    QList<QPushButton *> promptButtons() const { return m_prompts; }
    QPushButton *closeButton() const { return m_close; }

private:
    std::unique_ptr<AiChatSession> m_session;
    AiChatView *m_view;
    QList<QPushButton *> m_prompts;
    QPushButton *m_close;
    QString m_selected;
};

// The text a preset prompt puts into the input: the prompt, then the open book.
QString presetPromptText(const char *valueKey, const QString &bookTitle, const QString &author, const QString &chapter);

// Puts the assistant's pages on their routes.
void installAi(AppRouter &router);
