#pragma once

#include <QFuture>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>

struct TTSVoice;

// A speech engine as the read-aloud controller drives it: one paragraph per speak call. The
// engine reports the end of a spoken text through `finished` and a failure through `failed`;
// stop() and a later speak() never report the text they replaced.
class TtsEngine {
public:
    virtual ~TtsEngine() = default;

    // Connects to the engine; false when it cannot speak (the reason in `error`).
    virtual bool start(QString &error) = 0;
    // Done once start() returns without waiting: the platform engine first connects on a thread
    // of its own, for seconds. Engines that start at once are done from the outset.
    virtual QFuture<void> whenStartable() { return QtFuture::makeReadyFuture(); }
    // The platform engine's voices as maps ("name", "locale", "gender"); other engines none.
    virtual QList<QVariantMap> voiceMaps() const { return {}; }
    // A function that gives the same maps on any thread, without starting the engine (the voice
    // list reads them on a worker). By default a copy of voiceMaps as it is now.
    virtual std::function<QList<QVariantMap>()> voiceLister() const
    {
        return [maps = voiceMaps()] { return maps; };
    }
    virtual void setVoice(const TTSVoice &voice) = 0;
    // The rate multiplier, 0.5 to 3.0.
    virtual void setRate(double rate) = 0;
    // The book being read (engines that cache audio per book).
    virtual void setBook(const QString &bookId) {}
    // `next` is the paragraph that follows, for engines that prepare ahead (empty at the end).
    virtual void speak(const QString &text, const QString &next) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void stop() = 0;
    // Drops every synthesis request still under way.
    virtual void cancelPendingSynthesis() {}

    std::function<void()> finished;
    std::function<void(const QString &error)> failed;
};
