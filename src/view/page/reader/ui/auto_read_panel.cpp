/*
 * Builds a row with a speed slider, a pause button and a stop button, and passes their input on to
 * the pager. The slider works in whole units, which are divided back into a speed when it is
 * released. The pager's status signal brings changes back and sets the pause glyph. The pager is
 * checked before each use, as it may be null or already destroyed.
 */
#include "view/page/reader/ui/auto_read_panel.h"

#include "i18n/paired_text.h"
#include "view/page/reader/auto_pager.h"
#include "view/widgets/icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QToolButton>

namespace {
// QSlider holds integers, so a speed of 1.25 is stored as 125 and read back as 125 / 100.
constexpr int kSteps = 100; // slider units per unit of speed

// The text of these buttons is an icon name drawn in the icon font, as with "close". They take no
// focus, so a click leaves the keyboard where it was.
QToolButton *panelButton(const QString &name, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setFont(materialIconFont(20));
    b->setAutoRaise(true);
    b->setFixedSize(30, 30);
    b->setFocusPolicy(Qt::NoFocus);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}
} // namespace

AutoReadPanel::AutoReadPanel(AutoPagerController *pager, QWidget *parent)
    : QWidget(parent), m_pager(pager), m_slider(new QSlider(Qt::Horizontal, this)),
      m_pause(panelButton(QStringLiteral("autoReadPause"), this)), m_stop(panelButton(QStringLiteral("autoReadStop"), this))
{
    setObjectName(QStringLiteral("AutoReadPanel"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(new QLabel(pairedText("自动阅读", "Auto Read"), this));
    row->addWidget(new QLabel(pairedText("慢", "Slow"), this));
    m_slider->setRange(int(AutoPagerController::kMinSpeed * kSteps), int(AutoPagerController::kMaxSpeed * kSteps));
    // The speed is clamped first so that it fits the range set above. Without a pager the slider
    // stands at 1.0, which is 100 units.
    m_slider->setValue(int(clampAutoReadSpeed(pager ? pager->speed() : 1.0) * kSteps));
    m_slider->setMinimumWidth(120);
    row->addWidget(m_slider, 1);
    row->addWidget(new QLabel(pairedText("快", "Fast"), this));
    m_stop->setText(QStringLiteral("close"));
    row->addWidget(m_pause);
    row->addWidget(m_stop);
    // Dragging only moves the slider; the release applies the speed.
    connect(m_slider, &QSlider::sliderReleased, this, [this] {
        if (m_pager)
            m_pager->setAutoReadSpeed(sliderSpeed());
    });
    connect(m_pause, &QToolButton::clicked, this, [this] {
        if (m_pager)
            m_pager->toggleAutoReadPause();
    });
    connect(m_stop, &QToolButton::clicked, this, [this] {
        if (m_pager)
            m_pager->stopAutoRead();
    });
    if (pager)
        connect(pager, &AutoPagerController::statusChanged, this, &AutoReadPanel::refresh);
    refresh();
}

double AutoReadPanel::sliderSpeed() const { return double(m_slider->value()) / kSteps; }

// Runs once at construction and again on each status change. Any status other than pause, or no
// pager, shows the pause glyph.
void AutoReadPanel::refresh()
{
    const bool paused = m_pager && m_pager->status() == AutoPagerStatus::pause;
    m_pause->setText(paused ? QStringLiteral("play_arrow") : QStringLiteral("pause"));
}
