#include "tts/listen_controller.h"

#include "app/core/logger.h"
#include "i18n/locale_settings.h"

ListenController &ListenController::instance()
{
    static ListenController *controller = new ListenController;
    return *controller;
}

int ListenController::addParagraphListener(ParagraphListener listener)
{
    const int id = m_nextId++;
    m_paragraphListeners.emplace(id, std::move(listener));
    return id;
}

void ListenController::removeParagraphListener(int id) { m_paragraphListeners.erase(id); }

int ListenController::addStateListener(StateListener listener)
{
    const int id = m_nextId++;
    m_stateListeners.emplace(id, std::move(listener));
    return id;
}

void ListenController::removeStateListener(int id) { m_stateListeners.erase(id); }

void ListenController::togglePlayback()
{
    if (m_status == TTSStatus::stopping || m_status == TTSStatus::pausing)
        return;
    classLogger<ListenController>().info(currentTranslations()->keyText("listen_no_voice"));
}

void ListenController::playChapter(int sectionIndex, int paragraphIndex, bool, bool play)
{
    m_sectionIndex = sectionIndex;
    m_paragraphIndex = paragraphIndex;
    if (play)
        classLogger<ListenController>().info(currentTranslations()->keyText("listen_no_voice"));
}
