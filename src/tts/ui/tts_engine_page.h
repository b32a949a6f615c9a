#pragma once

#include "data/database/rows.h"

#include <QDialog>
#include <QWidget>

#include <optional>

class QLineEdit;
class QComboBox;
class QPlainTextEdit;
class QLabel;
class QVBoxLayout;

// The editor of one HTTP voice: name, URL, voice, locale, group, method, headers (a JSON object)
// and body. Save refuses a missing name, URL or voice and headers that are no JSON object; the
// address's host is shown under the URL, and header values are masked until shown.
class HttpVoiceEditor : public QDialog {
    Q_OBJECT
public:
    explicit HttpVoiceEditor(const std::optional<TTSVoice> &voice, QWidget *parent = nullptr);
    // The voice as edited; valid after a successful save.
    const TTSVoice &voice() const { return m_voice; }
    QLineEdit *nameEdit() const { return m_name; }
    QLineEdit *urlEdit() const { return m_url; }
    QLineEdit *voiceEdit() const { return m_voiceId; }
    QPlainTextEdit *headersEdit() const { return m_headers; }
    QLabel *errorLabel() const { return m_error; }
    QLabel *hostLabel() const { return m_host; }
    // Checks and, when everything holds, stores the voice and accepts.
    bool save();

private:
    TTSVoice m_voice;
    bool m_isNew;
    QLineEdit *m_name;
    QLineEdit *m_url;
    QLabel *m_host;
    QLineEdit *m_voiceId;
    QLineEdit *m_locale;
    QLineEdit *m_group;
    QComboBox *m_method;
    QPlainTextEdit *m_headers;
    QPlainTextEdit *m_body;
    QLabel *m_error;
};

// The speech-engine page: the platform engine's voices (read-only) and the user's HTTP voices,
// added, edited, deleted and tried with a trial text.
class TtsEnginePage : public QWidget {
    Q_OBJECT
public:
    explicit TtsEnginePage(QWidget *parent = nullptr);
    QLineEdit *trialText() const { return m_trial; }

private:
    void rebuild();

    QVBoxLayout *m_list;
    QLineEdit *m_trial;
};
