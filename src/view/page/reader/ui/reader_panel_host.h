#pragma once

#include "app/core/app_enums.h"
#include "view/widgets/page_scaffold.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <memory>
#include <optional>

// The side a panel docks at by the base rule: bottom in a window narrower than 600, else right.
MenuViewLayoutDirection menuLayoutDirectionForWidth(double windowWidth);

// Something the reader opens beside or over the page. The panel is its own content; the host
// frames it, slides it in from its side and deletes it when it leaves the host's list. A plain
// widget handed to the host gets the defaults below.
class ReaderPanel : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual MenuViewLayoutDirection dockSide(const QWidget *context) const;
    // The greatest height as a share of the host's height.
    virtual double heightFactor(const QWidget *) const { return 1.0; }
    virtual std::optional<double> maxWidth(const QWidget *) const { return std::nullopt; }
    // A top or bottom panel with this flag takes its content's natural height.
    virtual bool fitContent() const { return false; }
    virtual std::optional<QColor> background() const { return std::nullopt; }
    // The panel is closed or replaced.
    virtual void onClose() {}
};

// The frame of the shown panel: its background, the border on the side facing the page (all
// four sides for a bottom panel in a wide window; none when the background is transparent) and
// the rounded top corners of a bottom panel.
class ReaderPanelFrame : public QWidget {
    Q_OBJECT
public:
    ReaderPanelFrame(MenuViewLayoutDirection side, bool smallWindow, std::optional<QColor> background, QWidget *parent);
    MenuViewLayoutDirection side() const { return m_side; }
    QWidget *content() const { return m_content; }
    void setContent(QWidget *content);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    MenuViewLayoutDirection m_side;
    bool m_small;
    std::optional<QColor> m_background;
    QWidget *m_content = nullptr;
};

// The one host of reader panels, stacked over the reader page: keeps the panels, shows the top
// one sliding in from its side and closes it on a click outside. Every part of the program opens
// and closes panels through showReaderPanel, which reaches the most recently built host.
class ReaderPanelHost : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSlideMs = 200;

    explicit ReaderPanelHost(QWidget *parent = nullptr);
    ~ReaderPanelHost() override;

    // readerPanelHostShow: a request that arrives while a slide runs waits for its end (the
    // latest one wins; a panel that loses is deleted).
    void showPanel(const ReaderPanelRequest &request);

    const QList<QPointer<QWidget>> &panels() const { return m_panels; }
    ReaderPanelFrame *frame() const { return m_frame; }
    bool isAnimating() const { return m_animation.state() == QAbstractAnimation::Running; }
    double slideValue() const { return m_t; }
    // Registers the host's show function again (it counts as built anew).
    void rebuild();
    // The host whose show function showReaderPanel reaches; null when none.
    static ReaderPanelHost *registered();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void slide(double from, double to, int durationMs, std::function<void()> then);
    void buildTop();
    void placeFrame();
    void popPanel(bool all);
    void dropPanel(QWidget *panel);
    void finishChange();

    struct QueuedRequest {
        ReaderPanelRequest request;
        QPointer<QWidget> panel;
        bool hadPanel = false;
    };

    QList<QPointer<QWidget>> m_panels;
    std::optional<QueuedRequest> m_queued;
    QVariantAnimation m_animation;
    std::function<void()> m_afterSlide;
    double m_t = 0;
    QPointer<ReaderPanelFrame> m_frame;
};
