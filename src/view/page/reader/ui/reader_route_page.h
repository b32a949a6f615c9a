#pragma once

#include <QPointer>
#include <QWidget>

class AutoPagerController;
class NoteViewBar;
class SearchNavigatorBar;
class ReaderController;
class ReaderGestureController;
class ReaderPageView;
class ReaderPanelHost;
class ReaderTopBar;
class QKeyEvent;

// The reader's layout host: the page view (right of a pinned side panel, below a pinned top
// bar), the top bar and the bottom area over the page while the bars show, and the reader panel
// host over everything. The bars show while the pointer rests in the strips along the top (51 px)
// or the bottom (30 px) of the reading area and no panel is open.
// The divider between a pinned side panel and the page: dragged, it shows where the panel will
// end (200 to 300 px); released at a new width, that width is stored as sidebarWidth, which lays
// the pages out again.
class SidebarDivider : public QWidget {
    Q_OBJECT
public:
    static constexpr double kMinWidth = 200;
    static constexpr double kMaxWidth = 300;
    static constexpr int kGrip = 6;
    explicit SidebarDivider(QWidget *parent);
    // The split's size: the width while dragging, else the one last stored by it (or read at the
    // start); it is never taken again from the configuration it writes.
    double size() const { return m_size; }
    bool dragging() const { return m_dragging; }

Q_SIGNALS:
    void moved(double size);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    double m_size;
    bool m_dragging = false;
    double m_grabOffset = 0;
};

class ReaderRoutePage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTopStrip = 51;
    static constexpr int kBottomStrip = 30;

    ReaderRoutePage(ReaderPageView *pageView, ReaderTopBar *topBar, QWidget *bottomArea, QWidget *parent = nullptr);
    ~ReaderRoutePage() override;

    ReaderPageView *pageView() const { return m_pageView; }
    ReaderTopBar *topBar() const { return m_topBar; }
    QWidget *bottomArea() const { return m_bottomArea; }
    ReaderPanelHost *panelHost() const { return m_panelHost; }
    NoteViewBar *noteViewBar() const { return m_noteBar; }
    QWidget *sidebar() const { return m_sidebar; }
    SidebarDivider *sidebarDivider() const { return m_divider; }
    SearchNavigatorBar *searchNavigator() const { return m_searchBar; }

    // readerMenuVisible and no panel open.
    static bool barsShown();
    // The hot strips: right of a pinned side panel and above y 51 or below height - 30.
    bool inHotStrip(QPointF point) const;
    // The show rule of a hover at a point of this page.
    void hoverAt(QPointF point);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void relayout();
    double sidebarWidth() const;

    ReaderPageView *m_pageView;
    ReaderTopBar *m_topBar;
    QWidget *m_bottomArea;
    QWidget *m_sidebar;
    SidebarDivider *m_divider;
    NoteViewBar *m_noteBar;
    SearchNavigatorBar *m_searchBar;
    ReaderPanelHost *m_panelHost;
    int m_screenListener = 0;
};

// ReaderIndex: the page of "ReaderRoute" once the book is open: looks up the open book's
// controllers, builds the route page and owns its keys and the reading-configuration listener.
class ReaderIndex : public QWidget {
    Q_OBJECT
public:
    explicit ReaderIndex(QWidget *parent = nullptr);
    ~ReaderIndex() override;
    ReaderRoutePage *routePage() const { return m_page; }

    // The key table of the page: Page Up, Up and Left turn back; Page Down, Down and Right turn
    // forward; Space toggles read-aloud while it runs; Control+C copies a selection holding text;
    // Control+F, while no panel is open, searches the selected text and opens the search panel.
    // Repeats and key-ups are ignored.
    bool handleKey(QKeyEvent *event);

private:
    QPointer<ReaderController> m_controller;
    QPointer<ReaderGestureController> m_gestures;
    AutoPagerController *m_autoPager = nullptr;
    ReaderRoutePage *m_page = nullptr;
};
