#pragma once

#include "app/core/app_enums.h"

#include <QObject>
#include <QString>

#include <functional>
#include <map>

// The process's one read-aloud controller. Stand-in until read-aloud exists: no engine ever
// runs, so its status stays shutdown and its listeners are kept but never called.
class ListenController : public QObject {
    Q_OBJECT
public:
    using ParagraphListener = std::function<void(int sectionIndex, int paragraphIndex)>;
    using StateListener = std::function<void()>;

    static ListenController &instance();

    TTSStatus status() const { return m_status; }
    bool isShutDown() const { return m_status == TTSStatus::shutdown; }
    const QString &bookId() const { return m_bookId; }
    int currentSectionIndex() const { return m_sectionIndex; }
    int currentParagraphIndex() const { return m_paragraphIndex; }

    // Listeners are removed by the id they were given.
    int addParagraphListener(ParagraphListener listener);
    void removeParagraphListener(int id);
    int addStateListener(StateListener listener);
    void removeStateListener(int id);
    std::size_t paragraphListenerCount() const { return m_paragraphListeners.size(); }
    std::size_t stateListenerCount() const { return m_stateListeners.size(); }

    // Play or pause; nothing while stopping or pausing. No voice exists yet: it only logs
    // "没有可用语音" / "No available voices".
    void togglePlayback();
    // Makes the book current (the stand-in keeps only its id).
    void setCurrentBook(const QString &bookId) { m_bookId = bookId; }
    // Stands at the section and paragraph; with play on it would speak, which no voice allows
    // yet: it logs "没有可用语音" / "No available voices".
    void playChapter(int sectionIndex, int paragraphIndex, bool mapParagraph, bool play);

private:
    ListenController() = default;

    TTSStatus m_status = TTSStatus::shutdown;
    QString m_bookId;
    int m_sectionIndex = -1;
    int m_paragraphIndex = -1;
    int m_nextId = 1;
    std::map<int, ParagraphListener> m_paragraphListeners;
    std::map<int, StateListener> m_stateListeners;
};
