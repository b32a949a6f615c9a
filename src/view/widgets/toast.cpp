/*
 * Shows short messages over a host widget, replacing the current toast whenever a new one arrives.
 * showToast needs a theme marked ready and a living host; it closes the toasts still tracked, then
 * builds a ToastWidget as a child of the host. The constructor starts both the fade-in and the
 * timer. Timeout, action button and a newer toast all end in close(), which fades the widget out
 * and deletes it.
 */
#include "view/widgets/toast.h"

#include "theme/font/font_fallback.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>

namespace {
ToastTheme g_theme;
// Goes null when the host is destroyed, after which showToast returns without doing anything.
QPointer<QWidget> g_host;
// Entries turn null once their toast is deleted, so each reader tests the pointer before using it.
QList<QPointer<ToastWidget>> g_toasts;

constexpr int kMargin = 20;   // left and right, inside and outside
constexpr int kMarginV = 10;  // top and bottom
constexpr int kShadow = 2;
} // namespace

const ToastTheme &toastTheme() { return g_theme; }
void setToastTheme(const ToastTheme &theme) { g_theme = theme; }
void setToastHost(QWidget *host) { g_host = host; }
QWidget *toastHost() { return g_host; }

void showToast(const QString &message, const QString &actionLabel, std::function<void()> onAction)
{
    if (!g_theme.ready || !g_host)
        return;
    // A toast that is already fading ignores a second close(). The old one fades out while the new
    // one fades in, which is why the new one is raised.
    for (const QPointer<ToastWidget> &t : g_toasts)
        if (t)
            t->close();
    auto *toast = new ToastWidget(g_host, message, actionLabel, std::move(onAction));
    g_toasts << toast;
    toast->show();
    toast->raise();
}

QList<ToastWidget *> ToastWidget::shown()
{
    QList<ToastWidget *> out;
    for (const QPointer<ToastWidget> &t : g_toasts)
        if (t && !t->isClosing())
            out << t;
    return out;
}

ToastWidget::ToastWidget(QWidget *host, const QString &message, const QString &actionLabel,
                         std::function<void()> onAction)
    : QFrame(host), m_label(new QLabel(message, this)), m_timer(new QTimer(this))
{
    setAttribute(Qt::WA_StyledBackground, false);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    QFont font = withAppFontFallback(this->font());
    font.setPixelSize(14);
    m_label->setFont(font);
    m_label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(g_theme.foreground.name()));

    auto *row = new QHBoxLayout(this);
    // The bottom margin also covers the shadow strip, so the content is centred in the painted box
    // and not in the whole widget.
    row->setContentsMargins(kMargin, kMarginV, kMargin, kMarginV + kShadow);
    row->setSpacing(8);
    // Without a label no button is made, so onAction is never called.
    if (actionLabel.isEmpty()) {
        m_label->setAlignment(Qt::AlignCenter);
        row->addWidget(m_label, 1);
    } else {
        row->addWidget(m_label, 1);
        m_action = new QPushButton(actionLabel, this);
        m_action->setProperty("variant", QStringLiteral("primary"));
        connect(m_action, &QPushButton::clicked, this, [this, onAction] {
            // The action runs first; the toast then closes at once, whatever its timer says. A
            // press during the exit animation does nothing.
            if (m_closing)
                return;
            if (onAction) {
                // An exception must not pass through Qt's signal delivery; stopping it here also
                // lets the close() below run.
                try {
                    onAction();
                } catch (...) {
                }
            }
            close();
        });
        row->addWidget(m_action, 0, Qt::AlignVCenter);
    }
    setMinimumSize(200, 48);

    auto *effect = new QGraphicsOpacityEffect(this);
    // Starts invisible, so a paint before the first animation step shows nothing.
    effect->setOpacity(0);
    setGraphicsEffect(effect);
    auto *enter = new QPropertyAnimation(effect, "opacity", this);
    enter->setDuration(kAnimationMs);
    enter->setStartValue(0.0);
    enter->setEndValue(1.0);
    enter->start(QAbstractAnimation::DeleteWhenStopped);

    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &ToastWidget::close);
    // The 1500 ms count from construction and include the 256 ms fade-in; the fade-out comes on
    // top.
    m_timer->start(kDurationMs);

    // The host's resizes arrive through eventFilter(). The direct place() call sets the first
    // geometry without waiting for one.
    host->installEventFilter(this);
    place();
}

QString ToastWidget::message() const { return m_label->text(); }

void ToastWidget::close()
{
    if (m_closing)
        return;
    // Set before anything else so that only the first caller starts the exit animation; shown()
    // also leaves the toast out from here on.
    m_closing = true;
    m_timer->stop();
    // Clicks during the fade-out reach the widgets underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(graphicsEffect());
    // With no start value the fade begins at the current opacity, so a toast closed while still
    // fading in does not jump.
    auto *exit = new QPropertyAnimation(effect, "opacity", this);
    exit->setDuration(kAnimationMs);
    exit->setEndValue(0.0);
    connect(exit, &QPropertyAnimation::finished, this, &QObject::deleteLater);
    exit->start(QAbstractAnimation::DeleteWhenStopped);
}

bool ToastWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        place();
    return QFrame::eventFilter(watched, event);
}

void ToastWidget::place()
{
    QWidget *host = parentWidget();
    if (!host)
        return;
    // The floor of 200 matches the minimum width and keeps the clamp bounds below in order on a
    // narrow host.
    const int maxWidth = std::max(200, host->width() - 2 * kMargin);
    setMaximumWidth(maxWidth);
    // As wide as the message needs, within the window less the margins.
    const int textWidth = m_label->fontMetrics().horizontalAdvance(m_label->text()) + 2 * kMargin
        + (m_action ? m_action->sizeHint().width() + 8 : 0) + 4;
    // A 300 px message without a button asks for 300 + 40 + 4 = 344; on an 800 px host the limit
    // is 760, so it gets 344 and sits at x = 228.
    const int w = std::clamp(textWidth, 200, maxWidth);
    // heightForWidth() is not positive when the layout has no width-dependent height; the size
    // hint then decides.
    const int h = std::max(48, layout()->heightForWidth(w) > 0 ? layout()->heightForWidth(w) : sizeHint().height());
    setGeometry((host->width() - w) / 2, host->height() - h - kMarginV, w, h);
}

void ToastWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1 px border on whole pixels, and the bottom leaves room for
    // the shadow. At a height of 48 the box spans 0.5 to 45.5 and its shadow ends at 47.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5 - kShadow);
    QPainterPath shadow;
    shadow.addRoundedRect(box.translated(0, kShadow), 5, 5);
    p.fillPath(shadow, QColor(0, 0, 0, 13));
    QPainterPath path;
    path.addRoundedRect(box, 5, 5);
    p.fillPath(path, g_theme.background);
    p.setPen(QPen(g_theme.border, 1));
    p.drawPath(path);
}
