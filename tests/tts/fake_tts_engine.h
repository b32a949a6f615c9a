/*
 * Stands in for a speech engine so that a test can drive playback by hand. Calls are logged or
 * counted and nothing sounds; startOk and startable decide how a start turns out. The content
 * builder supplies the matching input, a chapter of numbered paragraphs made from plain strings.
 */
#pragma once

#include "data/database/rows.h"
#include "layout/content/chapter_content.h"
#include "tts/tts_engine.h"

#include <QStringList>

#include <functional>
#include <memory>

namespace testenv {

// Records calls; a paragraph ends only when the test says so.
struct FakeEngine : TtsEngine {
    bool startOk = true;
    QStringList names{ QStringLiteral("a"), QStringLiteral("b") };
    QString locale = QStringLiteral("en-US");
    QStringList spoken, nexts;
    QString voice;
    double rate = 99;
    int pauses = 0, resumes = 0, stops = 0;
    // Run inside pause() and stop() after the count goes up, so a test can call back into the
    // controller while it is still pausing or stopping.
    std::function<void()> onPause, onStop;
    // Done when start() may be called without waiting; a start before counts as early.
    QFuture<void> startable = QtFuture::makeReadyFuture();
    int starts = 0;
    bool startedEarly = false;

    QFuture<void> whenStartable() override { return startable; }
    bool start(QString &error) override
    {
        ++starts;
        if (!startable.isFinished())
            startedEarly = true;
        if (!startOk)
            error = QStringLiteral("no engine");
        return startOk;
    }
    QList<QVariantMap> voiceMaps() const override
    {
        QList<QVariantMap> maps;
        for (const QString &n : names)
            maps.append({ { "name", n }, { "locale", locale } });
        return maps;
    }
    void setVoice(const TTSVoice &v) override { voice = v.id; }
    void setRate(double r) override { rate = r; }
    void speak(const QString &text, const QString &next) override
    {
        spoken << text;
        nexts << next;
    }
    void pause() override
    {
        ++pauses;
        if (onPause)
            onPause();
    }
    void resume() override { ++resumes; }
    void stop() override
    {
        ++stops;
        if (onStop)
            onStop();
    }
};

inline ChapterContent paragraphsContent(const QStringList &paragraphs)
{
    ElementList elements;
    // One element per UTF-16 unit: { "ab", "", "cd" } gives four elements with paragraph indexes
    // 0, 0, 2, 2, so an empty paragraph shows only as a gap.
    for (int p = 0; p < paragraphs.size(); ++p) {
        for (const QChar c : paragraphs[p]) {
            auto e = std::make_shared<TextElement>(QString(c));
            e->paragraphIndex = p;
            elements.push_back(e);
        }
    }
    return ChapterContent(std::move(elements));
}


} // namespace testenv
