/*
 * Paints one page into an image the size of the window: background first, then the two bands, then
 * the runs in line order. Run offsets are relative to the content origin, so the geometry must be
 * the one the page was laid out with. The image size comes from the current screen metrics, so
 * those must match it too.
 */
#include "layout/page/page_snapshot.h"

#include "theme/color_scheme.h"
#include "view/page/reader/config/reader_text_style.h"

#include <QPainter>

QImage renderPageSnapshot(const LayoutPage &page, const PageGeometry &g, const ReaderConfig &config,
                          const QString &headerText, const QString &footerText)
{
    const ScreenMetrics &screen = ScreenMetrics::current();
    // A size of at least 1 by 1 avoids a null image, on which QPainter cannot paint.
    QImage image(qMax(1, qRound(screen.width)), qMax(1, qRound(screen.height)), QImage::Format_RGB32);
    const ReaderColorSchemaEntry &scheme = config.activeColorScheme();
    image.fill(parseSchemeColor(scheme.backgroundColor));
    const QColor textColor = parseSchemeColor(scheme.textColor);
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::Antialiasing);
    const double top = g.appBarHeight;
    // Bands: status texts in their 20-pixel rows inside the paddings.
    QFont band = currentBodyStyle().font;
    band.setPixelSize(12);
    p.setFont(band);
    p.setPen(textColor);
    if (g.headerStatusHeight > 0)
        p.drawText(QRectF(g.contentLeftInset, top + config.headerPaddingTop, g.contentAreaWidth, g.headerStatusHeight),
                   Qt::AlignLeft | Qt::AlignVCenter, headerText);
    // Measured up from the window's bottom: with height 800, a block of 40 and padding of 10, the
    // row starts at 770.
    if (g.footerStatusHeight > 0)
        p.drawText(QRectF(g.contentLeftInset, screen.height - g.footerBlockHeight + config.footerPaddingTop, g.contentAreaWidth,
                          g.footerStatusHeight),
                   Qt::AlignRight | Qt::AlignVCenter, footerText);
    const QPointF origin(g.contentOrigin.x(), top + g.contentOrigin.y());
    for (const LinePtr &line : page.lines) {
        for (const RunBox &run : line->runs) {
            const QPointF at = origin + run.offset;
            if (run.isImage()) {
                const auto &element = static_cast<const ImageElement &>(*run.element);
                const QRectF box(at, QSizeF(run.width, run.height));
                if (!element.image.isNull())
                    p.drawImage(box, element.image);
                else
                    p.fillRect(box, QColor(200, 200, 200));
                continue;
            }
            p.setFont(run.measure->font());
            // The box is one em high: its ideographic em box runs from 0.88 em above the
            // baseline to 0.12 em below it.
            const double baseline = at.y() + run.height * 0.88;
            // A box at y 100 with height 20 has its baseline at 117.6. The shift moves only the
            // drawn text, not the box that hit tests use.
            p.drawText(QPointF(at.x() + run.drawShift, baseline), run.text().toString());
        }
    }
    return image;
}
