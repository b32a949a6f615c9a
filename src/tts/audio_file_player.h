#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QAudioOutput;
class QMediaPlayer;

// Plays synthesised audio files through Qt Multimedia with two players: one plays while the
// other already holds the next file, so the next paragraph starts without a load.
class AudioFilePlayer : public QObject {
    Q_OBJECT
public:
    explicit AudioFilePlayer(QObject *parent = nullptr);
    ~AudioFilePlayer() override;

    // Creates the two players once.
    void start();
    void play(const QString &path);
    // Loads the file into the idle player.
    void prepare(const QString &path);
    void pause();
    void resume();
    void stop();
    QString currentPath() const { return m_currentPath; }
    // The file of the last play call, kept after it ended.
    QString lastPlayedPath() const { return m_lastPlayed; }

    std::function<void()> finished;
    std::function<void(const QString &error)> failed;

private:
    struct Slot {
        QMediaPlayer *player = nullptr;
        QAudioOutput *output = nullptr;
        QString path;
    };
    Slot &current() { return m_slots[m_current]; }
    Slot &idle() { return m_slots[1 - m_current]; }

    Slot m_slots[2];
    int m_current = 0;
    QString m_currentPath;
    QString m_lastPlayed;
};
