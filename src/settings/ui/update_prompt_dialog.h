#pragma once

#include <QString>
#include <QWidget>

class QPushButton;
class UpdateChecker;

// The prompt's texts for a language code; codes other than "zh" read the English row.
struct UpdateMessages {
    QString languageCode;
    QString title() const;
    QString body(const QString &appName, const QString &storeVersion, const QString &installedVersion) const;
    QString prompt() const;
    QString ignoreButton() const;
    QString laterButton() const;
    QString updateButton() const;
    QString releaseNotesLabel() const;
};
// The interface's language ("zh" or "en").
UpdateMessages currentUpdateMessages();

// "Update App?": the new version, its release notes (plain text) and ignore / later / update;
// a blocking update offers only the update button, which leaves the prompt open.
class UpdatePromptDialog : public QWidget {
    Q_OBJECT
public:
    UpdatePromptDialog(UpdateChecker &checker, UpdateMessages messages, QWidget *parent = nullptr);
    QPushButton *ignoreButton() const { return m_ignore; }
    QPushButton *laterButton() const { return m_later; }
    QPushButton *updateButton() const { return m_update; }

private:
    QPushButton *m_ignore = nullptr;
    QPushButton *m_later = nullptr;
    QPushButton *m_update = nullptr;
};

// Stores the prompt time and version, then shows the prompt over the context; returns at once.
void showUpdatePrompt(QWidget *context, UpdateChecker &checker);
