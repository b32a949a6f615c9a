#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QSlider;
class QHBoxLayout;

// Whether dragging pans the pages (on, the default at every start) or selects text.
bool pdfDragMode();
void setPdfDragMode(bool on);

// The PDF reader's bottom bar, 40 high: previous / counter / next at the left; background,
// drag mode, single/double, horizontal/vertical, fit page, fit view and the zoom controls at the
// right. Empty until the viewer is ready.
class PdfToolbar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 40;
    explicit PdfToolbar(QWidget *parent = nullptr);

    QPushButton *previousButton() const { return m_previous; }
    QPushButton *nextButton() const { return m_next; }
    QPushButton *counterButton() const { return m_counter; }
    QPushButton *fitPageButton() const { return m_fitPage; }
    QPushButton *fitViewButton() const { return m_fitView; }
    QLabel *zoomLabel() const { return m_zoom; }
    QSlider *zoomSlider() const { return m_slider; }
    QWidget *controls() const { return m_controls; }

    // Recomputes every enabled state and value from the controller and the viewer.
    void refresh();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_controls;
    QPushButton *m_previous;
    QPushButton *m_counter;
    QPushButton *m_next;
    QPushButton *m_background;
    QPushButton *m_drag;
    QPushButton *m_pager;
    QPushButton *m_direction;
    QPushButton *m_fitPage;
    QPushButton *m_fitView;
    QLabel *m_zoom;
    QSlider *m_slider;
    bool m_updating = false;
};

// The PDF reader's top bar, 51 high: the side-panel button (while the panel is not pinned), the
// bookmark toggle of the current page, the Pin/Unpin Toolbar menu and the window buttons.
class PdfHeaderBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 51;
    explicit PdfHeaderBar(QWidget *parent = nullptr);

    QPushButton *sidePanelButton() const { return m_side; }
    QPushButton *bookmarkButton() const { return m_bookmark; }
    bool bookmarked() const;
    void refresh();
    // The Add Bookmark dialog for the current page.
    void showAddBookmarkDialog();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPushButton *m_side;
    QPushButton *m_bookmark;
    QPushButton *m_menu;
};
