/*
 * Shows a view as a dialog or bottom sheet inside its window, on an overlay that covers the window
 * and draws the backdrop. The show functions choose the options, openOverlay() creates the
 * overlay, and place() sizes the surface again whenever the window or the view's content changes.
 * Dismissal, closeDialog() and closeAllDialogs() all end in finish(), which runs the callback at
 * most once. A shared list holds the open overlays in the order they were opened.
 */
#include "view/widgets/app_dialog.h"

#include "theme/kit_theme.h"
#include "view/widgets/breakpoints.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

// The view decides through a dynamic property; a null view or an unset property counts as
// dismissible.
bool dialogViewDismissible(const QWidget *view)
{
    const QVariant v = view ? view->property("dismissible") : QVariant();
    return v.isValid() ? v.toBool() : true;
}

double dialogViewMaxWidth(const QWidget *view)
{
    const QVariant v = view ? view->property("dialogMaxWidth") : QVariant();
    return v.isValid() ? v.toDouble() : 500.0;
}

namespace {
// The QPointer entries turn null when an overlay is destroyed, so openOn() tests each one before
// using it.
QList<QPointer<DialogOverlay>> &overlays()
{
    static QList<QPointer<DialogOverlay>> list;
    return list;
}

// The box the sheet or dialog surface draws behind the view.
class SurfaceBox : public QWidget {
public:
    SurfaceBox(DialogOverlay::Kind kind, QWidget *parent) : QWidget(parent), m_kind(kind) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        if (m_kind != DialogOverlay::Kind::sheet) {
            // Plain views shown as a dialog get the card an AppDialog draws for itself.
            const AppTheme &theme = currentAppTheme();
            // The inset of half a pixel keeps the border, which is stroked centred on the path,
            // from being cut at the widget's edge.
            path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), theme.radius * 1.5, theme.radius * 1.5);
            p.fillPath(path, theme.colors.popover);
            p.setPen(QPen(theme.colors.border, 1 * theme.scaling));
            p.drawPath(path);
            return;
        }
        const QRectF r = rect();
        // The path reaches 10 px below the widget, so the rounding of its lower corners falls
        // outside the clip.
        path.addRoundedRect(r.adjusted(0, 0, 0, 10), 10, 10); // square bottom corners
        p.setClipRect(r);
        p.fillPath(path, currentAppTheme().colors.background);
    }

private:
    DialogOverlay::Kind m_kind;
};
} // namespace

DialogOverlay::DialogOverlay(QWidget *window, QWidget *view, const Options &options, DialogCallback done)
    : QWidget(window), m_view(view), m_options(options), m_done(std::move(done))
{
    setObjectName(QStringLiteral("DialogOverlay"));
    setFocusPolicy(Qt::StrongFocus);
    m_surface = new SurfaceBox(options.kind, this);
    auto *layout = new QVBoxLayout(m_surface);
    layout->setContentsMargins(0, 0, 0, 0);
    // The view now belongs to the surface and is deleted together with the overlay.
    view->setParent(m_surface);
    layout->addWidget(view);
    window->installEventFilter(this);
    view->installEventFilter(this);
    overlays() << this;
    // place() works from the overlay's own size, so the geometry has to be set first.
    setGeometry(window->rect());
    place();
    show();
    raise();
    // Without the focus, Escape would not reach keyPressEvent().
    setFocus();
}

QList<DialogOverlay *> DialogOverlay::openOn(const QWidget *window)
{
    QList<DialogOverlay *> out;
    for (const QPointer<DialogOverlay> &o : overlays())
        if (o && !o->m_finished && o->parentWidget() == window)
            out << o;
    return out;
}

void DialogOverlay::finish(const DialogResult &result)
{
    if (m_finished)
        return;
    // Set first, so that a second close, even one from inside the callback, returns at the guard
    // above.
    m_finished = true;
    hide();
    // Taken off the list before the callback runs, so a callback that asks for the open dialogs no
    // longer finds this one.
    overlays().removeAll(this);
    DialogCallback done = std::move(m_done);
    // finish() can be running inside an event handler of the overlay or of a button in the view,
    // so deletion waits for the event loop. The view therefore still exists when the callback
    // starts.
    deleteLater();
    if (done)
        done(result);
}

// Only observes: the events go on to the window and the view. On a Resize the window's rect()
// already has the new size.
bool DialogOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        place();
    } else if (watched == m_view && event->type() == QEvent::LayoutRequest) {
        // The view's content changed its size: the surface follows.
        place();
    }
    return QWidget::eventFilter(watched, event);
}

void DialogOverlay::place()
{
    const QSizeF window = size();
    QWidget *view = m_view;
    if (!view)
        return;
    if (m_options.fixedSize) {
        const QSize s = m_options.fixedSize->toSize();
        m_surface->setGeometry((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
        return;
    }
    // 80 % of the window's height, lowered to maxHeight if one is set. With maxHeight 800 a window
    // 1200 high allows 800 rather than 960, and one 700 high allows 560.
    const int maxHeight = int(std::min(window.height() * 0.8, m_options.maxHeight.value_or(window.height())));
    // Wrapped text grows taller as it gets narrower, so the width must be settled before the
    // height is asked for. The view's minimum heights count too, but the callers still cap the
    // result at maxHeight.
    auto wanted = [view](int w) {
        const int hint = view->hasHeightForWidth() ? view->heightForWidth(w) : view->sizeHint().height();
        return std::max({ hint, view->minimumSizeHint().height(), view->minimumHeight() });
    };
    // A sheet sits at the bottom edge, at most 600 wide, and ignores minWidth and maxWidth.
    if (m_options.kind == Kind::sheet) {
        const int w = std::min(600, width());
        const int h = std::min(maxHeight, wanted(w));
        m_surface->setGeometry((width() - w) / 2, height() - h, w, h);
        return;
    }
    const int minW = int(m_options.minWidth);
    // Raised to at least minW, because std::clamp needs a lower bound that is not above the upper
    // one.
    const int maxW = std::max(minW, int(m_options.maxWidth));
    // With limits 300 and 400, a view asking for 500 gets 400 in a wide window and 350 in one 350
    // wide. In a window 280 wide it keeps 300 and extends 10 px past each side.
    const int w = std::clamp(std::max(view->sizeHint().width(), view->minimumWidth()), minW,
                             std::min(maxW, std::max(minW, width())));
    const int h = std::min(maxHeight, wanted(w));
    m_surface->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
}

// A press that the view and the surface leave unhandled passes up to the overlay, their parent, so
// the position is checked against the surface.
void DialogOverlay::mousePressEvent(QMouseEvent *event)
{
    // Only presses on the backdrop reach here; the surface takes its own.
    if (!m_surface->geometry().contains(event->position().toPoint()) && m_options.dismissible)
        finish(std::nullopt);
    // Accepted even when nothing is dismissed, so the press does not go on to the window
    // underneath.
    event->accept();
}

void DialogOverlay::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && m_options.dismissible) {
        finish(std::nullopt);
        return;
    }
    // Keys the view did not use stop here, Escape in a dialog that is not dismissible included.
    event->accept();
}

void DialogOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), m_options.backdrop);
}

// Starts at the widget itself and returns the nearest overlay above it, or null outside a dialog.
DialogOverlay *dialogOverlayOf(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget())
        if (auto *overlay = qobject_cast<DialogOverlay *>(const_cast<QWidget *>(w)))
            return overlay;
    return nullptr;
}

// True means that an overlay was found, even one that had already finished and ignores the result.
bool closeDialog(QWidget *viewOrChild, const QVariant &result)
{
    DialogOverlay *overlay = dialogOverlayOf(viewOrChild);
    if (!overlay)
        return false;
    overlay->finish(result);
    return true;
}

void closeAllDialogs(const QWidget *window)
{
    QList<DialogOverlay *> open = DialogOverlay::openOn(window);
    // Newest first. The list is a copy, since finish() changes the shared one; a dialog that a
    // callback opens meanwhile is not in it and stays open.
    std::reverse(open.begin(), open.end());
    for (DialogOverlay *o : open)
        o->finish(std::nullopt);
}

namespace {
DialogOverlay *openOverlay(QWidget *context, QWidget *view, DialogOverlay::Options options, DialogCallback done)
{
    // The overlay becomes a child of the window even when `context` lies in another dialog, so
    // nested overlays are siblings and raise() puts the newest on top.
    QWidget *window = context->window();
    // A dialog opened from inside a dialog gets a lighter backdrop of its own.
    options.backdrop = isInsideDialog(context) ? QColor(0, 0, 0, 77) : QColor(0, 0, 0, 128);
    return new DialogOverlay(window, view, options, std::move(done));
}
} // namespace

DialogOverlay *showAdaptiveDialog(QWidget *context, QWidget *view, DialogCallback done)
{
    DialogOverlay::Options options;
    options.dismissible = dialogViewDismissible(view);
    if (matchesBreakpoint(smallWindow, context)) {
        options.kind = DialogOverlay::Kind::sheet;
    } else {
        options.minWidth = 300;
        options.maxWidth = dialogViewMaxWidth(view);
    }
    return openOverlay(context, view, options, std::move(done));
}

// Ignores the view's own dismissible and width properties, unlike showAdaptiveDialog().
DialogOverlay *showAdaptiveDialogDismissible(QWidget *context, QWidget *view, DialogCallback done)
{
    DialogOverlay::Options options;
    options.dismissible = true;
    if (matchesBreakpoint(smallWindow, context)) {
        options.kind = DialogOverlay::Kind::sheet;
    } else {
        options.minWidth = 300;
        options.maxWidth = 400;
    }
    return openOverlay(context, view, options, std::move(done));
}

// Makes no breakpoint check, so the kind stays at its default in small windows too.
DialogOverlay *showAppDialog(QWidget *context, QWidget *view, DialogCallback done)
{
    DialogOverlay::Options options;
    options.dismissible = true;
    options.minWidth = 300;
    options.maxWidth = 400;
    options.maxHeight = 800;
    return openOverlay(context, view, options, std::move(done));
}

// Up to 5 actions stand in a row at the end; from 6 on they are stacked at full width. A null
// title or content is left out, and missing padding means 16 on each side.
AppDialog::AppDialog(QWidget *title, QWidget *content, const QList<QWidget *> &actions, double width,
                     std::optional<QMargins> padding, QWidget *parent)
    : QWidget(parent), m_actions(actions), m_stacked(actions.size() > 5)
{
    setObjectName(QStringLiteral("AppDialog"));
    setMaximumWidth(int(width));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(padding.value_or(QMargins(16, 16, 16, 16)));
    column->setSpacing(16);
    if (title)
        column->addWidget(title);
    if (content)
        column->addWidget(content);
    if (!actions.isEmpty()) {
        if (m_stacked) {
            auto *stack = new QVBoxLayout;
            stack->setSpacing(8);
            for (QWidget *a : actions) {
                a->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
                stack->addWidget(a);
            }
            column->addLayout(stack);
        } else {
            auto *row = new QHBoxLayout;
            row->setSpacing(8);
            row->addStretch(1);
            for (QWidget *a : actions)
                row->addWidget(a);
            column->addLayout(row);
        }
    }
}

// The same card that SurfaceBox draws for plain views, so a change here has to be made there as
// well.
void AppDialog::paintEvent(QPaintEvent *)
{
    const AppTheme &theme = currentAppTheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), theme.radius * 1.5, theme.radius * 1.5);
    p.fillPath(path, theme.colors.popover);
    p.setPen(QPen(theme.colors.border, 1 * theme.scaling));
    p.drawPath(path);
}

QWidget *dialogTitle(const QString &text)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    // Word wrap gives the label a height for its width, which place() relies on to size the
    // dialog.
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPixelSize(18);
    f.setWeight(QFont::Bold);
    label->setFont(f);
    return label;
}

QWidget *dialogText(const QString &text)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

MessageDialog::MessageDialog(const QString &title, const QString &message, const QList<QWidget *> &actions,
                             QWidget *parent)
    : AppDialog(dialogTitle(title), dialogText(message), actions, 300, QMargins(16, 16, 16, 16), parent)
{
    // The base class only sets a maximum; the fixed width also stops a short message from making
    // the dialog narrower.
    setFixedWidth(300);
}

namespace {
QPushButton *variantButton(const QString &text, const char *variant, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setProperty("variant", QLatin1String(variant));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}
} // namespace

QPushButton *primaryButton(const QString &text, QWidget *parent) { return variantButton(text, "primary", parent); }
QPushButton *secondaryButton(const QString &text, QWidget *parent) { return variantButton(text, "secondary", parent); }
QPushButton *destructiveButton(const QString &text, QWidget *parent) { return variantButton(text, "destructive", parent); }
QPushButton *ghostButton(const QString &text, QWidget *parent) { return variantButton(text, "ghost", parent); }
