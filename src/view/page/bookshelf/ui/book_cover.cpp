/*
 * Draws book covers and the texts on and around them. A cover has two layers: a base with the
 * shadow and default background, and a face with the image or title and the badges. paintBookCover
 * keeps finished pictures and shared bases in caches keyed by what their pixels depend on, and
 * paints directly where a copy would not fit. Whatever a layer newly reads has to enter the
 * matching key too, or stale pictures are shown. The text functions likewise keep broken lines,
 * shortened lines and laid-out glyphs. The caches are function statics without locks, so painting
 * has to stay on one thread.
 */
#include "view/page/bookshelf/ui/book_cover.h"

#include "i18n/locale_settings.h"
#include "theme/kit_theme.h"
#include "view/page/bookshelf/book_tag_writes.h"
#include "view/widgets/icons.h"

#include <QCache>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStaticText>
#include <QSvgRenderer>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// Rendered default-cover backgrounds by theme, format and pixel size: a shelf uses one size.
QImage defaultCoverBackground(bool dark, const std::optional<QString> &type, const QSize &size)
{
    static QHash<QString, QImage> cache;
    const QString key = QStringLiteral("%1|%2|%3x%4").arg(dark).arg(type.value_or(QString())).arg(size.width()).arg(size.height());
    if (auto it = cache.constFind(key); it != cache.constEnd())
        return it.value();
    if (cache.size() > 64)
        cache.clear();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(defaultCoverSvg(dark, type).toUtf8());
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Cover the box, proportions kept, centred.
    const QSizeF svg(100, 120);
    // The larger factor fills the box and lets the rest run over the edge: a size of 100 x 130
    // gives a scale of 1.083, drawn 108.3 wide and starting at x -4.17.
    const double scale = std::max(size.width() / svg.width(), size.height() / svg.height());
    const QSizeF drawn = svg * scale;
    renderer.render(&p, QRectF((size.width() - drawn.width()) / 2, (size.height() - drawn.height()) / 2, drawn.width(), drawn.height()));
    p.end();
    cache.insert(key, image);
    return image;
}

QPainterPath roundedPath(const QRectF &rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// A rectangle with only one corner rounded, drawn as one outline (a union of shapes costs more
// than the rest of a cover).
QPainterPath oneCornerPath(const QRectF &r, double radius, Qt::Corner corner)
{
    // The radius is held to half the shorter side, so that the arc fits into a small badge. The
    // outline runs clockwise from the top left; arcTo counts degrees anticlockwise from three
    // o'clock, hence the sweeps of -90.
    const double rad = std::max(0.0, std::min({ radius, r.width() / 2, r.height() / 2 }));
    const double d = 2 * rad;
    const double left = r.left(), top = r.top(), right = r.right(), bottom = r.bottom();
    QPainterPath path;
    if (corner == Qt::TopLeftCorner) {
        path.moveTo(left, top + rad);
        path.arcTo(QRectF(left, top, d, d), 180, -90);
    } else {
        path.moveTo(left, top);
    }
    if (corner == Qt::TopRightCorner) {
        path.lineTo(right - rad, top);
        path.arcTo(QRectF(right - d, top, d, d), 90, -90);
    } else {
        path.lineTo(right, top);
    }
    if (corner == Qt::BottomRightCorner) {
        path.lineTo(right, bottom - rad);
        path.arcTo(QRectF(right - d, bottom - d, d, d), 0, -90);
    } else {
        path.lineTo(right, bottom);
    }
    if (corner == Qt::BottomLeftCorner) {
        path.lineTo(left + rad, bottom);
        path.arcTo(QRectF(left, bottom - d, d, d), 270, -90);
    } else {
        path.lineTo(left, bottom);
    }
    path.closeSubpath();
    return path;
}

void paintBadge(QPainter &painter, const QRectF &cover, const QString &text, double fontSize, const QColor &fg,
                const QColor &bg, bool top)
{
    QFont font = shelftext::font(1);
    // QFont accepts only pixel sizes above 0, and the size for a very narrow cover would round to
    // 0.
    font.setPixelSize(std::max(1, int(std::lround(fontSize))));
    const QFontMetricsF fm(font);
    const QSizeF size(fm.horizontalAdvance(text) + 8, fm.height());
    const QRectF r(cover.right() - size.width(), top ? cover.top() : cover.bottom() - size.height(), size.width(), size.height());
    // The badge sits flush with the right edge and the top or bottom, so only the corner that
    // points into the cover is rounded.
    painter.fillPath(oneCornerPath(r, 5, top ? Qt::BottomLeftCorner : Qt::TopLeftCorner), bg);
    painter.setPen(fg);
    painter.setFont(font);
    painter.drawText(r, Qt::AlignCenter, text);
}

} // namespace

ShelfColors ShelfColors::current()
{
    const KitColorScheme &k = currentAppTheme().colors;
    ShelfColors c;
    c.background = k.background;
    c.foreground = k.foreground;
    c.dark = k.dark;
    c.primary = k.primary;
    c.primaryForeground = k.primaryForeground;
    c.destructive = k.destructive;
    c.destructiveForeground = k.destructiveForeground;
    c.muted = k.muted;
    c.mutedForeground = k.mutedForeground;
    c.card = k.card;
    c.border = k.border;
    return c;
}

QFont shelftext::font(int pixelSize, bool bold)
{
    QFont f;
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

QFont shelftext::iconFont(int pixelSize) { return materialIconFont(pixelSize); }

QIcon shelftext::glyphIcon(char32_t glyph, const QColor &color, int size) { return materialIcon(glyphText(glyph), size, color); }

QLabel *shelftext::plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Without this a QLabel guesses the format, and a text that looks like markup would be
    // rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QString defaultCoverSvg(bool dark, const std::optional<QString> &type)
{
    const QString name = type ? type->toUpper() : QStringLiteral("TXT");
    QString svg = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"120\" viewBox=\"0 0 100 120\">");
    const QString shade = dark ? QStringLiteral("#888888") : QStringLiteral("#d1bfa3");
    const QString line = dark ? QStringLiteral("#2b2d30") : QStringLiteral("#cfb599");
    const QString text = dark ? QStringLiteral("#bbbbbb") : QStringLiteral("#5a4632");
    if (!dark) {
        svg += QStringLiteral("<defs><linearGradient id=\"parchmentGradient\" x1=\"0%\" y1=\"0%\" x2=\"100%\" y2=\"100%\">"
                              "<stop offset=\"0%\" stop-color=\"#faf3e0\" stop-opacity=\"1\"/>"
                              "<stop offset=\"100%\" stop-color=\"#e6d5b8\" stop-opacity=\"1\"/></linearGradient></defs>");
        svg += QStringLiteral("<rect width=\"100\" height=\"120\" fill=\"url(#parchmentGradient)\"/>");
    } else {
        svg += QStringLiteral("<rect width=\"100\" height=\"120\" fill=\"#2b2d30\"/>");
    }
    svg += QStringLiteral("<polygon points=\"0,0 80,0 0,40\" fill=\"%1\" opacity=\"0.3\"/>").arg(shade);
    svg += QStringLiteral("<polygon points=\"0,50 120,-10 120,0 0,60\" fill=\"%1\" opacity=\"0.3\"/>").arg(shade);
    svg += QStringLiteral("<line x1=\"100\" y1=\"0\" x2=\"0\" y2=\"50\" stroke=\"%1\" stroke-width=\"1\"/>").arg(line);
    svg += QStringLiteral("<line x1=\"100\" y1=\"10\" x2=\"0\" y2=\"60\" stroke=\"%1\" stroke-width=\"1\"/>").arg(line);
    // Both values go in with one arg call, so a %1 inside the type name is left alone. Escaping
    // keeps characters such as & or < from breaking the XML.
    svg += QStringLiteral("<text x=\"50\" y=\"115\" font-family=\"Arial\" font-size=\"14\" text-anchor=\"middle\" fill=\"%1\">- %2 -</text>")
               .arg(text, name.toHtmlEscaped());
    svg += QStringLiteral("</svg>");
    return svg;
}

namespace {

// The value kept under the key, made on first use.
template <typename T, typename Make>
T keptIn(QCache<QString, T> &cache, const QString &key, Make make)
{
    if (const T *kept = cache.object(key))
        return *kept;
    T value = make();
    // The cache owns its copy and may delete it at once or on a later insert, so callers get a
    // value and not a pointer into the cache.
    cache.insert(key, new T(value));
    return value;
}

// Where texts break into lines, by text, font, width and line limit: a shelf lays out the same
// titles on every repaint and every row measure.
QStringList wrappedLines(const QString &text, const QFont &font, double width, int maxLines)
{
    static QCache<QString, QStringList> cache(4096);
    QString key = text;
    // The separator, a control character, keeps neighbouring parts of the key from running
    // together, so that a digit at the end of one is not read as the start of the next.
    key += QChar(0x1F) + font.key() + QChar(0x1F) + QString::number(width, 'f', 3) + QChar(0x1F) + QString::number(maxLines);
    return keptIn(cache, key, [&] {
        const QFontMetricsF fm(font);
        QTextLayout layout(text, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        QList<QPair<int, int>> ranges;
        while (ranges.size() < maxLines) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(width);
            ranges.append({ line.textStart(), line.textLength() });
        }
        layout.endLayout();
        QStringList lines;
        for (int i = 0; i < ranges.size(); ++i) {
            QString part = text.mid(ranges[i].first, ranges[i].second);
            const bool last = i == ranges.size() - 1;
            // The last permitted line takes all of the remaining text and elides it, so a title
            // that needs five lines with a limit of four ends in an ellipsis on the fourth. Text
            // that fits is left as it broke.
            if (last && ranges[i].first + ranges[i].second < text.size())
                part = fm.elidedText(text.mid(ranges[i].first), Qt::ElideRight, width);
            // A break can leave the space at the end of the line, which would shift centred text.
            lines.append(part.trimmed());
        }
        return lines;
    });
}

// A line as a static text, by text and font: its glyphs are laid out once, not on every paint.
QStaticText staticLine(const QString &line, const QFont &font)
{
    static QCache<QString, QStaticText> cache(4096);
    return keptIn(cache, line + QChar(0x1F) + font.key(), [&] {
        QStaticText text(line);
        text.setTextFormat(Qt::PlainText);
        text.prepare(QTransform(), font);
        return text;
    });
}

// Draws one line that fits the rectangle's width, placed as drawText places a single line.
void drawStaticLine(QPainter &painter, const QRectF &rect, const QString &line, const QFont &font, Qt::Alignment alignment)
{
    // drawStaticText uses the painter's font, so callers set the same font on the painter first;
    // another one would make the prepared layout useless.
    const QStaticText text = staticLine(line, font);
    const double width = text.size().width();
    double x = rect.left();
    if (alignment & Qt::AlignHCenter)
        x += (rect.width() - width) / 2;
    else if (alignment & Qt::AlignRight)
        x = rect.right() - width;
    double y = rect.top();
    if (alignment & Qt::AlignVCenter)
        y += (rect.height() - QFontMetricsF(font).height()) / 2;
    else if (alignment & Qt::AlignBottom)
        y = rect.bottom() - QFontMetricsF(font).height();
    painter.drawStaticText(QPointF(x, y), text);
}

} // namespace

void drawElidedLine(QPainter &painter, const QRectF &rect, const QString &text, const QFont &font, Qt::Alignment alignment)
{
    static QCache<QString, QString> elided(4096);
    const QString key = text + QChar(0x1F) + font.key() + QChar(0x1F) + QString::number(rect.width(), 'f', 3);
    const QString line = keptIn(elided, key, [&] { return QFontMetricsF(font).elidedText(text, Qt::ElideRight, rect.width()); });
    painter.setFont(font);
    drawStaticLine(painter, rect, line, font, alignment);
}

int wrappedLineCount(const QString &text, const QFont &font, double width, int maxLines)
{
    // Uses the same kept lines as drawWrappedText, so a row measured with it matches what is
    // painted. It reports at least one line, even for a limit of 0.
    return std::max(1, int(wrappedLines(text, font, width, maxLines).size()));
}

double drawWrappedText(QPainter &painter, const QRectF &rect, const QString &text, const QFont &font, int maxLines,
                       Qt::Alignment alignment)
{
    const QFontMetricsF fm(font);
    const QStringList lines = wrappedLines(text, font, rect.width(), maxLines);
    painter.setFont(font);
    double y = rect.top();
    // The height of rect is not a limit; only maxLines bounds the text. The result is the height
    // used, lines times font height, so a caller can go on below it. Each line's box is exactly
    // one font height, which is why only the horizontal alignment is passed on.
    for (const QString &line : lines) {
        drawStaticLine(painter, QRectF(rect.left(), y, rect.width(), fm.height()), line, font, alignment & Qt::AlignHorizontal_Mask);
        y += fm.height();
    }
    return y - rect.top();
}

namespace {

// What every cover of a size, place within a pixel and format shares: the shadow, and for the
// default cover its background. Leaves the clip to the rounded cover set.
void paintCoverBase(QPainter &painter, const QRectF &rect, const BookCoverSpec &spec, const ShelfColors &colors)
{
    const bool hasImage = spec.image && !spec.image->isNull();
    if (spec.shadow) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 26));
        // The shadow reaches 1 beyond an image on every side; for a default cover it reaches 1 at
        // the sides and 2 below. paintBookCover leaves a margin of 3 for it, so a larger shadow
        // needs a larger margin there.
        painter.drawRoundedRect(rect.adjusted(-1, hasImage ? -1 : 0, 1, hasImage ? 1 : 2), spec.radius + 1, spec.radius + 1);
    }
    // Set after the shadow, which reaches outside the rounded cover and would be cut off.
    painter.setClipPath(roundedPath(rect, spec.radius));
    if (!hasImage) {
        const QSize px = rect.size().toSize();
        painter.drawImage(rect.topLeft(), defaultCoverBackground(colors.dark, spec.type, px.isEmpty() ? QSize(1, 1) : px));
    }
}

// What is the book's own over the base: the image or the default cover's title, then the badges.
void paintCoverFace(QPainter &painter, const QRectF &rect, const BookCoverSpec &spec, const ShelfColors &colors)
{
    // Repeated from the base because the face may be painted by another painter, over a base taken
    // from the cache.
    painter.setClipPath(roundedPath(rect, spec.radius));
    if (spec.image && !spec.image->isNull()) {
        painter.drawImage(rect, *spec.image);
    } else {
        const double titleSize = spec.titleFontSize > 0 ? spec.titleFontSize : rect.width() / 10;
        QFont titleFont = shelftext::font(1);
        titleFont.setPixelSize(std::max(1, int(std::lround(titleSize))));
        painter.setPen(colors.dark ? QColor(0xBB, 0xBB, 0xBB) : QColor(0x5A, 0x46, 0x32));
        drawWrappedText(painter, rect.adjusted(10, 5, -10, 0), spec.title, titleFont, 4, Qt::AlignHCenter);
    }
    // Badges are drawn unclipped, so their outer corner stays square over the cover's rounded one.
    painter.setClipping(false);
    const double badgeSize = rect.width() / 12;
    if (spec.pin)
        paintBadge(painter, rect, currentTranslations()->keyText("book_detail_pin"), badgeSize, colors.primaryForeground,
                   colors.primary, true);
    if (spec.isPrivate)
        paintBadge(painter, rect, currentTranslations()->keyText("book_detail_private"), badgeSize, colors.destructiveForeground,
                   colors.destructive, false);
}

} // namespace

void paintBookCoverUncached(QPainter &painter, const QRectF &rect, const BookCoverSpec &spec, const ShelfColors &colors)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (spec.loading) {
        // One placeholder block, no shadow.
        painter.fillPath(roundedPath(rect, spec.radius), colors.dark ? colors.muted : colors.muted.darker(104));
        painter.restore();
        return;
    }
    paintCoverBase(painter, rect, spec, colors);
    paintCoverFace(painter, rect, spec, colors);
    painter.restore();
}

namespace {

QString keyNumber(double v) { return QString::number(v, 'f', 3); }

// The key parts of a cover's size, place within a pixel, scale and corners.
QStringList geometryKeyParts(const BookCoverSpec &spec, const QRectF &device, double scale)
{
    // Only the fraction of the position counts: covers at 12.25 and 340.25 have the same
    // antialiased edges and can share a picture. Subtracting the floor keeps the fraction from
    // turning negative for a cover partly off the left or top.
    return { keyNumber(device.left() - std::floor(device.left())), keyNumber(device.top() - std::floor(device.top())),
             keyNumber(device.width()), keyNumber(device.height()), keyNumber(scale), keyNumber(spec.radius) };
}

// Everything the pixels of a drawn cover depend on besides its place.
QString coverPictureKey(const BookCoverSpec &spec, const ShelfColors &colors, const QRectF &device, double scale)
{
    const bool hasImage = spec.image && !spec.image->isNull();
    // cacheKey changes when the image's content does, so an altered cover image gets a new
    // picture.
    QStringList parts { hasImage ? QString::number(spec.image->cacheKey()) : QStringLiteral("-") };
    // The flags share one number, 1 for shadow, 2 for pin, 4 for private and 8 for dark: a pinned
    // cover with a shadow in a dark theme gives 11.
    parts << geometryKeyParts(spec, device, scale)
          << QString::number(int(spec.shadow) | int(spec.pin) << 1 | int(spec.isPrivate) << 2 | int(colors.dark) << 3);
    if (!hasImage) {
        // An image takes the place of title and type, so these count only for the default cover.
        // The "=" keeps an empty type apart from an absent one, and the application's default font
        // is included because titles are drawn in it.
        parts << spec.title << (spec.type ? QLatin1Char('=') + *spec.type : QString()) << keyNumber(spec.titleFontSize) << QFont().key();
    }
    if (spec.pin) {
        parts << currentTranslations()->keyText("book_detail_pin") << colors.primary.name(QColor::HexArgb)
              << colors.primaryForeground.name(QColor::HexArgb);
    }
    if (spec.isPrivate) {
        parts << currentTranslations()->keyText("book_detail_private") << colors.destructive.name(QColor::HexArgb)
              << colors.destructiveForeground.name(QColor::HexArgb);
    }
    return parts.join(QChar(0x1F));
}

// Everything the pixels of a cover's base depend on besides its place.
QString coverBaseKey(const BookCoverSpec &spec, const ShelfColors &colors, const QRectF &device, double scale)
{
    const bool hasImage = spec.image && !spec.image->isNull();
    // Image covers with the same geometry and flags share a single base, as it holds at most the
    // shadow. Title, pin and private are left out because paintCoverBase does not read them.
    QStringList parts { hasImage ? QStringLiteral("image") : QLatin1Char('=') + spec.type.value_or(QString()) };
    parts << geometryKeyParts(spec, device, scale) << QString::number(int(spec.shadow) | int(colors.dark) << 1);
    return parts.join(QChar(0x1F));
}

} // namespace

void paintBookCover(QPainter &painter, const QRectF &rect, const BookCoverSpec &spec, const ShelfColors &colors)
{
    // Covers are drawn once into a picture of their own and copied after: a shelf repaints the
    // same covers on every sort, filter and scroll, and drawing one (rounded corners, the title's
    // lines, badges) costs many times the copy. The picture is made in device pixels at the
    // cover's place within a pixel, so the copy is a plain blit with the same pixels.
    const QTransform t = painter.deviceTransform();
    const double scale = t.m11();
    // A copy fits only when the cover is merely moved or scaled evenly. Rotation, shear, mirroring
    // and unequal scales are painted directly, as are skeletons.
    if (spec.loading || rect.isEmpty() || t.type() > QTransform::TxScale || scale <= 0 || t.m22() != scale) {
        paintBookCoverUncached(painter, rect, spec, colors);
        return;
    }
    // Room for 32 MiB in all. A cover of 100 x 130 at scale 2 on whole pixels makes a picture of
    // 212 x 272, 225 KiB, so about 145 of them fit.
    static QCache<QString, QImage> pictures(32 * 1024); // KiB
    const QRectF device = t.mapRect(rect);
    const int margin = int(std::ceil(3 * scale)); // room for the shadow
    // Rounding outwards gives whole device pixels: at scale 1 a left edge at 12.25 with a margin
    // of 3 puts the origin at 9, and a right edge at 112.25 makes the picture 107 wide.
    const QPoint origin(int(std::floor(device.left())) - margin, int(std::floor(device.top())) - margin);
    const QSize size(int(std::ceil(device.right())) + margin - origin.x(), int(std::ceil(device.bottom())) + margin - origin.y());
    const QString key = coverPictureKey(spec, colors, device, scale);
    QImage picture;
    if (const QImage *cached = pictures.object(key)) {
        picture = *cached;
    } else {
        // A shelf of new books shares one base (shadow, default background): only the face is
        // drawn for each book.
        const QTransform toPicture(scale, 0, 0, scale, t.dx() - origin.x(), t.dy() - origin.y());
        auto begin = [&](QPainter &p) {
            p.setTransform(toPicture);
            p.setRenderHint(QPainter::Antialiasing);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
        };
        static QCache<QString, QImage> bases(4 * 1024); // KiB
        const QString baseKey = coverBaseKey(spec, colors, device, scale);
        if (const QImage *base = bases.object(baseKey)) {
            // Shares the pixels with the cached base until painting starts; the painter below then
            // detaches a copy of its own and the base stays as it was.
            picture = *base;
        } else {
            picture = QImage(size, QImage::Format_ARGB32_Premultiplied);
            picture.fill(Qt::transparent);
            QPainter p(&picture);
            begin(p);
            paintCoverBase(p, rect, spec, colors);
            p.end();
            bases.insert(baseKey, new QImage(picture), std::max<qsizetype>(1, picture.sizeInBytes() / 1024));
        }
        QPainter p(&picture);
        begin(p);
        paintCoverFace(p, rect, spec, colors);
        p.end();
        // Set only after painting, as a painter opened on an image with a ratio would scale a
        // second time. With it the copy comes out at one picture pixel per device pixel.
        picture.setDevicePixelRatio(scale);
        pictures.insert(key, new QImage(picture), std::max<qsizetype>(1, picture.sizeInBytes() / 1024));
    }
    painter.save();
    // The origin is a whole device pixel, so nothing needs smoothing, which could only blur the
    // copy.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(t.inverted().map(QPointF(origin)), picture);
    painter.restore();
}

BookCover::BookCover(QWidget *parent) : QWidget(parent) {}

void BookCover::setSpec(const BookCoverSpec &spec)
{
    m_spec = spec;
    update();
}

QSize BookCover::sizeHint() const { return { 100, 130 }; }

void BookCover::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Colours are fetched at each paint, so a repaint after a theme change shows the new ones.
    paintBookCover(painter, QRectF(rect()), m_spec, ShelfColors::current());
}
