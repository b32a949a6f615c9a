#pragma once

#include <QString>

#include <functional>

// A speech engine as the read-aloud controller drives it: one paragraph per speak call. The
// engine reports the end of a spoken text through `finished` and a failure through `failed`;
// stop() and a later speak() never report the text they replaced.
class TtsEngine {
public:
    virtual ~TtsEngine() = default;

    // Connects to the engine; false when it cannot speak (the reason in `error`).
    virtual bool start(QString &error) = 0;
    // Names of the voices the engine offers.
    virtual QStringList voiceNames() const = 0;
    virtual void setVoice(const QString &name) = 0;
    // Qt's scale: -1 (slowest) to 1 (fastest), 0 normal.
    virtual void setRate(double rate) = 0;
    virtual void speak(const QString &text) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void stop() = 0;

    std::function<void()> finished;
    std::function<void(const QString &error)> failed;
};
