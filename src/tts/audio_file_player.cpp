/*
 * Plays local audio files through two player slots that swap roles. A file is loaded into the idle
 * slot by prepare, and a play call for that same path switches slots instead of loading again.
 * m_currentPath is non-empty only while an end or an error still has to be reported.
 */
#include "tts/audio_file_player.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QUrl>

AudioFilePlayer::AudioFilePlayer(QObject *parent) : QObject(parent) {}

AudioFilePlayer::~AudioFilePlayer()
{
    for (Slot &slot : m_slots)
        if (slot.player)
            slot.player->stop();
}

void AudioFilePlayer::start()
{
    // Both slots are filled together, so the first one tells for both. Calling again is harmless,
    // which lets play and prepare call this themselves.
    if (m_slots[0].player)
        return;
    for (int i = 0; i < 2; ++i) {
        Slot &slot = m_slots[i];
        slot.player = new QMediaPlayer(this);
        slot.output = new QAudioOutput(this);
        slot.player->setAudioOutput(slot.output);
        connect(slot.player, &QMediaPlayer::mediaStatusChanged, this, [this, i](QMediaPlayer::MediaStatus status) {
            // Only the current slot may report. The path is cleared before the callback, because
            // the callback may call play, which sets a new one.
            if (i == m_current && status == QMediaPlayer::EndOfMedia && !m_currentPath.isEmpty()) {
                m_currentPath.clear();
                if (finished)
                    finished();
            }
        });
        connect(slot.player, &QMediaPlayer::errorOccurred, this, [this, i](QMediaPlayer::Error, const QString &error) {
            if (i == m_current && !m_currentPath.isEmpty()) {
                m_currentPath.clear();
                if (failed)
                    failed(error);
            }
        });
    }
}

void AudioFilePlayer::prepare(const QString &path)
{
    start();
    Slot &slot = idle();
    if (slot.path == path)
        return;
    slot.path = path;
    slot.player->setSource(QUrl::fromLocalFile(path));
}

void AudioFilePlayer::play(const QString &path)
{
    start();
    // Silences the old file before a swap, otherwise both players would sound together.
    current().player->stop();
    if (idle().path == path) {
        // Turns 0 into 1 and 1 into 0; the slot just left becomes the idle one.
        m_current = 1 - m_current;
    } else {
        current().path = path;
        current().player->setSource(QUrl::fromLocalFile(path));
    }
    m_currentPath = path;
    m_lastPlayed = path;
    current().player->play();
}

void AudioFilePlayer::pause()
{
    if (current().player)
        current().player->pause();
}

void AudioFilePlayer::resume()
{
    if (current().player)
        current().player->play();
}

void AudioFilePlayer::stop()
{
    // Cleared first, so signals caused by stopping the players report nothing.
    m_currentPath.clear();
    for (Slot &slot : m_slots)
        if (slot.player)
            slot.player->stop();
}
