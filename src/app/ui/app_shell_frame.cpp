/*
 * Builds a frame that stacks a painted caption strip above a child widget, and makes the three
 * caption buttons, which also work outside the frame. No button keeps a window: on a click it asks
 * desktopWindowManager() for the current one, and minimise and maximise do nothing when that is
 * null. The strip reads its colour from the current theme while painting, so a repaint is enough
 * after a theme change.
 */
#include "app/ui/app_shell_frame.h"

#include "app/window/window_geometry.h"
#include "theme/kit_theme.h"
#include "view/widgets/icons.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
class CaptionStrip : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), currentAppTheme().colors.secondary);
    }
};

// A framed button gets its own glyph size and a fixed box, 18 giving 24 x 22, which fits the 24 px
// strip. An unframed one uses a 24 px glyph and gets no fixed size here.
QPushButton *captionButton(const QString &icon, int framedSize, bool framed, const char *name, QWidget *parent)
{
    auto *b = new QPushButton(icon, parent);
    b->setObjectName(QLatin1String(name));
    b->setProperty("variant", QStringLiteral("ghost"));
    b->setProperty("iconButton", true);
    b->setProperty("caption", framed);
    b->setFont(materialIconFont(framed ? framedSize : 24));
    // A click on the caption leaves the keyboard focus where it was.
    b->setFocusPolicy(Qt::NoFocus);
    if (framed)
        b->setFixedSize(framedSize + 6, 22);
    return b;
}
} // namespace

QPushButton *minimizeWindowButton(bool framed, QWidget *parent)
{
    auto *b = captionButton(QStringLiteral("remove"), 18, framed, "MinimizeWindowButton", parent);
    QObject::connect(b, &QPushButton::clicked, b, [] {
        if (WindowManager *w = desktopWindowManager())
            w->minimize();
    });
    return b;
}

QPushButton *maximizeWindowButton(bool framed, QWidget *parent)
{
    auto *b = captionButton(QStringLiteral("crop_square"), 16, framed, "MaximizeWindowButton", parent);
    QObject::connect(b, &QPushButton::clicked, b, [] {
        if (WindowManager *w = desktopWindowManager())
            toggleMaximizeWindow(*w);
    });
    return b;
}

QPushButton *closeWindowButton(bool framed, QWidget *parent)
{
    auto *b = captionButton(QStringLiteral("close"), 17, framed, "CloseWindowButton", parent);
    QObject::connect(b, &QPushButton::clicked, b, [b] {
        // Without a window manager the top-level widget is closed directly, so this button still
        // acts where the other two do nothing.
        if (WindowManager *w = desktopWindowManager())
            w->requestClose();
        else if (QWidget *top = b->window())
            top->close();
    });
    return b;
}

AppShellFrame::AppShellFrame(QWidget *child, QWidget *parent) : QWidget(parent), m_strip(new CaptionStrip(this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_strip->setFixedHeight(24);
    auto *row = new QHBoxLayout(m_strip);
    row->setContentsMargins(0, 0, 8, 0);
    row->setSpacing(16);
    row->addStretch(1);
    m_minimize = minimizeWindowButton(true, m_strip);
    m_maximize = maximizeWindowButton(true, m_strip);
    m_close = closeWindowButton(true, m_strip);
    row->addWidget(m_minimize, 0, Qt::AlignVCenter);
    row->addWidget(m_maximize, 0, Qt::AlignVCenter);
    row->addWidget(m_close, 0, Qt::AlignVCenter);
    column->addWidget(m_strip);
    // The layout makes the frame the child's parent, and stretch 1 gives the child the height left
    // below the strip.
    column->addWidget(child, 1);
}
