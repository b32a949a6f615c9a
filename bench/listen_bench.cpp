// folimo-bench listen: time from starting read-aloud at a page to the engine's first speak call,
// for the book's largest section: cold (book not loaded, chapter cache removed), from the chapter
// cache (book loaded anew, cache kept) and warm (starting again in the loaded book).
// A fake engine stands in for speech, so the figures are the controller's and chapter loading's.
#include "bench.h"

#include "app/core/app_error.h"
#include "app/core/app_folders.h"
#include "app/core/background.h"
#include "layout/source/chapter_content_cache.h"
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

    enum class Start { cold, cachedChapter, warm };
    auto timeToFirstSpeak = [&](Start start) {
        finishChapterCacheWrites();
        if (start == Start::cold)
            deleteStorageFolder(BookCacheFolder(id));
        controller.stopPlayback();
        // As when another book was read before: the book is loaded again.
        if (start != Start::warm)
            controller.setBook(QString(), 0, {});
        bool spoken = false;
        engine->onSpeak = [&spoken] { spoken = true; };
        QElapsedTimer t;
        t.start();
        // initListening: the book only when it is not the current one, then the section.
        if (controller.bookId() != book.row.id)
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
    const double cold = timeToFirstSpeak(Start::cold);
    QList<double> cached, warm;
    for (int i = 0; i < 5; ++i)
        cached << timeToFirstSpeak(Start::cachedChapter);
    for (int i = 0; i < 5; ++i)
        warm << timeToFirstSpeak(Start::warm);
    const double cachedMedian = median(cached);
    const double warmMedian = median(warm);
    benchPrint(QStringLiteral("section"), QString::number(largest));
    benchPrint(QStringLiteral("paragraphs"), QString::number(controller.paragraphs().size()));
    benchPrint(QStringLiteral("first speak cold ms"), QString::number(cold, 'f', 1));
    benchPrint(QStringLiteral("first speak cached chapter ms"), QString::number(cachedMedian, 'f', 1));
    benchPrint(QStringLiteral("first speak warm ms"), QString::number(warmMedian, 'f', 1));
    benchPrint(QStringLiteral("worst ms"), QString::number(std::max({ cold, cachedMedian, warmMedian }), 'f', 1));
    return controller.paragraphs().empty() ? 1 : 0;
}

const BenchRegistration registration{ BenchCommand{
    "listen", "listen --root DIR --book ID", [](const QStringList &args) { return runListen(args); } } };

} // namespace
