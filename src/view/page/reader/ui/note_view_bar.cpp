/*
 * Builds the small step bars over the page and the dialog that ends note view mode. OverlayStepBar
 * lays out the buttons and the counter, and NoteViewBar connects them to the NoteViewController: a
 * click steps the controller, its changed signal leads to refresh, and refresh hands the position
 * to showPosition. The close button does not end the mode itself but opens the dialog, whose first
 * two buttons call the controller. The controller may be absent, so it is held in a QPointer and
 * tested before use.
 */
#include "view/page/reader/ui/note_view_bar.h"

#include "app/core/service_locator.h"
#include "i18n/paired_text.h"
#include "theme/kit_theme.h"
#include "view/page/reader/note_view_controller.h"
#include "view/page/reader/reader_panels.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
class BarDivider : public QWidget {
public:
    explicit BarDivider(QWidget *parent) : QWidget(parent) { setFixedSize(1, 18); }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), themeOf(this).colors.border); }
};
} // namespace

QWidget *overlayBarDivider(QWidget *parent) { return new BarDivider(parent); }

void paintOverlayBar(QWidget *bar)
{
    const KitColorScheme &colors = themeOf(bar).colors;
    QPainter p(bar);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(colors.border);
    p.setBrush(colors.background);
    // The half-pixel inset centres the one-pixel outline on the edge pixels, so it is neither cut
    // off nor blurred along the straight sides. A radius of half the height makes the ends
    // semicircles.
    p.drawRoundedRect(QRectF(bar->rect()).adjusted(0.5, 0.5, -0.5, -0.5), bar->height() / 2.0, bar->height() / 2.0);
}

QToolButton *overlayBarButton(const QString &name, const QString &icon, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(icon);
    b->setFont(materialIconFont(20));
    b->setAutoRaise(true);
    b->setFixedSize(30, 30);
    b->setFocusPolicy(Qt::NoFocus);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

OverlayStepBar::OverlayStepBar(const QString &name, const QString &previousName, const QString &nextName,
                               const QString &closeName, QWidget *parent)
    : QWidget(parent), m_previous(overlayBarButton(previousName, QStringLiteral("chevron_left"), this)),
      m_counter(new QLabel(this)), m_next(overlayBarButton(nextName, QStringLiteral("chevron_right"), this)),
      m_close(overlayBarButton(closeName, QStringLiteral("close"), this))
{
    setObjectName(name);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(6);
    row->addWidget(m_previous);
    row->addWidget(m_counter);
    row->addWidget(m_next);
    row->addWidget(overlayBarDivider(this));
    row->addWidget(m_close);
}

QString OverlayStepBar::counterText() const { return m_counter->text(); }

// Leaves the visibility of the bar alone: whoever listens to shownChanged has to act on it. The
// signal goes out on each call, also when nothing differs from before.
void OverlayStepBar::showPosition(bool active, int index, qsizetype count)
{
    // The index counts from 0, so index 0 of 5 reads "1 / 5". While inactive the old text stays,
    // as there is no position to show.
    if (active)
        m_counter->setText(QStringLiteral("%1 / %2").arg(index + 1).arg(count));
    // The counter's width varies with its digits, so the bar is resized first and listeners to the
    // signal find its new size.
    adjustSize();
    Q_EMIT shownChanged();
}

void OverlayStepBar::paintEvent(QPaintEvent *) { paintOverlayBar(this); }

NoteViewBar::NoteViewBar(QWidget *parent)
    : OverlayStepBar(QStringLiteral("NoteViewBar"), QStringLiteral("previousNote"), QStringLiteral("nextNote"),
                     QStringLiteral("closeNoteView"), parent),
      m_controller(ServiceLocator::instance().tryGet<NoteViewController>())
{
    // Makes a click handler from a controller method. The selection menu is closed before the
    // step, and the controller is tested at the click, not when the handler is made, because it
    // may have gone in between.
    auto guarded = [this](void (NoteViewController::*step)()) {
        return [this, step] {
            closeSelectionMenu();
            if (m_controller)
                (m_controller.data()->*step)();
        };
    };
    connect(previousButton(), &QToolButton::clicked, this, guarded(&NoteViewController::previousNote));
    connect(nextButton(), &QToolButton::clicked, this, guarded(&NoteViewController::nextNote));
    connect(closeButton(), &QToolButton::clicked, this, [this] {
        closeSelectionMenu();
        confirmExitNoteView(this);
    });
    if (m_controller)
        connect(m_controller, &NoteViewController::changed, this, &NoteViewBar::refresh);
    // Sets the first state, since the controller may already be active and would not signal that
    // again.
    refresh();
}

bool NoteViewBar::isActive() const { return m_controller && m_controller->active(); }

void NoteViewBar::refresh()
{
    // Without a controller this reports an inactive bar at 0 of 0.
    showPosition(isActive(), m_controller ? m_controller->index() : 0, m_controller ? m_controller->count() : 0);
}

AppDialog *confirmExitNoteView(QWidget *context)
{
    // The button handlers keep this pointer for as long as the dialog is open; it turns null if
    // the controller is destroyed meanwhile, and the choice then only closes the dialog.
    QPointer<NoteViewController> controller(ServiceLocator::instance().tryGet<NoteViewController>());
    QPushButton *back = primaryButton(pairedText("返回原进度", "Return to Original Progress"));
    QPushButton *keep = secondaryButton(pairedText("保持当前位置", "Keep Current Position"));
    QPushButton *cancel = ghostButton(pairedText("取消", "Cancel"));
    // Three long labels do not share one row of the 300 px dialog ("Keep Current Position" was
    // cut on both sides): they stand one under the other, full width.
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(dialogText(pairedText("是否需要返回到书籍的原始阅读进度？",
                                            "Do you need to return to the original reading progress of the book?")));
    column->addSpacing(8);
    for (QPushButton *button : { back, keep, cancel }) {
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        column->addWidget(button);
    }
    auto *dialog = new AppDialog(dialogTitle(pairedText("退出笔记查看模式", "Exit Notes View Mode")), content, {}, 300,
                                 QMargins(16, 16, 16, 16));
    // Fixes the width at the 300 px also given to the constructor, so a long label cannot widen
    // the dialog.
    dialog->setFixedWidth(300);
    QObject::connect(back, &QPushButton::clicked, dialog, [dialog, controller] {
        closeDialog(dialog);
        if (controller)
            controller->returnToOriginalProgress();
    });
    QObject::connect(keep, &QPushButton::clicked, dialog, [dialog, controller] {
        closeDialog(dialog);
        if (controller)
            controller->keepCurrentPosition();
    });
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { closeDialog(dialog); });
    showAppDialog(context, dialog);
    return dialog;
}
