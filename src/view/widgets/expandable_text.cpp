/*
 * Shows a text whole or cut to kMaxLines lines, with a link label that toggles between the two.
 * measure() works out the shown part, the link and the label's position for a width; painting, hit
 * testing, the height and needsLink() start from it. Its result is not cached, so a new text,
 * width or expanded flag counts from the next call. Painting and linkRect() must lay out the same
 * string with the same width and line limit, or clicks miss the drawn label.
 */
#include "view/widgets/expandable_text.h"

#include "i18n/paired_text.h"
#include "theme/kit_theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace {
struct Laid {
    int lines = 0;
    qreal height = 0;
    bool exceeded = false;
};

// Lays the text out in the width, at most maxLines lines (0: no limit).
Laid layOut(QTextLayout &layout, qreal width, int maxLines)
{
    Laid out;
    layout.beginLayout();
    qreal y = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The check comes after createLine() has found more text, so a text that ends exactly on
        // line maxLines does not count as exceeded.
        if (maxLines > 0 && out.lines == maxLines) {
            out.exceeded = true;
            break;
        }
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
        ++out.lines;
    }
    layout.endLayout();
    out.height = y;
    return out;
}
} // namespace

// m_expanded reads m_options because the parameter has been moved from by then, so m_options must
// stay declared before it.
ExpandableText::ExpandableText(Options options, QWidget *parent)
    : QWidget(parent), m_options(std::move(options)), m_expanded(m_options.initiallyExpanded)
{
    setObjectName(QStringLiteral("ExpandableText"));
    // Without tracking, moves arrive only while a button is pressed and the cursor would not
    // change on hover.
    setMouseTracking(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ExpandableText::setText(const QString &text)
{
    m_options.text = text;
    updateGeometry();
    update();
}

void ExpandableText::setExpanded(bool expanded)
{
    m_expanded = expanded;
    updateGeometry();
    update();
}

QFont ExpandableText::textFont() const { return m_options.font.value_or(font()); }

QString ExpandableText::label() const
{
    if (m_expanded)
        return m_options.collapseLabel.value_or(pairedText("收起", "Collapse"));
    return m_options.expandLabel.value_or(pairedText("展开", "Expand"));
}

// Without a cut, link stays empty and labelLength 0. With "… Expand" after 40 shown characters,
// labelStart is 40 + 8 - 6 = 42, which leaves the ellipsis and the space outside the label.
ExpandableText::Measured ExpandableText::measure(int width) const
{
    Measured m;
    const QString text = m_options.text;
    QTextLayout full(text, textFont());
    const Laid t = layOut(full, width, kMaxLines);
    if (!t.exceeded) {
        m.shown = text;
        return m;
    }
    m.cut = true;
    const QString lbl = label();
    if (m_expanded)
        m.link = lbl.isEmpty() ? QString() : QStringLiteral(" ") + lbl;
    else
        m.link = QStringLiteral("\u2026 ") + lbl;
    m.labelLength = int(lbl.size());
    if (m_expanded) {
        m.shown = text;
    } else {
        // The cut lies under the point one link width back from the end of the second line.
        QTextLayout link(m.link, textFont());
        // The link itself can wrap in a narrow widget, so its widest line counts.
        layOut(link, width, kMaxLines);
        qreal linkWidth = 0;
        for (int i = 0; i < link.lineCount(); ++i)
            linkWidth = std::max(linkWidth, link.lineAt(i).naturalTextWidth());
        const QTextLine second = full.lineAt(kMaxLines - 1);
        // In left-to-right text at width 300 with a link of 60, the cut is the character boundary
        // nearest x = 240. A link wider than the widget gives x = 0, the start of the second line.
        // The position counts from the start of the whole text, as left() needs.
        const int cut = second.xToCursor(std::max<qreal>(0, width - linkWidth), QTextLine::CursorBetweenCharacters);
        m.shown = text.left(std::max(0, cut));
    }
    m.labelStart = int(m.shown.size() + m.link.size() - m.labelLength);
    return m;
}

bool ExpandableText::needsLink() const { return measure(std::max(1, width())).cut; }

QString ExpandableText::displayedText() const
{
    const Measured m = measure(std::max(1, width()));
    return m.shown + m.link;
}

int ExpandableText::heightForWidth(int width) const
{
    const Measured m = measure(std::max(1, width));
    QTextLayout layout(m.shown + m.link, textFont());
    // Rounded up, so a height of 33.2 gives 34 and the last line keeps its full height.
    return int(std::ceil(layOut(layout, std::max(1, width), m_expanded ? 0 : kMaxLines).height));
}

QSize ExpandableText::sizeHint() const
{
    const int w = width() > 0 ? width() : 300;
    return QSize(w, heightForWidth(w));
}

QRectF ExpandableText::linkRect() const
{
    const Measured m = measure(std::max(1, width()));
    if (m.labelLength == 0)
        return {};
    QTextLayout layout(m.shown + m.link, textFont());
    layOut(layout, std::max(1, width()), m_expanded ? 0 : kMaxLines);
    QRectF rect;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        // A label that wraps is clipped to each line: 42 to 48 over a break at 45 gives 42 to 45
        // and 45 to 48. The result is the one rectangle around both pieces.
        const int from = std::max(m.labelStart, line.textStart());
        const int to = std::min(m.labelStart + m.labelLength, line.textStart() + line.textLength());
        if (from >= to)
            continue;
        const qreal x1 = line.cursorToX(from);
        const qreal x2 = line.cursorToX(to);
        rect = rect.united(QRectF(x1, line.y(), x2 - x1, line.height()));
    }
    return rect;
}

void ExpandableText::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setClipRect(rect());
    const Measured m = measure(std::max(1, width()));
    QTextLayout layout(m.shown + m.link, textFont());
    if (m.labelLength > 0) {
        QTextLayout::FormatRange range;
        range.start = m.labelStart;
        range.length = m.labelLength;
        range.format.setForeground(linkColor());
        layout.setFormats({ range });
    }
    layOut(layout, std::max(1, width()), m_expanded ? 0 : kMaxLines);
    p.setPen(palette().color(QPalette::WindowText));
    layout.draw(&p, QPointF(0, 0));
}

void ExpandableText::mouseMoveEvent(QMouseEvent *event)
{
    const bool onLink = linkRect().contains(event->position());
    const bool onText = !m_expanded && m_options.expandOnTextTap && needsLink();
    setCursor(onLink || onText ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void ExpandableText::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !needsLink())
        return;
    if (linkRect().contains(event->position())) {
        setExpanded(!m_expanded);
        // Falling through would collapse a text just expanded when collapseOnTextTap is set.
        return;
    }
    if (!m_expanded && m_options.expandOnTextTap)
        setExpanded(true);
    else if (m_expanded && m_options.collapseOnTextTap)
        setExpanded(false);
}

void ExpandableText::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The size hints depend on the current width, so the layout has to ask for them again.
    updateGeometry();
}
