#pragma once

#include "data/database/rows.h"
#include "view/page/pdf/pdf_reader_controller.h"

#include <QObject>

#include <memory>
#include <optional>

struct ReaderSession;

// What the toolbar and panels know of the page view: its zoom, the two fit scales and whether it
// has laid the document out. The view fills it and carries out its requests.
class PdfViewerController : public QObject {
    Q_OBJECT
public:
    static constexpr double kMinZoom = 0.1;
    static constexpr double kMaxZoom = 5.0;

    bool isReady() const { return m_ready; }
    double zoom() const { return m_zoom; }
    std::optional<double> wholePageScale() const { return m_wholePage; }
    double coverScale() const { return m_cover; }

    // Requests to the view.
    void goToPage(int pageNumber, int durationMs = 200) { Q_EMIT goToPageRequested(pageNumber, durationMs); }
    void setZoom(double zoom, int durationMs = 200) { Q_EMIT zoomRequested(std::clamp(zoom, kMinZoom, kMaxZoom), durationMs); }

    // The view's reports.
    void report(bool ready, double zoom, std::optional<double> wholePage, double cover);

Q_SIGNALS:
    void goToPageRequested(int pageNumber, int durationMs);
    void zoomRequested(double zoom, int durationMs);
    void changed();

private:
    bool m_ready = false;
    double m_zoom = 1.0;
    std::optional<double> m_wholePage;
    double m_cover = 1.0;
};

// openPdfReader: closes a reader still open, pushes the "reader" scope with the book's notes,
// the viewer controller, the reading-time tracker and the PDF controller, then opens the
// document (asking for a password while the one given is wrong) at the last read page or the
// bookmark's. The session's future fails with the error when the document cannot be opened;
// the scope stays until closeReader.
std::shared_ptr<ReaderSession> openPdfReader(const BookEntry &book, const std::optional<BookNotes> &bookmark,
                                             const PdfPasswordAsk &ask);

// The toolbar's layout actions: flip the field, then bring the current page back and fit the
// zoom for the pager type now in force (whole-page scale, halved for two columns).
void togglePdfLayoutDirection();
void togglePdfPagerType();
void refitPdfPages(PdfPagerType pager);
