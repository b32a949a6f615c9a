/*
 * Paints everything on a reader page: background, text and image runs, highlights, header and
 * footer bands, and the loading or failure message. A page layer is its background followed by its
 * content, line by line; it is either recorded as a picture or rasterised into an image, and
 * finished pages go through a cache keyed by section, page and layout. The bands are left out of
 * the layer and painted when the page is drawn. Geometry, colours and fonts are read from the
 * current configuration at each call, and painter state changed on the way is put back by matching
 * save and restore calls.
 */
#include "view/page/reader/page/page_painter.h"

#include "app/device/battery_monitor.h"
#include "i18n/locale_settings.h"
#include "theme/color_scheme.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/page/reader/config/scheme_images.h"
#include "view/page/notes/note_operations.h"
#include "view/page/reader/page/impl/page_turn_animation.h"
#include "view/painting/line_painter.h"

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QPainterPath>
#include <QTime>

#include <cmath>
#include <limits>

namespace {

const ReaderColorSchemaEntry &scheme() { return currentReaderConfig().activeColorScheme(); }

// Bands and messages take the body font's family but not its size, weight or slant, so they keep
// their look when the reader's text settings change.
QFont statusFont()
{
    QFont font = currentBodyStyle().font;
    font.setPixelSize(12);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

// Cuts the text with "..." until it fits the width.
QString elided(const QString &text, const QFontMetricsF &metrics, double maxWidth)
{
    if (metrics.horizontalAdvance(text) <= maxWidth)
        return text;
    const QString dots = QStringLiteral("...");
    QString cut = text;
    // The dots are measured together with the text on each pass. When not even one character fits
    // beside them, the dots alone are returned, even if they are wider than the limit.
    while (!cut.isEmpty() && metrics.horizontalAdvance(cut + dots) > maxWidth)
        cut.chop(1);
    return cut + dots;
}

void paintBatteryIcon(QPainter &painter, QPointF corner)
{
    // The clamp keeps the fill inside the outline whatever the monitor reports. A level of 50
    // fills 6 of the 12 available units, and 0 draws no fill at all.
    const double level = std::clamp(BatteryMonitor::instance().level(), 0, 100) / 100.0;
    const QColor color = schemeColor(scheme().textColor);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(corner, QSizeF(15, 10)), 2, 2);
    painter.drawRoundedRect(QRectF(corner + QPointF(15, 3.25), QSizeF(2.25, 3.5)), 1, 1);
    if (level > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(corner + QPointF(1.5, 1.5), QSizeF(level * 12, 7)), 1, 1);
    }
    painter.restore();
}

enum class Corner { topLeft, topRight, bottomLeft, bottomRight };

void paintBand(QPainter &painter, const PageData &data, StatusItemType leftType, StatusItemType rightType, bool header)
{
    const ReaderConfig &config = currentReaderConfig();
    const PageGeometry g = PageGeometry::current();
    const ScreenMetrics &screen = ScreenMetrics::current();
    const double pageHeight = screen.height - g.appBarHeight;
    const double leftInset = config.useLeftSafeArea ? screen.leftSafeWidth : 0;
    const double topInset = config.useTopSafeArea ? screen.topSafeHeight : 0;
    const double xLeft = config.paddingLeft + leftInset;
    const double xRight = g.readerAreaWidth - g.contentRightInset;
    // In the header y is the top edge of the items, in the footer their bottom edge, which is why
    // draw() takes the item's height off y for the bottom corners.
    const double y = header ? topInset + config.headerPaddingTop
                            : pageHeight - g.footerBlockHeight + config.footerPaddingTop + 20;
    const QString leftText = leftType == StatusItemType::battery ? QString() : statusItemText(leftType, data);
    const QString rightText = rightType == StatusItemType::battery ? QString() : statusItemText(rightType, data);
    // The battery is drawn as an icon and has no text here, so it has to be counted by its type.
    // With a content width of 360, two items get 160 each and a single one gets 340.
    const bool both = (!leftText.isEmpty() || leftType == StatusItemType::battery)
        && (!rightText.isEmpty() || rightType == StatusItemType::battery);
    const double maxWidth = std::max(0.0, both ? g.contentAreaWidth / 2 - 20 : g.contentAreaWidth - 20);
    const QFont font = statusFont();
    const QFontMetricsF metrics(font);
    painter.save();
    painter.setFont(font);
    painter.setPen(schemeColor(scheme().textColor, 0.8));
    auto draw = [&](StatusItemType type, const QString &text, Corner corner) {
        const bool right = corner == Corner::topRight || corner == Corner::bottomRight;
        const bool bottom = corner == Corner::bottomLeft || corner == Corner::bottomRight;
        const double x = right ? xRight : xLeft;
        if (type == StatusItemType::battery) {
            paintBatteryIcon(painter, QPointF(right ? x - 10 : x, bottom ? y - 10 : y));
            return;
        }
        if (text.isEmpty())
            return;
        const QString shown = elided(text, metrics, maxWidth);
        const double width = metrics.horizontalAdvance(shown);
        const double height = metrics.height();
        const QRectF box(right ? x - width : x, bottom ? y - height : y, width + 1, height);
        painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shown);
    };
    draw(leftType, leftText, header ? Corner::topLeft : Corner::bottomLeft);
    draw(rightType, rightText, header ? Corner::topRight : Corner::bottomRight);
    painter.restore();
}

// The font and colour set last: a recorded page stores each change, so runs set them only when
// they differ from the run before.
struct RunPaintState {
    const StyleWidths *font = nullptr;
    // Set while the style's own font is in use for runs without a measure. A null font pointer
    // alone could not tell this from a painter on which no font was set yet.
    bool fallbackFont = false;
    QRgb color = 0;
    // Needed because 0 is itself a possible colour, fully transparent black, and so cannot stand
    // for "none set".
    bool hasColor = false;
};

// A note reference counts as a link only when it has footnotes to show; this decides both the
// default link colour and the underline.
bool isLinkRun(const ContentElement &e)
{
    return (e.linkTo() && !e.linkTo()->isEmpty())
        || (e.isNoteRef().value_or(false) && e.footnotes() && !e.footnotes()->isEmpty());
}

void paintImageRun(QPainter &painter, const RunBox &run, QPointF at)
{
    const auto &element = static_cast<const ImageElement &>(*run.element);
    if (element.image.isNull())
        return;
    // A full-page image starts at the painter's own origin, ignoring the content origin and the
    // run's offset.
    const QRectF box = run.isFullPage ? QRectF(QPointF(0, 0), QSizeF(run.width, run.height))
                                      : QRectF(at, QSizeF(run.width, run.height));
    painter.drawImage(box, element.image);
}

void paintTextRun(QPainter &painter, const RunBox &run, QPointF at, bool title, RunPaintState &state)
{
    const ReaderTextStyle &style = title ? currentTitleStyle() : currentBodyStyle();
    // Fonts are compared by the address of the run's measure, which is cheap. Runs without one
    // share the style's font, and each branch resets the other's mark so that a switch back sets
    // the font again.
    if (run.measure && run.measure != state.font) {
        painter.setFont(run.measure->font());
        state.font = run.measure;
        state.fallbackFont = false;
    } else if (!run.measure && !state.fallbackFont) {
        painter.setFont(style.font);
        state.font = nullptr;
        state.fallbackFont = true;
    }
    const QRgb color = textRunColor(run, style).rgba();
    if (!state.hasColor || color != state.color) {
        painter.setPen(QColor::fromRgba(color));
        state.color = color;
        state.hasColor = true;
    }
    // The box is one em high: its ideographic em box runs from 0.88 em above the baseline to
    // 0.12 em below it.
    painter.drawText(QPointF(at.x() + run.drawShift, at.y() + run.height * 0.88), run.text().toString());
    if (run.element && isLinkRun(*run.element)) {
        // The underline needs a thinner pen. Without the restore the painter's pen would no longer
        // match the state, and the next run of the same colour would be drawn without setting it
        // again.
        painter.save();
        painter.setPen(QPen(QColor::fromRgba(color), 0.5));
        const double y = at.y() + run.height;
        painter.drawLine(QPointF(at.x() + run.leftSpace, y), QPointF(at.x() + run.leftSpace + run.width, y));
        painter.restore();
    }
}

void paintRun(QPainter &painter, const RunBox &run, QPointF origin, bool title, RunPaintState &state)
{
    const QPointF at = origin + run.offset;
    if (run.isImage())
        paintImageRun(painter, run, at);
    else
        paintTextRun(painter, run, at, title, state);
}

// Consecutive text runs carrying a highlight form one group, drawn in the style and colour of
// the group's first note; the textColor style is drawn by the text itself.
void paintNoteDecorations(QPainter &painter, const LayoutLine &line, QPointF origin)
{
    const RunBox *first = nullptr;
    const RunBox *last = nullptr;
    // Called where a highlight ends and once more after the loop, for a group that reaches the end
    // of the line. A null `first` means no group is open, so a second call does nothing.
    auto flush = [&] {
        if (!first)
            return;
        const BookNotes &note = *first->element->note();
        if (note.styleType != NoteStyleType::textColor) {
            const QColor color = noteDisplayColor(note.styleColorType, schemeColor(scheme().primaryColor));
            const QPointF p1 = origin + QPointF(first->offset.x(), first->offset.y() + first->height);
            const QPointF p2 = origin + QPointF(last->offset.x() + last->width, last->offset.y() + last->height);
            paintTextDecoration(painter, QPen(color, 1), decorationStyleOf(note.styleType), p1, p2, first->height + 3);
        }
        first = nullptr;
    };
    for (const RunBox &run : line.runs) {
        // Images are passed over without closing the group, so a highlight that goes on after an
        // inline image is drawn as one stretch across it.
        if (!run.isText())
            continue;
        if (!run.element || !run.element->note()) {
            flush();
            continue;
        }
        if (!first)
            first = &run;
        last = &run;
    }
    flush();
}

// Consecutive runs with the mark become one box each: from the first run's left edge to the last
// run's right edge, top at the first run's top less `lift`, as high as the tallest run.
void paintRunGroups(QPainter &painter, const LayoutLine &line, QPointF origin, const QColor &color, double lift,
                    bool (*marked)(const RunBox &))
{
    const RunBox *first = nullptr;
    const RunBox *last = nullptr;
    double tallest = 0;
    auto flush = [&] {
        if (!first)
            return;
        const double top = first->offset.y() - lift;
        // Gaps between the runs are covered too: a run at 10 that is 20 wide and one at 32 that is
        // 18 wide give one box from 10 to 50.
        painter.fillRect(QRectF(origin + QPointF(first->offset.x(), top),
                                QSizeF(last->offset.x() + last->width - first->offset.x(), tallest)),
                         color);
        first = nullptr;
        tallest = 0;
    };
    for (const RunBox &run : line.runs) {
        if (!marked(run)) {
            flush();
            continue;
        }
        if (!first)
            first = &run;
        last = &run;
        tallest = std::max(tallest, run.height);
    }
    flush();
}

void paintRunBackgrounds(QPainter &painter, const LayoutLine &line, QPointF origin)
{
    std::vector<const RunBox *> group;
    auto flush = [&] {
        if (group.empty())
            return;
        const RunBox &first = *group.front();
        // The first run speaks for the whole group: its colour and radius are used even when later
        // runs carry a different background. The pointers need no check here, because only runs
        // with an element, a style and a background colour are added.
        const CssStyle &style = *first.element->style;
        QRectF box;
        // A lone image gets a box of exactly its own size, without the extra space text is given
        // above.
        if (group.size() == 1 && first.isImage()) {
            box = QRectF(origin + first.offset, QSizeF(first.width, first.height));
        } else {
            double tallest = 0;
            for (const RunBox *r : group)
                tallest = std::max(tallest, r->height);
            const RunBox &last = *group.back();
            // The box grows upwards only. With the first run at 40 and the tallest run 18 high it
            // reaches from 37 to 58, so its bottom is where it would be without the 3 added.
            const double top = first.offset.y() - 3;
            box = QRectF(origin + QPointF(first.offset.x(), top),
                         QSizeF(last.offset.x() + last.width - first.offset.x(), tallest + 3));
        }
        const BorderRadius radius = style.borderRadius.value_or(BorderRadius{});
        QPainterPath path;
        path.addRoundedRect(box, radius.topLeft.x, radius.topLeft.y);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(path, QColor::fromRgba(*style.backgroundColor));
        painter.restore();
        group.clear();
    };
    for (const RunBox &run : line.runs) {
        const CssStyle *style = run.element ? run.element->style.get() : nullptr;
        if (!style || !style->backgroundColor) {
            flush();
            continue;
        }
        group.push_back(&run);
        if (style->marginLeft && style->marginLeft->value != 0)
            flush();
    }
    flush();
}

// The order of the calls is the layering: backgrounds and the list bullet lie under the text,
// while note decorations, the selection and the reading mark go over it. The state passes from
// line to line, so whatever is painted in between must leave font and pen as it found them.
void paintLine(QPainter &painter, const LayoutLine &line, QPointF origin, RunPaintState &state)
{
    paintRunBackgrounds(painter, line, origin);
    const ReaderColorSchemaEntry &colors = scheme();
    // The bullet belongs to the first line of an item only, which is known by its first run
    // starting the paragraph; wrapped lines get none.
    if (line.isListItem && !line.ignoreListDecorate && !line.runs.empty() && line.runs.front().element
        && line.runs.front().element->isParagraphStart) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(schemeColor(colors.textColor));
        const QPointF centre(origin.x() + line.runs.front().offset.x() - 10 + line.offset.x(),
                             origin.y() + line.offset.y() + line.height / 2 + line.spaceAbove);
        painter.drawEllipse(centre, 3, 3);
        painter.restore();
    }
    for (const RunBox &run : line.runs)
        paintRun(painter, run, origin, line.isTitle, state);
    paintNoteDecorations(painter, line, origin);
    // Selection and reading mark are filled over text that is already painted, so their colours
    // have to let it show through. A run with both marks gets both fills.
    paintRunGroups(painter, line, origin, schemeColor(colors.primaryColor, 0.3), 1,
                   [](const RunBox &r) { return r.isSelected; });
    paintRunGroups(painter, line, origin, schemeColor(colors.primaryColor, 0.2), 1,
                   [](const RunBox &r) { return r.isReading; });
}

} // namespace

double relativeLuminance(const QColor &color)
{
    // Turns an sRGB channel back into linear light, with the straight piece of the curve near
    // black. The weights below add up to 1, so black gives 0 and white gives 1, and green counts
    // most.
    auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // Taking the lighter colour on top makes the order of the arguments irrelevant. Black on white
    // gives 1.05 / 0.05 = 21, two equal colours give 1, and the 0.05 keeps the divisor above zero.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// 4.5 to 1 is the WCAG AA minimum for text of normal size.
bool meetsContrast(const QColor &a, const QColor &b) { return contrastRatio(a, b) >= 4.5; }

// Keeps a colour that already has enough contrast. Otherwise only its lightness moves, in steps of
// 0.1 away from the background's brightness, while hue, saturation and alpha stay, so that a
// coloured text remains recognisable.
QColor ensureReadableColor(const QColor &color, const QColor &background, const std::optional<QColor> &fallback)
{
    if (meetsContrast(color, background))
        return color;
    const QColor hsl = color.toHsl();
    // Qt reports a hue of -1 for greys, which have none. Raising it to 0 changes nothing visible,
    // since their saturation is 0.
    const double hue = std::max(0.0, double(hsl.hslHueF()));
    const double saturation = hsl.hslSaturationF();
    const double l0 = hsl.lightnessF();
    const double alpha = hsl.alphaF();
    const bool darken = relativeLuminance(background) > 0.5;
    auto at = [&](double l) {
        return QColor::fromHslF(float(hue), float(saturation), float(std::clamp(l, 0.0, 1.0)), float(alpha));
    };
    double l = l0;
    // Steps counted by index, so rounding never skips one.
    for (int step = 0;; ++step) {
        l = darken ? l0 - 0.1 * step : l0 + 0.1 * step;
        // Each step moves towards the limit by 0.1, so the loop ends even when no lightness on the
        // way has enough contrast.
        if (darken ? l <= 0.1 : l >= 0.9)
            break;
        if (meetsContrast(at(l), background))
            break;
    }
    // A large shift would no longer look like the colour asked for. Starting at 0.6, a stop at 0.4
    // keeps the shifted colour, while a stop at 0.2 is 0.4 away and gives the fallback if there is
    // one.
    if (std::abs(l - l0) > 0.3 && fallback)
        return *fallback;
    return at(l).toRgb();
}

// Picks the colour by rank: a note in the textColor style wins and is returned without the
// contrast step, then comes the run's own CSS colour, then the link blue, then the style's colour.
QColor textRunColor(const RunBox &run, const ReaderTextStyle &style)
{
    const ContentElement *e = run.element.get();
    if (e && e->note() && e->note()->styleType == NoteStyleType::textColor)
        return noteDisplayColor(e->note()->styleColorType, schemeColor(scheme().primaryColor));
    const CssStyle *css = e ? e->style.get() : nullptr;
    QColor color = css && css->color ? QColor::fromRgba(*css->color) : style.color;
    if (e && isLinkRun(*e) && !(css && css->color))
        color = QColor::fromRgba(0xFF2196F3);
    // Contrast is measured against the run's own background where it has one, otherwise against
    // the scheme's plain colour, even if the page shows an image.
    const QColor background = css && css->backgroundColor ? QColor::fromRgba(*css->backgroundColor)
                                                          : schemeColor(scheme().backgroundColor);
    return ensureReadableColor(color, background, style.color);
}

double pageAreaHeight()
{
    return ScreenMetrics::current().height - PageGeometry::current().appBarHeight;
}

QString statusItemText(StatusItemType type, const PageData &data)
{
    // Stands in for the whole-book items as long as their numbers are not available: a
    // layoutProgress of 0.4567 is shown as 45.67%.
    auto paging = [&] {
        return currentTranslations()->keyText("reader_paging") + QString::number(data.layoutProgress * 100, 'f', 2)
            + QLatin1Char('%');
    };
    switch (type) {
    case StatusItemType::none: return QString();
    case StatusItemType::pageInChapter:
        if (data.pageCount <= 0)
            return QString();
        return QStringLiteral("%1 / %2").arg(data.pageIndex + 1).arg(data.pageCount);
    case StatusItemType::pageInChapterPercent:
        if (data.pageCount <= 0)
            return QString();
        // The index counts from 0, so one is added: index 2 of 4 pages gives 75%, and the last
        // page reaches 100%.
        return QString::number((data.pageIndex + 1) * 100 / data.pageCount) + QLatin1Char('%');
    case StatusItemType::pageInBook:
        if (!data.pageInBook() || data.totalPages <= 0)
            return paging();
        return QStringLiteral("%1 / %2").arg(*data.pageInBook()).arg(data.totalPages);
    case StatusItemType::pageInBookPercent:
        if (!data.bookPercent())
            return paging();
        return QString::number(*data.bookPercent(), 'f', 2) + QLatin1Char('%');
    case StatusItemType::time: return QTime::currentTime().toString(QStringLiteral("HH:mm"));
    case StatusItemType::chapterName: return data.chapterTitle.isEmpty() ? data.bookTitle : data.chapterTitle;
    case StatusItemType::bookName: return data.bookTitle;
    // paintBand() draws an icon for this type and does not ask for the text.
    case StatusItemType::battery: return QString::number(BatteryMonitor::instance().level()) + QLatin1Char('%');
    }
    return QString();
}

void paintPageBackground(QPainter &painter, const QImage *image, QSizeF size, QPointF offset)
{
    const double width = PageGeometry::current().readerAreaWidth;
    const double height = pageAreaHeight();
    // A default QSizeF is -1 by -1, so a call without a size covers the whole page area.
    if (size.width() < 0 && size.height() < 0)
        size = QSizeF(width, height);
    // The plain colour goes down first, so it shows beside an image that does not fill the page
    // and through transparent parts of one.
    painter.fillRect(QRectF(offset, size), schemeColor(scheme().backgroundColor));
    // Without an image of its own the page takes its scheme's image, always stretched.
    bool own = image && !image->isNull();
    if (!own)
        image = schemeBackgroundImage();
    if (!image || image->isNull() || height <= 0 || image->height() == 0)
        return;
    const double imageRatio = double(image->width()) / image->height();
    const double pageRatio = width / height;
    // An image of the page's own whose shape differs much is shown whole and centred instead of
    // stretched. On a page of 400 by 800 a square image differs by 0.5 and is drawn 400 by 400,
    // starting at y = 200.
    if (own && std::abs(imageRatio - pageRatio) > 0.3) {
        QRectF target;
        if (imageRatio > pageRatio) {
            const double h = width / imageRatio;
            target = QRectF(0, (height - h) / 2, width, h);
        } else {
            const double w = imageRatio * height;
            target = QRectF((width - w) / 2, 0, w, height);
        }
        painter.drawImage(target, *image);
        return;
    }
    // For a strip such as the header the image is still laid out over the full page and only
    // clipped, so the strip continues the picture around it. The clip stays set on return, so
    // callers wrap this function in save and restore.
    if (size.width() != width || size.height() != height)
        painter.setClipRect(QRectF(offset, size), Qt::IntersectClip);
    painter.drawImage(QRectF(0, 0, width, height), *image);
}

namespace {
// The save made here is undone by endPageContent(), so the two must be called as a pair on the
// same painter. They are separate so that PageImagePainting can spread the lines between them over
// several calls.
void beginPageContent(QPainter &painter)
{
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
}

// The loading or failure message, and the end of the content's painter state.
void endPageContent(QPainter &painter, const PageData &data);
} // namespace

void paintPageContent(QPainter &painter, const PageData &data)
{
    const PageGeometry g = PageGeometry::current();
    beginPageContent(painter);
    if (data.page) {
        RunPaintState state;
        for (const LinePtr &line : data.page->lines)
            paintLine(painter, *line, g.contentOrigin, state);
    }
    // Runs without a page too, since that is when the loading or failure message is needed.
    endPageContent(painter, data);
}

namespace {
void endPageContent(QPainter &painter, const PageData &data)
{
    const PageGeometry g = PageGeometry::current();
    QString message;
    if (data.status == PageDataStatus::loading)
        message = currentTranslations()->keyText("reader_loading");
    else if (data.status == PageDataStatus::fail)
        message = currentTranslations()->keyText("reader_load_failed");
    if (!message.isEmpty()) {
        const QFont font = statusFont();
        const QFontMetricsF metrics(font);
        // The message is measured first, wrapped to the content width within a height far beyond
        // need, and the result is then centred on the page area. The lower limit of 1 keeps the
        // width usable when there is no content area.
        const QRectF bounds = metrics.boundingRect(QRectF(0, 0, std::max(1.0, g.contentAreaWidth), 10000),
                                                   Qt::AlignCenter | Qt::TextWordWrap, message);
        painter.setFont(font);
        painter.setPen(schemeColor(scheme().textColor, 0.8));
        const QRectF box((g.readerAreaWidth - bounds.width()) / 2, (pageAreaHeight() - bounds.height()) / 2,
                         bounds.width() + 1, bounds.height());
        painter.drawText(box, Qt::AlignCenter | Qt::TextWordWrap, message);
    }
    painter.restore();
}
} // namespace

void paintHeader(QPainter &painter, const PageData &data, bool withBackground)
{
    const ReaderConfig &config = currentReaderConfig();
    if (withBackground) {
        painter.save();
        const PageGeometry g = PageGeometry::current();
        // Passing no image makes the strip take the scheme's background, not an image belonging to
        // the page.
        paintPageBackground(painter, nullptr, QSizeF(g.readerAreaWidth, g.headerBlockHeight - 2));
        painter.restore();
    }
    paintBand(painter, data, config.statusItemTypeHeaderLeft, config.statusItemTypeHeaderRight, true);
}

void paintFooter(QPainter &painter, const PageData &data, bool withBackground)
{
    const ReaderConfig &config = currentReaderConfig();
    if (withBackground) {
        painter.save();
        const PageGeometry g = PageGeometry::current();
        // The offset moves the clipped strip to the bottom of the page area; the background image
        // itself stays aligned with the page.
        paintPageBackground(painter, nullptr, QSizeF(g.readerAreaWidth, g.footerBlockHeight),
                            QPointF(0, pageAreaHeight() - g.footerBlockHeight));
        painter.restore();
    }
    paintBand(painter, data, config.statusItemTypeFooterLeft, config.statusItemTypeFooterRight, false);
}

namespace {

// The background of the page layer when the presentation needs one (a page that moves over
// another or curls away from it must hide it).
void paintPageLayerBackground(QPainter &painter, const PageData &data)
{
    const PageViewType type = currentReaderConfig().turnPageType;
    const QImage *own = data.page && data.page->background && !data.page->background->image.isNull()
        ? &data.page->background->image
        : nullptr;
    // With the other turn types the layer stays transparent unless the page has its own image, so
    // the background painted by paintReaderPage() shows through.
    const bool opaque =
        type == PageViewType::cover || type == PageViewType::simulation || type == PageViewType::simulationBessel;
    if (opaque || own) {
        painter.save();
        paintPageBackground(painter, own);
        painter.restore();
    }
}

// The page without its bands: the layer's background, then the content.
void paintPageLayer(QPainter &painter, const PageData &data)
{
    paintPageLayerBackground(painter, data);
    paintPageContent(painter, data);
}

} // namespace

QPicture recordPageContent(const PageData &data)
{
    QPicture picture;
    QPainter painter(&picture);
    paintPageLayer(painter, data);
    // Ending the painter closes the recording; the picture must not be handed out before that.
    painter.end();
    return picture;
}

QPicture pagePictureOf(PageImageCache &cache, const PageData &data)
{
    // Loading and failed pages hold only a message that is due to change, so they are recorded
    // afresh each time and kept out of the cache.
    if (data.status != PageDataStatus::success || !data.page)
        return recordPageContent(data);
    const QString key = PageImageCache::pageCacheKeyOf(data.sectionIndex, data.pageIndex, *data.page);
    if (std::optional<QPicture> cached = cache.drawings.get(key))
        return *cached;
    QPicture content = recordPageContent(data);
    cache.drawings.put(key, content);
    return content;
}

QSize pageImageSize(double devicePixelRatio)
{
    const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1;
    // Fractions are cut off: 411.4 at a ratio of 2.625 is 1079.925 and gives 1079 pixels. At least
    // one pixel is kept each way, because an empty QImage is null and cannot be painted on.
    return QSize(std::max(1, int(PageGeometry::current().readerAreaWidth * ratio)),
                 std::max(1, int(pageAreaHeight() * ratio)));
}

QImage emptyPageImage(double devicePixelRatio)
{
    const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1;
    QImage image(pageImageSize(ratio), QImage::Format_ARGB32_Premultiplied);
    // With the ratio set, painters on this image work in the page's logical units and Qt scales to
    // pixels.
    image.setDevicePixelRatio(ratio);
    // A new QImage has undefined contents, and layers without an opaque background do not cover
    // all of it.
    image.fill(Qt::transparent);
    return image;
}

std::optional<QImage> cachedPageImage(PageImageCache &cache, const PageData &data, double devicePixelRatio)
{
    if (data.status != PageDataStatus::success || !data.page)
        return std::nullopt;
    std::optional<QImage> cached =
        cache.images.get(PageImageCache::pageCacheKeyOf(data.sectionIndex, data.pageIndex, *data.page));
    // The key does not include the pixel ratio, so an image made for a screen of another density
    // is found here and has to be treated as a miss.
    if (cached && cached->devicePixelRatio() == devicePixelRatio)
        return cached;
    return std::nullopt;
}

// Tries the cheapest source first: a finished image, then a recorded drawing played back, then
// painting line by line. Results for successfully loaded pages are stored, so the next call ends
// at the first step.
QImage pageImageOf(PageImageCache &cache, const PageData &data, double devicePixelRatio)
{
    if (std::optional<QImage> cached = cachedPageImage(cache, data, devicePixelRatio))
        return *cached;
    const bool cacheable = data.status == PageDataStatus::success && data.page;
    const QString key = cacheable ? PageImageCache::pageCacheKeyOf(data.sectionIndex, data.pageIndex, *data.page) : QString();
    // A recorded page is played back; otherwise the page is painted straight into the image.
    QImage image;
    if (std::optional<QPicture> recorded = cacheable ? cache.drawings.get(key) : std::nullopt) {
        image = emptyPageImage(devicePixelRatio);
        // The painter goes out of scope with this block and so has let go of the image before it
        // is cached and returned.
        QPainter painter(&image);
        painter.drawPicture(QPointF(0, 0), *recorded);
    } else {
        PageImagePainting painting(data, devicePixelRatio);
        // An endless budget is never used up, so this one call paints all the lines and image() is
        // ready right after it.
        painting.paintFor(std::numeric_limits<double>::infinity());
        image = painting.image();
    }
    if (cacheable)
        cache.putImage(key, image);
    return image;
}

// What must survive between two calls of paintFor(). The painter is declared after the image so
// that it is destroyed first, while the image it paints on still exists; the run state lives as
// long as the painter whose font and pen it describes.
struct PageImagePainting::Work {
    QImage image;
    QPainter painter;
    RunPaintState state;
};

PageImagePainting::PageImagePainting(const PageData &data, double devicePixelRatio)
    : m_data(data), m_ratio(devicePixelRatio)
{
}

// Defined here because destroying the held Work needs its full type, which is known only in this
// file.
PageImagePainting::~PageImagePainting() = default;

// Paints as much as fits the budget and returns true once the image is complete. A call that
// returns false leaves painter, run state and next line in place, and the following call goes on
// from there; after the end further calls return true at once.
bool PageImagePainting::paintFor(double budgetMs)
{
    if (m_done)
        return true;
    // Started before the set-up, so creating the image and painting its background count towards
    // the first call's budget.
    QElapsedTimer clock;
    clock.start();
    if (!m_work) {
        m_work = std::make_unique<Work>();
        m_work->image = emptyPageImage(m_ratio);
        m_work->painter.begin(&m_work->image);
        paintPageLayerBackground(m_work->painter, m_data);
        beginPageContent(m_work->painter);
    }
    const std::size_t lines = m_data.page ? m_data.page->lines.size() : 0;
    const QPointF origin = PageGeometry::current().contentOrigin;
    while (m_nextLine < lines) {
        paintLine(m_work->painter, *m_data.page->lines[m_nextLine++], origin, m_work->state);
        // The time is checked after a line, so even a budget of 0 paints one line per call and the
        // page gets finished. After the last line it is not checked, as only the closing step
        // remains: with 10 lines and time up after the fourth, the next call begins with the
        // fifth.
        if (m_nextLine < lines && double(clock.nsecsElapsed()) / 1e6 >= budgetMs)
            return false;
    }
    endPageContent(m_work->painter, m_data);
    // The painter must let go of the image before it is moved out and the work is dropped.
    m_work->painter.end();
    m_image = std::move(m_work->image);
    m_work.reset();
    m_done = true;
    return true;
}

QPointF pixelAligned(const QPainter &painter, QPointF at)
{
    const QTransform &transform = painter.worldTransform();
    // Under scaling or rotation a shift by whole pixels cannot line the image up with the device
    // grid, so the point is returned as it is.
    if (transform.type() > QTransform::TxTranslate)
        return at;
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1;
    const QPointF shift(transform.dx(), transform.dy());
    // Rounds in device pixels with the painter's own shift included, then takes both out again. At
    // a ratio of 1.5 and no shift, 10.5 becomes 15.75, is rounded to 16 and returns as about
    // 10.67; unrounded, each image pixel would be spread over its neighbours and text would blur.
    const QPointF device = (at + shift) * ratio;
    return QPointF(std::round(device.x()), std::round(device.y())) / ratio - shift;
}

void drawPageContentAt(QPainter &painter, const QImage &content, QPointF at)
{
    painter.drawImage(pixelAligned(painter, at), content);
}

void drawPageAt(QPainter &painter, const QImage &content, const PageData &data, QPointF at)
{
    painter.save();
    // Moving the painter once keeps image and bands together. The bands are painted fresh on each
    // draw because the cached image lacks them, which lets the time and battery level change
    // without a new page image.
    painter.translate(pixelAligned(painter, at));
    painter.drawImage(QPointF(0, 0), content);
    paintHeader(painter, data);
    paintFooter(painter, data);
    painter.restore();
}

void drawPageAt(QPainter &painter, PageImageCache &cache, const PageData &data, QPointF at)
{
    // Uses the ratio of the device being painted on, so that image pixels and device pixels match
    // one to one.
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1;
    drawPageAt(painter, pageImageOf(cache, data, ratio), data, at);
}

void paintReaderPage(QPainter &painter, QSizeF size, PageGestureAnimation *animation)
{
    painter.save();
    // Painted before the animation, which may draw transparent page layers over it; without an
    // animation the background is all there is.
    paintPageBackground(painter);
    painter.restore();
    if (animation)
        animation->paint(painter, size);
}
