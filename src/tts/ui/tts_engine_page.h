#pragma once

#include "data/database/rows.h"

#include "tts/ui/voice_list_view.h"

#include <QWidget>

#include <optional>

class QLineEdit;
class QComboBox;
class QPlainTextEdit;
class QLabel;
class QListView;
class QPushButton;

// The editor of one HTTP voice: name, URL, voice, locale, group, method, headers (a JSON object)
// and body, on the dialog card. Save refuses a missing name, URL or voice and headers that are no
// JSON object; the address's host is shown under the URL, and header values are masked until
// shown. Opened with openHttpVoiceEditor; closes itself after a successful save or on cancel.
class HttpVoiceEditor : public QWidget {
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
    QPushButton *saveButton() const { return m_save; }
    // Checks and, when everything holds, stores the voice and closes.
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
    QPushButton *m_save;
};

// Shows the editor of a voice (a new one without) over the context's window.
HttpVoiceEditor *openHttpVoiceEditor(QWidget *context, const std::optional<TTSVoice> &voice);

// The speech-engine page: the platform engine's voices (read-only, read in the background) and
// the user's HTTP voices, added, edited, deleted and tried with a trial text. The voices are
// rows of one list view, however many the engine has.
class TtsEnginePage : public QWidget {
    Q_OBJECT
public:
    explicit TtsEnginePage(QWidget *parent = nullptr);
    QLineEdit *trialText() const { return m_trial; }
    QListView *voiceView() const { return m_view; }
    VoiceListModel *voiceModel() const { return m_model; }
    QPushButton *addButton() const { return m_add; }
    // The label shown while the engine's voices are read and when there are none.
    QLabel *statusLabel() const { return m_status; }
    // What a click on an action icon of a voice's row does.
    void runAction(const QString &voiceId, VoiceAction action);

private:
    void refresh();

    QLineEdit *m_trial;
    QPushButton *m_add;
    QLabel *m_status;
    QListView *m_view;
    VoiceListModel *m_model;
};
