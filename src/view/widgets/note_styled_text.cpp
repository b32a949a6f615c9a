/*
 * Paints a note's text by hand with QTextLayout, and a speech-bubble frame around a child widget.
 * Measuring, the visible-text getters and painting all go through layoutFor, which keeps one
 * layout together with the width it was made for; -1 as that width marks it stale. The bubble adds
 * room for shadow and arrow to its size hint, gives the child what is left on a resize, and paints
 * the outline that bubblePath computes.
 */
#include "view/widgets/note_styled_text.h"

#include "theme/font/font_fallback.h"
#include "theme/kit_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QTextOption>

NoteStyledText::NoteStyledText(const QString &text, const QColor &decorationColor, TextDecorationStyleType type,
                               const QFont &baseFont, QWidget *parent)
    : QWidget(parent), m_text(text), m_color(decorationColor), m_type(type), m_baseFont(baseFont)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void NoteStyledText::setNote(const QString &text, const QColor &decorationColor, TextDecorationStyleType type)
{
    m_text = text;
    m_color = decorationColor;
    m_type = type;
    // No widget width equals -1, so the next layoutFor starts afresh. The height may change with
    // the line count, hence updateGeometry as well as update.
    m_laidOutWidth = -1;
    updateGeometry();
    update();
}

QFont NoteStyledText::textFont() const
{
    QFont font = m_baseFont;
    const int base = currentAppTheme().type.p.pixelSize();
    // pixelSize is -1 for a font set in points, and setPixelSize needs a positive number.
    font.setPixelSize(base > 0 ? base : 16);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    return withAppFontFallback(font);
}

QColor NoteStyledText::textColor() const
{
    return m_type == TextDecorationStyleType::textColor ? m_color : currentAppTheme().colors.foreground;
}

double NoteStyledText::layoutFor(double width) const
{
    // The width is the sole key, so a change to anything else that shapes the text has to reset
    // m_laidOutWidth.
    if (m_layout && m_laidOutWidth == width)
        return m_layout->boundingRect().height();
    m_laidOutWidth = width;
    const QFont font = textFont();
    const double lineHeight = QFontMetricsF(font).height() * 1.2;
    auto lay = [&](const QString &text, int maxLines) {
        QString shown = text;
        // QTextLayout does not break at a newline by itself; a line separator makes it start a new
        // line.
        shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
        auto layout = std::make_unique<QTextLayout>(shown, font);
        QTextOption option;
        option.setTextDirection(Qt::LeftToRight);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout->setTextOption(option);
        layout->beginLayout();
        double y = 0;
        int lines = 0;
        bool more = false;
        while (true) {
            QTextLine line = layout->createLine();
            if (!line.isValid())
                break;
            // Overflow shows when one line more than allowed can be created. That line stays in
            // the layout, so the caller replaces such a layout with a shorter one.
            if (lines == maxLines) {
                more = true;
                break;
            }
            line.setLineWidth(std::max(1.0, width));
            line.setPosition(QPointF(0, y + (lineHeight - line.height()) / 2));
            y += lineHeight;
            ++lines;
        }
        layout->endLayout();
        return std::pair{ std::move(layout), more };
    };
    auto [layout, more] = lay(m_text, kMaxLines);
    m_elided = more;
    m_shown = m_text;
    if (more) {
        // Cut the text until it fits three lines with the ellipsis.
        const QTextLine last = layout->lineAt(kMaxLines - 1);
        // Newlines were replaced one for one, so positions in the layout also index m_text. The
        // end of the third line is the longest prefix worth trying; characters then drop off one
        // by one until the dots fit too.
        QString cut = m_text.left(last.textStart() + last.textLength());
        while (!cut.isEmpty()) {
            auto [tryLayout, overflow] = lay(cut + QStringLiteral("..."), kMaxLines);
            if (!overflow) {
                layout = std::move(tryLayout);
                break;
            }
            cut.chop(1);
        }
        m_shown = cut + QStringLiteral("...");
        // No prefix fitted beside the dots, so they are laid out alone.
        if (cut.isEmpty())
            layout = lay(m_shown, kMaxLines).first;
    }
    m_layout = std::move(layout);
    return m_layout->lineCount() * lineHeight;
}

int NoteStyledText::visibleLineCount() const
{
    // Lays out first, so the count suits the current width even before a paint; isElided just
    // returns what the last layout found.
    layoutFor(width());
    return m_layout ? m_layout->lineCount() : 0;
}

QString NoteStyledText::visibleText() const
{
    layoutFor(width());
    return m_shown;
}

int NoteStyledText::heightForWidth(int width) const
{
    NoteStyledText *self = const_cast<NoteStyledText *>(this);
    const double saved = m_laidOutWidth;
    const double h = self->layoutFor(width);
    if (saved != width)
        m_laidOutWidth = -1; // lay out again for the real width when painting
    // The extra 5 lies below the last line, whose decoration is drawn 4 under its baseline.
    return int(std::ceil(h)) + 5;
}

QSize NoteStyledText::sizeHint() const
{
    const int w = width() > 0 ? width() : 300;
    return QSize(w, heightForWidth(w));
}

void NoteStyledText::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_laidOutWidth = -1;
}

void NoteStyledText::paintEvent(QPaintEvent *)
{
    // heightForWidth may have left a layout for another width; this call also ensures that
    // m_layout exists before it is drawn.
    layoutFor(width());
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(textColor());
    m_layout->draw(&painter, QPointF(0, 0));
    for (int i = 0; i < m_layout->lineCount(); ++i) {
        const QTextLine line = m_layout->lineAt(i);
        const double baseline = line.y() + line.ascent();
        paintTextDecoration(painter, QPen(m_color, 1), m_type, QPointF(0, baseline + 4),
                            QPointF(line.naturalTextWidth(), baseline + 4), line.ascent() + 4);
    }
}

// ---- SelectionMenuBubble ----

SelectionMenuBubble::SelectionMenuBubble(QWidget *child, double arrowOffset, bool arrowUp, const QColor &fill,
                                         QWidget *parent)
    : QWidget(parent), m_child(child), m_arrowOffset(arrowOffset), m_arrowUp(arrowUp), m_fill(fill)
{
    setObjectName(QStringLiteral("SelectionMenuBubble"));
    setAttribute(Qt::WA_TranslucentBackground);
    if (child)
        child->setParent(this);
    resize(sizeHint());
}

QSize SelectionMenuBubble::sizeHint() const
{
    // The frame adds 6 left and right, the arrow and the shadow margins: a 100 x 40 child gives
    // 120 x 60.
    const QSize inner = m_child ? m_child->sizeHint().expandedTo(m_child->minimumSize()) : QSize();
    return QSize(inner.width() + 12 + 2 * kShadowBlur, inner.height() + int(kArrowHeight) + 2 * kShadowBlur);
}

void SelectionMenuBubble::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (!m_child)
        return;
    const int top = kShadowBlur + (m_arrowUp ? int(kArrowHeight) : 0);
    m_child->setGeometry(kShadowBlur + 6, top, std::max(0, width() - 12 - 2 * kShadowBlur),
                         std::max(0, height() - int(kArrowHeight) - 2 * kShadowBlur));
}

QPainterPath SelectionMenuBubble::bubblePath() const
{
    const double m = kShadowBlur;
    const double boxTop = m + (m_arrowUp ? kArrowHeight : 0);
    const double boxBottom = height() - m - (m_arrowUp ? 0 : kArrowHeight);
    // The arrow offset counts from this box's left edge. In a widget 120 wide the box runs from 4
    // to 116 and the tip is held between 22 and 98. std::clamp needs its bounds in order, so the
    // box must be at least 36 wide.
    const QRectF box(m, boxTop, width() - 2 * m, boxBottom - boxTop);
    QPainterPath path;
    path.addRoundedRect(box, kRadius, kRadius);
    // The arrow stays clear of the rounded corners.
    const double x = std::clamp(m + m_arrowOffset, box.left() + kRadius + kArrowWidth / 2,
                                box.right() - kRadius - kArrowWidth / 2);
    QPainterPath arrow;
    if (m_arrowUp) {
        // The base reaches 1 into the box so that the two shapes overlap and unite into one
        // outline.
        arrow.moveTo(x - kArrowWidth / 2, boxTop + 1);
        arrow.lineTo(x, boxTop - kArrowHeight);
        arrow.lineTo(x + kArrowWidth / 2, boxTop + 1);
    } else {
        arrow.moveTo(x - kArrowWidth / 2, boxBottom - 1);
        arrow.lineTo(x, boxBottom + kArrowHeight);
        arrow.lineTo(x + kArrowWidth / 2, boxBottom - 1);
    }
    arrow.closeSubpath();
    return path.united(arrow).simplified();
}

void SelectionMenuBubble::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = bubblePath();
    // A soft shadow: rings of black whose opacities add up to about 10 %.
    for (int i = kShadowBlur; i >= 1; --i) {
        // The pens are 8, 6, 4 and 2 wide and half of each falls outside the path, so the rings
        // reach 4, 3, 2 and 1 out. Each has alpha 6 (25.5 / 4, cut), and they pile up towards the
        // edge. The fill is painted after them, over their inner halves.
        painter.setPen(QPen(QColor(0, 0, 0, int(255 * 0.1 / kShadowBlur)), i * 2));
        painter.drawPath(path.translated(0, 1));
    }
    painter.setPen(QPen(currentAppTheme().colors.border, 1));
    painter.setBrush(m_fill);
    painter.drawPath(path);
}
