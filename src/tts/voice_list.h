#pragma once

#include "data/database/rows.h"
#include "data/database/stream.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QVariantMap>

#include <functional>

// The group of the platform engine's voices; user voices without one are uncategorized.
inline constexpr const char *kSystemVoiceGroup = "system";
inline constexpr const char *kUncategorizedVoiceGroup = "uncategorized";

// A platform engine voice ("name", "locale", "gender" of Qt's voice) as a voice row: its id is
// its name, it is local and has no URL.
TTSVoice mapSystemVoice(const QVariantMap &map);
// A user's HTTP voice: one with a URL.
bool isHttpVoice(const TTSVoice &voice);

// The process-wide voice list: the speech engines' voices followed by the user's voices.
class VoiceList : public QObject {
    Q_OBJECT
public:
    static VoiceList &instance();

    const QList<TTSVoice> &voices() const { return m_voices; }
    const TTSVoice *find(const QString &id) const;
    bool loaded() const { return m_loaded; }

    // How the platform engine's voice maps are read; asked once, on the first load that wants them.
    void setSystemVoiceSource(std::function<QList<QVariantMap>()> source);
    // Engine voices are read once; with `force` the user's voices are read again.
    void load(bool force, bool withSystem);
    // Reads the engine's voices on a thread of their own with `lister` (callable on any thread)
    // unless they are read or being read; the list changes when they arrive. The user's voices
    // are read here when they were not yet.
    void loadSystemInBackground(std::function<QList<QVariantMap>()> lister);
    // The engine's voices are being read in the background.
    bool systemLoading() const { return m_systemLoading; }
    // A new list of the user's voices (from the watched table).
    void setUserVoices(const QList<TTSVoice> &voices);
    // Follows the table: every emitted list replaces the user's voices.
    void watch(const Stream<QList<TTSVoice>> &stream);
    void resetForTest();

signals:
    void changed();

private:
    void rebuild();

    std::function<QList<QVariantMap>()> m_systemSource;
    bool m_systemLoaded = false;
    bool m_systemLoading = false;
    int m_generation = 0; // a reset drops what an older background read brings
    bool m_loaded = false;
    QList<TTSVoice> m_system;
    QList<TTSVoice> m_user;
    QList<TTSVoice> m_voices;
    QHash<QString, qsizetype> m_index; // id -> position in m_voices
    Subscription m_watch;
};

// loadTtsVoices: the voice list once per process, again with `force`; with `withSystem` the
// platform engine is asked for its voices (the first time only).
void loadTtsVoices(bool force = false, bool withSystem = true);
// The platform engine's voices as rows; a failure is logged and gives none.
QList<TTSVoice> loadSystemVoices(const std::function<QList<QVariantMap>()> &source);

// Start-up step "tts_voices": once per process, follows the table tts_voice and reloads the
// user's voices on every change.
void initVoiceList();
