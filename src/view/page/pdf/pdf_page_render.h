#pragma once

#include "app/core/app_enums.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSize>
#include <QSizeF>
#include <QWaitCondition>

#include <deque>
#include <memory>
#include <vector>
#include <optional>
#include <thread>

class QPdfDocument;
namespace Poppler {
class Document;
class Page;
}

// The colour filter of a background type applied to a rendered page: green and yellow multiply
// the channels, dark inverts.
QImage applyPdfBackgroundFilter(QImage image, PdfBackgroundType type);
// A white page under the type's filter.
QColor pdfPaperColour(PdfBackgroundType type);

// Why a page could not be drawn.
enum class PdfPageFault { none, noSize, engine };

// The reason of a fault in the interface language ("" for none).
QString pdfPageFaultText(PdfPageFault fault);

struct PdfPageImage {
    QImage image; // opaque, paper under the page, the background's filter applied
    PdfPageFault fault = PdfPageFault::none;
};

// The largest side a page image is rendered at; larger pages are drawn scaled up from it.
inline constexpr int kPdfMaxRenderSide = 4096;

// Renders one page at a pixel size on white paper with its annotations, then applies the
// background's filter. Qt Pdf's engine leaves the widgets of form fields to a form layer it does
// not have: a page holding form fields (`formPage`, the page read by Poppler) is drawn by Poppler,
// which draws their appearance. Safe on any thread (the engine serialises its calls; a Poppler
// page is used by one thread at a time).
PdfPageImage renderPdfPage(QPdfDocument &document, int page, QSize pixels, PdfBackgroundType background,
                           const Poppler::Page *formPage = nullptr);

// The page sizes for a layout, in points, from Poppler (a few milliseconds where Qt Pdf takes a
// tenth of a second for a long book); Qt Pdf's own when there is no Poppler document or it counts
// other pages. A size that is missing, not finite or out of PDF's range becomes the first usable
// one (or US Letter), and its page is marked true in `invalid`.
QList<QSizeF> readPdfPageSizes(QPdfDocument &document, Poppler::Document *poppler, QList<bool> *invalid = nullptr);

// One render worker for the open document: jobs wait in lanes (the page view before the
// thumbnails) and are taken from the front of the first lane that has any. A lane's waiting jobs
// are replaced as a whole, so pages that scrolled away are never rendered. Results arrive on the
// thread that owns the queue.
class PdfRenderQueue : public QObject {
    Q_OBJECT
public:
    enum Lane { ViewLane = 0, ThumbnailLane = 1, LaneCount = 2 };
    struct Job {
        int page = 0;
        QSize pixels;
        PdfBackgroundType background = PdfBackgroundType::none;
        bool operator==(const Job &o) const { return page == o.page && pixels == o.pixels && background == o.background; }
    };

    // With `formsPath`, the document has form fields: the worker opens its own Poppler copy of
    // the file (with the password) to find and draw the pages that hold them.
    explicit PdfRenderQueue(QPdfDocument &document, const QString &formsPath = QString(), const QString &password = QString(),
                            QObject *parent = nullptr);
    ~PdfRenderQueue() override;

    // Replaces the lane's waiting jobs; a job of the list that is being rendered now is not
    // queued again.
    void setJobs(Lane lane, const QList<Job> &jobs);
    // Jobs of the lane waiting or being rendered.
    int pending(Lane lane) const;
    bool isQueuedOrRunning(Lane lane, const Job &job) const;
    // Ends the worker after the job it is on; nothing is delivered afterwards.
    void stop();

Q_SIGNALS:
    void rendered(int lane, const PdfRenderQueue::Job &job, const PdfPageImage &result);

private:
    void run();

    const Poppler::Page *formPage(int page);

    QPdfDocument &m_document;
    QString m_formsPath;
    QString m_password;
    std::unique_ptr<Poppler::Document> m_forms; // the worker's own
    std::vector<std::unique_ptr<Poppler::Page>> m_formPages; // per page once read: null without fields
    std::vector<bool> m_formPageRead;
    mutable QMutex m_lock;
    QWaitCondition m_wake;
    std::deque<Job> m_lanes[LaneCount];
    std::optional<std::pair<int, Job>> m_running;
    std::deque<std::pair<int, Job>> m_delivering; // rendered, not yet taken by the owner's thread
    bool m_stopping = false;
    std::thread m_worker;
};
