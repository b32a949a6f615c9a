#pragma once

#include "data/database/rows.h"
#include "view/page/pdf/ui/pdf_side_panel.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class DialogOverlay;
class PdfHeaderBar;
class PdfReaderView;
class PdfSidePanel;
class PdfToolbar;
class QStackedLayout;
class ReaderPanelHost;
struct ReaderSession;

// The open PDF reader: the pages, the header bar at the top and the toolbar at the bottom, the
// side panel at the left while pinned, and the reader panel host over everything. The bars follow
// the shared reader frame: a pinned header stands above the pages; otherwise the pages take the
// whole height and the bars show over them while the pointer rests in the strip along the top
// or the bottom (right of a pinned side panel) and no panel is open; leaving a bar outside the
// strips, the wheel and a press on the pages hide them. Rebuilds its arrangement on every change
// of the reading configuration.
class PdfReaderBody : public QWidget {
    Q_OBJECT
public:
    explicit PdfReaderBody(QWidget *parent = nullptr);
    ~PdfReaderBody() override;
    // The width of the pinned side panel (0 when not pinned): the stored width, at least 200 and
    // at most half the body.
    int sideWidth() const;
    bool inHotStrip(QPointF point) const;
    void hoverAt(QPointF point);
    PdfReaderView *view() const { return m_view; }
    PdfToolbar *toolbar() const { return m_toolbar; }
    PdfHeaderBar *header() const { return m_header; }
    PdfSidePanel *pinnedSidePanel() const { return m_side; }
    ReaderPanelHost *panelHost() const { return m_host; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyConfig();
    void relayout();

    PdfHeaderBar *m_header;
    PdfReaderView *m_view;
    PdfToolbar *m_toolbar;
    QPointer<PdfSidePanel> m_side;
    ReaderPanelHost *m_host;
};

// The view of "PdfReaderRoute": opens the book once (a spinner meanwhile, the password prompt
// when the file is encrypted), then the reader; a failed opening logs "加载PDF失败." and leaves
// the reader. Leaving the screen closes the reader it opened.
class PdfReaderScreen : public QWidget {
    Q_OBJECT
public:
    PdfReaderScreen(const BookEntry &book, const std::optional<BookNotes> &bookmark, QWidget *parent = nullptr);
    ~PdfReaderScreen() override;
    const std::shared_ptr<ReaderSession> &session() const { return m_session; }
    PdfReaderBody *body() const { return m_body; }
    bool isLoading() const { return !m_body && !m_failed; }
    bool failed() const { return m_failed; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    // One attempt to open the book with the passwords given so far; an encrypted book asks for
    // its password with a dialog that answers later (no nested event loop), then tries again.
    void open(const BookEntry &book, const std::optional<BookNotes> &bookmark);
    void askPassword(const BookEntry &book, const std::optional<BookNotes> &bookmark, bool wrongBefore);
    void fail(std::exception_ptr error);
    void back();

    std::shared_ptr<ReaderSession> m_session;
    std::optional<QString> m_password; // the answer to try next; none before the first prompt
    QPointer<DialogOverlay> m_passwordDialog;
    bool m_closing = false;
    QStackedLayout *m_stack;
    QPointer<PdfReaderBody> m_body;
    bool m_failed = false;
};

// Puts the PDF reader on its route and installs the password prompt for imports and openings.
void installPdfReader();
