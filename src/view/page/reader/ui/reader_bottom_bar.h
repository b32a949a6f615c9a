#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class AutoReadPanel;
class QLabel;
class QSlider;
class QToolButton;

// What the badge shows while the progress slider is dragged.
struct ReaderPosition {
    QString title;
    int index = 0;
    int total = 0;
};

// A framed box with the title (at most two lines) above "index + 1/total".
class ReaderPositionBadge : public QWidget {
    Q_OBJECT
public:
    explicit ReaderPositionBadge(QWidget *parent = nullptr);
    void setPosition(const ReaderPosition &position);
    QString titleText() const;
    QString counterText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_title;
    QLabel *m_counter;
};

// The previous- and next-chapter buttons and a slider over the positions of the unit the
// configuration's processType chooses. Dragging reports the position under the slider; the
// release moves there and reports none.
class ProgressSlider : public QWidget {
    Q_OBJECT
public:
    explicit ProgressSlider(std::function<void(std::optional<ReaderPosition>)> report, QWidget *parent = nullptr);
    ~ProgressSlider() override;
    QSlider *slider() const { return m_slider; }
    QToolButton *previousChapter() const { return m_previous; }
    QToolButton *nextChapter() const { return m_next; }
    // Reads the values anew (page change, processType change).
    void refresh();

private:
    void reportAt(int position);

    std::function<void(std::optional<ReaderPosition>)> m_report;
    QToolButton *m_previous;
    QToolButton *m_next;
    QSlider *m_slider;
    int m_listener = -1;
};

// The bottom area over the page while the bars show: the position badge while the slider is
// dragged, then the progress row.
class ReaderBottomBar : public QWidget {
    Q_OBJECT
public:
    explicit ReaderBottomBar(QWidget *parent = nullptr);
    ReaderPositionBadge *badge() const { return m_badge; }
    ProgressSlider *progress() const { return m_progress; }
    // Shown while automatic reading runs or pauses; null when none.
    AutoReadPanel *autoReadPanel() const { return m_autoRead; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The badge centred over the slider's handle, kept inside the bar.
    void placeBadge();

    QWidget *m_badgeRow = nullptr;
    ReaderPositionBadge *m_badge;
    QWidget *m_strip;
    ProgressSlider *m_progress;
    AutoReadPanel *m_autoRead = nullptr;
};
