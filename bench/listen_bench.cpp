// folimo-bench listen: time from starting read-aloud at a page to the engine's first speak call,
// for the book's largest section, with its chapter cache removed first (cold) and kept (warm).
// A fake engine stands in for speech, so the figures are the controller's and chapter loading's.
#include "bench.h"

#include "app/core/app_error.h"
#include "app/core/app_folders.h"
#include "app/core/background.h"
#include "layout/source/stored_files.h"
#include "tts/listen_controller.h"
#include "tts/voice_list.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace {

struct BenchEngine : TtsEngine {
    std::function<void()> onSpeak;
    bool start(QString &) override { return true; }
    QList<QVariantMap> voiceMaps() const override { return { { { "name", "bench" } } }; }
    void setVoice(const TTSVoice &) override {}
    void setRate(double) override {}
    void speak(const QString &, const QString &) override
    {
        if (onSpeak)
            onSpeak();
    }
    void pause() override {}
    void resume() override {}
    void stop() override {}
};

int runListen(const QStringList &args)
{
    benchUseRoot(args);
    benchOpenDatabase();
    background::initWorkerPool();
    const QString id = benchOption(args, QStringLiteral("--book"));
    const BenchBook book = benchStoredBook(id);
    int largest = -1;
    qint64 largestSize = -1;
    for (int i = 0; i < book.sections.size(); ++i) {
        // TXT sections have offsets; EPUB ones a word count.
        const ContentSection &section = book.sections[i];
        const qint64 size = section.endOffset && section.startOffset ? *section.endOffset - *section.startOffset
                                                                     : section.wordCount.value_or(0);
        if (size > largestSize) {
            largestSize = size;
            largest = i;
        }
    }
    if (largest < 0)
        throw AppError(QStringLiteral("the book has no sections"));

    BenchEngine *engine = nullptr;
    VoiceList voices;
    ListenController controller([&engine] {
        auto e = std::make_unique<BenchEngine>();
        engine = e.get();
        return std::unique_ptr<TtsEngine>(std::move(e));
    }, {}, &voices);
    controller.initTtsEngines();

    auto timeToFirstSpeak = [&](bool cold) {
        if (cold)
            deleteStorageFolder(BookCacheFolder(id));
        controller.stopPlayback();
        // A fresh start: the book is loaded again as when another book was read before.
        controller.setBook(QString(), 0, {});
        bool spoken = false;
        engine->onSpeak = [&spoken] { spoken = true; };
        QElapsedTimer t;
        t.start();
        controller.loadBook(book.row);
        controller.playChapter(largest, 0, true, true);
        while (!spoken) {
            if (!controller.errorText().isEmpty())
                throw AppError(QStringLiteral("read-aloud failed: ") + controller.errorText());
            if (t.elapsed() > 120000)
                throw AppError(QStringLiteral("no speak call within 120 s"));
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return double(t.nsecsElapsed()) / 1e6;
    };
    const double cold = timeToFirstSpeak(true);
    QList<double> warm;
    for (int i = 0; i < 5; ++i)
        warm << timeToFirstSpeak(false);
    const double warmMedian = median(warm);
    benchPrint(QStringLiteral("section"), QString::number(largest));
    benchPrint(QStringLiteral("paragraphs"), QString::number(controller.paragraphs().size()));
    benchPrint(QStringLiteral("first speak cold ms"), QString::number(cold, 'f', 1));
    benchPrint(QStringLiteral("first speak warm ms"), QString::number(warmMedian, 'f', 1));
    benchPrint(QStringLiteral("worst ms"), QString::number(std::max(cold, warmMedian), 'f', 1));
    return controller.paragraphs().empty() ? 1 : 0;
}

const BenchRegistration registration{ BenchCommand{
    "listen", "listen --root DIR --book ID", [](const QStringList &args) { return runListen(args); } } };

} // namespace
