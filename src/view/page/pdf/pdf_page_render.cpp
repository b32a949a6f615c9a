/*
 * Draws PDF pages to images, either by a direct call to renderPdfPage or through a queue whose one
 * worker thread makes the same call. The owner hands in job lists with setJobs; run takes the next
 * job, renders it with the lock released and posts the result to the queue object's thread, which
 * emits rendered. A job passes from m_lanes to m_running to m_delivering under m_lock, so the
 * state queries still see it until just before its signal. Poppler draws the pages the queue finds
 * form fields on; QPdfDocument draws the others and those Poppler returns no image for.
 */
#include "view/page/pdf/pdf_page_render.h"

#include "i18n/paired_text.h"

#include <QPainter>
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>

#include <poppler/qt6/poppler-form.h>
#include <poppler/qt6/poppler-qt6.h>

#include <cmath>

namespace {
// PDF's own bounds of a page side in points (user space units at the default unit).
constexpr double kMinSide = 1;
constexpr double kMaxSide = 14400;

// Both bounds are inclusive: 1 x 14400 passes, while zero, negative, infinite or NaN sides fail.
bool usable(const QSizeF &s)
{
    return std::isfinite(s.width()) && std::isfinite(s.height()) && s.width() >= kMinSide && s.height() >= kMinSide
        && s.width() <= kMaxSide && s.height() <= kMaxSide;
}
} // namespace

QImage applyPdfBackgroundFilter(QImage image, PdfBackgroundType type)
{
    if (type == PdfBackgroundType::none || image.isNull())
        return image;
    // The loop below reads each pixel as a 32-bit QRgb, so other formats must be converted first.
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32)
        image = image.convertToFormat(QImage::Format_ARGB32);
    if (type == PdfBackgroundType::dark) {
        image.invertPixels(QImage::InvertRgb);
        return image;
    }
    const double r = type == PdfBackgroundType::huyan ? 0.8 : 0.87;
    const double g = 0.87;
    const double b = 0.76;
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = line[x];
            // The int casts cut off the fraction: a white pixel under huyan becomes 204, 221, 193.
            // Alpha is kept.
            line[x] = qRgba(int(qRed(c) * r), int(qGreen(c) * g), int(qBlue(c) * b), qAlpha(c));
        }
    }
    return image;
}

// The colour of blank paper under each filter: white times the filter's factors, and black for
// dark, since inverting white gives black.
QColor pdfPaperColour(PdfBackgroundType type)
{
    switch (type) {
    case PdfBackgroundType::huyan: return QColor(qRound(255 * 0.8), qRound(255 * 0.87), qRound(255 * 0.76));
    case PdfBackgroundType::yangpi: return QColor(qRound(255 * 0.87), qRound(255 * 0.87), qRound(255 * 0.76));
    case PdfBackgroundType::dark: return QColor(Qt::black);
    case PdfBackgroundType::none: break;
    }
    return QColor(Qt::white);
}

QString pdfPageFaultText(PdfPageFault fault)
{
    switch (fault) {
    case PdfPageFault::none: return QString();
    case PdfPageFault::noSize: return pairedText("此页在文件中没有有效的尺寸", "The page has no valid size in the file");
    case PdfPageFault::engine: return pairedText("PDF 引擎无法绘制此页", "The PDF engine cannot draw this page");
    }
    return QString();
}

// Failure is reported in the result's fault, with the image left null. A successful image can be
// smaller than the pixels asked for, so callers must scale by its real size.
PdfPageImage renderPdfPage(QPdfDocument &document, int page, QSize pixels, PdfBackgroundType background, const Poppler::Page *formPage)
{
    PdfPageImage out;
    if (page < 0 || page >= document.pageCount() || pixels.isEmpty()) {
        out.fault = PdfPageFault::noSize;
        return out;
    }
    // Huge pages are rendered at the largest side and drawn scaled.
    const double shrink = std::min(1.0, double(kPdfMaxRenderSide) / std::max(pixels.width(), pixels.height()));
    // One factor for both sides keeps the proportions. The floor of 1 stops a thin page from
    // vanishing: at half scale 9000 x 1 becomes 4500 x 1, not 4500 x 0.
    const QSize size(std::max(1, int(pixels.width() * shrink)), std::max(1, int(pixels.height() * shrink)));
    QImage drawn;
    if (formPage) {
        const QSizeF points = formPage->pageSizeF();
        // Poppler takes dots per inch and a point is 1/72 inch, so a page 612 points wide drawn
        // 1224 pixels wide needs 144. The check avoids dividing by zero.
        if (points.width() > 0 && points.height() > 0)
            drawn = formPage->renderToImage(72.0 * size.width() / points.width(), 72.0 * size.height() / points.height());
        if (!drawn.isNull() && drawn.size() != size)
            drawn = drawn.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (drawn.isNull()) {
        QPdfDocumentRenderOptions options;
        options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
        drawn = document.render(page, size, options);
    }
    if (drawn.isNull()) {
        out.fault = PdfPageFault::engine;
        return out;
    }
    // The engine leaves the ground transparent: the page lies on white paper.
    QImage paper(drawn.size(), QImage::Format_RGB32);
    paper.fill(Qt::white);
    {
        // The inner block ends the painter before the paper it draws on is moved away.
        QPainter p(&paper);
        p.drawImage(0, 0, drawn);
    }
    // Filtering after the page is laid on white tints or inverts the blank paper along with the
    // text.
    out.image = applyPdfBackgroundFilter(std::move(paper), background);
    return out;
}

// Returns one size per page in page order. When invalid is given, it is refilled in the same
// order, true where the file had no usable size and a substitute stands in.
QList<QSizeF> readPdfPageSizes(QPdfDocument &document, Poppler::Document *poppler, QList<bool> *invalid)
{
    const int count = document.pageCount();
    QList<QSizeF> sizes;
    sizes.reserve(count);
    // With differing page counts the same index could mean different pages, so Poppler's sizes are
    // then ignored altogether.
    const bool popplerAgrees = poppler && !poppler->isLocked() && poppler->numPages() == count;
    for (int i = 0; i < count; ++i) {
        QSizeF size;
        if (popplerAgrees) {
            if (const std::unique_ptr<Poppler::Page> p = poppler->page(i))
                size = p->pageSizeF();
        }
        // The two libraries read damaged page trees differently: a page Poppler cannot size may
        // still be one the engine draws.
        if (!usable(size))
            size = document.pagePointSize(i);
        sizes << size;
    }
    // US Letter in points, used only when no page has a usable size. Otherwise the first usable
    // one fills the gaps: 0 x 0 followed by 500 x 700 gives 500 x 700 twice.
    QSizeF fallback(612, 792);
    for (const QSizeF &s : std::as_const(sizes))
        if (usable(s)) {
            fallback = s;
            break;
        }
    if (invalid)
        invalid->clear();
    for (QSizeF &s : sizes) {
        const bool ok = usable(s);
        if (invalid)
            *invalid << !ok;
        if (!ok)
            s = fallback;
    }
    return sizes;
}

// The worker starts right here and sleeps until jobs arrive. The document is held by reference and
// must stay alive until stop() has returned.
PdfRenderQueue::PdfRenderQueue(QPdfDocument &document, const QString &formsPath, const QString &password, QObject *parent)
    : QObject(parent), m_document(document), m_formsPath(formsPath), m_password(password), m_worker([this] { run(); })
{
}

// Returns the page only when it has form fields; null sends the renderer to the other engine. The
// queue keeps ownership of the page.
const Poppler::Page *PdfRenderQueue::formPage(int page)
{
    // Runs on the worker only.
    if (m_formsPath.isEmpty() || page < 0)
        return nullptr;
    if (!m_forms) {
        m_forms = Poppler::Document::load(m_formsPath, m_password.toUtf8(), m_password.toUtf8());
        if (!m_forms || m_forms->isLocked()) {
            // An empty path records the failure, so later jobs don't try to load the file again.
            m_formsPath.clear();
            m_forms.reset();
            return nullptr;
        }
        m_forms->setRenderHint(Poppler::Document::Antialiasing);
        m_forms->setRenderHint(Poppler::Document::TextAntialiasing);
        m_formPages.resize(size_t(m_forms->numPages()));
        m_formPageRead.assign(size_t(m_forms->numPages()), false);
    }
    if (size_t(page) >= m_formPages.size())
        return nullptr;
    // The flag tells a page already found to have no fields from one not yet read, as both are
    // null in m_formPages.
    if (!m_formPageRead[size_t(page)]) {
        m_formPageRead[size_t(page)] = true;
        std::unique_ptr<Poppler::Page> p = m_forms->page(page);
        if (p && !p->formFields().empty())
            m_formPages[size_t(page)] = std::move(p);
    }
    return m_formPages[size_t(page)].get();
}

PdfRenderQueue::~PdfRenderQueue() { stop(); }

// Drops waiting jobs and blocks until a render in progress has finished. A second call is harmless
// because the thread is no longer joinable, which lets the destructor call it again.
void PdfRenderQueue::stop()
{
    {
        QMutexLocker locker(&m_lock);
        m_stopping = true;
        for (auto &lane : m_lanes)
            lane.clear();
        m_wake.wakeAll();
    }
    if (m_worker.joinable())
        m_worker.join();
}

// Replaces what waits in this lane; other lanes and the running job are untouched. While job A
// runs in the lane and B waits, setting A, C, C leaves a single C waiting.
void PdfRenderQueue::setJobs(Lane lane, const QList<Job> &jobs)
{
    QMutexLocker locker(&m_lock);
    if (m_stopping)
        return;
    std::deque<Job> &waiting = m_lanes[lane];
    waiting.clear();
    for (const Job &job : jobs) {
        if (m_running && m_running->first == lane && m_running->second == job)
            continue;
        if (std::find(m_delivering.begin(), m_delivering.end(), std::pair<int, Job>(lane, job)) != m_delivering.end())
            continue;
        if (std::find(waiting.begin(), waiting.end(), job) == waiting.end())
            waiting.push_back(job);
    }
    m_wake.wakeOne();
}

int PdfRenderQueue::pending(Lane lane) const
{
    QMutexLocker locker(&m_lock);
    const auto delivering = std::count_if(m_delivering.begin(), m_delivering.end(), [lane](const auto &d) { return d.first == lane; });
    return int(m_lanes[lane].size() + delivering) + (m_running && m_running->first == lane ? 1 : 0);
}

bool PdfRenderQueue::isQueuedOrRunning(Lane lane, const Job &job) const
{
    QMutexLocker locker(&m_lock);
    if (m_running && m_running->first == lane && m_running->second == job)
        return true;
    if (std::find(m_delivering.begin(), m_delivering.end(), std::pair<int, Job>(lane, job)) != m_delivering.end())
        return true;
    return std::find(m_lanes[lane].begin(), m_lanes[lane].end(), job) != m_lanes[lane].end();
}

void PdfRenderQueue::run()
{
    for (;;) {
        std::pair<int, Job> next { 0, Job {} };
        {
            QMutexLocker locker(&m_lock);
            // Cleared only after the finished job has entered m_delivering, so there is no moment
            // when it is missing from both.
            m_running.reset();
            for (;;) {
                if (m_stopping)
                    return;
                // The search restarts at lane 0 for every job, so a higher lane is served only
                // while all lower ones are empty.
                int lane = 0;
                while (lane < LaneCount && m_lanes[lane].empty())
                    ++lane;
                if (lane < LaneCount) {
                    next = { lane, m_lanes[lane].front() };
                    m_lanes[lane].pop_front();
                    break;
                }
                // Waiting releases the lock so that setJobs and stop can get in; the loop then
                // checks everything again, since a wake-up doesn't promise a job.
                m_wake.wait(&m_lock);
            }
            m_running = next;
        }
        PdfPageImage result =
            renderPdfPage(m_document, next.second.page, next.second.pixels, next.second.background, formPage(next.second.page));
        {
            // Counted as pending until the owner's thread has taken it.
            QMutexLocker locker(&m_lock);
            m_delivering.push_back(next);
        }
        // Delivered on the queue's thread; dropped when the queue is gone by then.
        QMetaObject::invokeMethod(
            this,
            [this, lane = next.first, job = next.second, result = std::move(result)] {
                {
                    QMutexLocker locker(&m_lock);
                    const auto it = std::find(m_delivering.begin(), m_delivering.end(), std::pair<int, Job>(lane, job));
                    if (it != m_delivering.end())
                        m_delivering.erase(it);
                    // A result already posted when stop() ran is discarded without a signal.
                    if (m_stopping)
                        return;
                }
                // Emitted after the lock is released: a directly connected slot may call setJobs
                // or pending, which take the same lock and would otherwise deadlock.
                Q_EMIT rendered(lane, job, result);
            },
            Qt::QueuedConnection);
    }
}
