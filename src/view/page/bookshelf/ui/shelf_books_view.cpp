/*
 * Shows the shelf's books as a grid, a list or simple rows, and turns mouse input into taps, long
 * presses and menu requests. The view reads the layout settings, works out the usable width and
 * hands both to its delegate, which measures and paints the rows from the model, the cover cache
 * and the sync state. Options, row width and grid geometry must be set before items are laid out,
 * since size hints depend on them. Measuring, painting and the menu button's hit area repeat the
 * same distances and have to be changed together.
 */
#include "view/page/bookshelf/ui/shelf_books_view.h"

#include "view/page/bookshelf/book_tag_writes.h"
#include "view/page/bookshelf/bookshelf_settings.h"
#include "view/page/bookshelf/cover_cache.h"
#include "view/page/bookshelf/shelf_model.h"
#include "sync/sync_controller.h"
#include "sync/ui/sync_state_icon.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyle>

#include <cmath>

namespace {

constexpr int kSideSpace = 16;
constexpr int kButton = 22;         // menu button and sync icon boxes
constexpr char32_t kMoreGlyph = 0xE5D4; // more_vert
constexpr char32_t kCheckCircleGlyph = 0xE86C;
constexpr char32_t kStarGlyph = 0xE838, kStarHalfGlyph = 0xE839, kStarBorderGlyph = 0xE83A;
constexpr char32_t kCheckBoxGlyph = 0xE834, kCheckBoxBlankGlyph = 0xE835;

// Leaves its font and pen set on the painter, so a caller that draws text afterwards has to set
// its own.
void drawGlyph(QPainter &p, const QRectF &rect, char32_t glyph, int size, const QColor &color)
{
    p.setFont(shelftext::iconFont(size));
    p.setPen(color);
    p.drawText(rect, Qt::AlignCenter, glyphText(glyph));
}

void drawElided(QPainter &p, const QRectF &rect, const QString &text, const QFont &font, const QColor &color,
                Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter)
{
    p.setPen(color);
    drawElidedLine(p, rect, text, font, align);
}

// The selection box of a list or simple row at its right end; returns the right end left for the rest.
double drawCheckBox(QPainter &p, const QRectF &inner, double right, bool checked, const ShelfColors &colors)
{
    drawGlyph(p, QRectF(right - 24, inner.center().y() - 12, 24, 24), checked ? kCheckBoxGlyph : kCheckBoxBlankGlyph, 22,
              checked ? colors.primary : colors.mutedForeground);
    // 24 for the box and 6 for the gap. listItemHeight() subtracts the same 30, so a title wraps
    // alike when measured and when painted.
    return right - 30;
}

void drawStars(QPainter &p, QPointF at, double stars, int size)
{
    for (int i = 0; i < 5; ++i) {
        // What is left of the rating for this star. For 3.7 the values are 3.7, 2.7, 1.7, 0.7 and
        // -0.3: three full stars, a half one and an empty one.
        const double fill = stars - i;
        const char32_t glyph = fill >= 1 ? kStarGlyph : (fill >= 0.5 ? kStarHalfGlyph : kStarBorderGlyph);
        const QColor color = fill >= 0.5 ? QColor(0xFF, 0xC1, 0x07) : QColor(0x9E, 0x9E, 0x9E);
        drawGlyph(p, QRectF(at.x() + i * size, at.y(), size, size), glyph, size, color);
    }
}

double lineHeight(int pixelSize) { return QFontMetricsF(shelftext::font(pixelSize)).height(); }

// The chips of the first three tags, flowing in rows; returns the height used.
double layoutChips(QPainter *p, const QRectF &area, const QList<BookTag> &tags, const ShelfColors &colors)
{
    const QFont font = shelftext::font(shelftext::extraSmall);
    const QFontMetricsF fm(font);
    const double h = fm.height() + 2;
    double x = area.left(), y = area.top();
    for (qsizetype i = 0; i < tags.size() && i < 3; ++i) {
        const QString text = QStringLiteral("#") + tags[i].name;
        // A chip is never wider than the area; a longer name is elided inside it.
        const double w = std::min(fm.horizontalAdvance(text) + 8, area.width());
        // The first test keeps a chip at the start of a row in place: wrapping it would only leave
        // an empty row above.
        if (x > area.left() && x + w > area.right()) {
            x = area.left();
            y += h + 2;
        }
        // Without a painter the same walk only measures, which is how listItemHeight() reserves
        // exactly the space that paintList() fills.
        if (p) {
            QPainterPath path;
            path.addRoundedRect(QRectF(x, y, w, h), 4, 4);
            p->fillPath(path, colors.muted);
            drawElided(*p, QRectF(x + 4, y + 1, w - 8, h - 2), text, font, colors.mutedForeground, Qt::AlignCenter);
        }
        x += w + 4;
    }
    // The height includes the last row: with h = 16, two rows take 16 + 2 + 16 = 34. An empty tag
    // list would still give one row, so the callers test for that first.
    return y + h - area.top();
}

} // namespace

// A snapshot of the settings. It does not follow later changes; applySettings() takes a new one.
ShelfViewOptions ShelfViewOptions::fromSettings()
{
    ShelfViewOptions o;
    o.layout = bookshelfLayoutTypeSetting().state();
    o.grid = GridOptions::fromSettings();
    o.listUseCard = listUseCardSetting().state();
    o.listShowRating = listShowRatingSetting().state();
    o.listShowTags = listShowTagsSetting().state();
    return o;
}

ShelfItemDelegate::ShelfItemDelegate(ShelfBookModel *model, CoverImageCache *covers, QObject *parent)
    : QStyledItemDelegate(parent), m_model(model), m_covers(covers), m_syncMotion(new SyncIconMotion(this)),
      m_syncState([](const QString &bookId) { return syncIconViewFor(QStringLiteral("book"), bookId); })
{
}

void ShelfItemDelegate::setSyncStateSource(std::function<SyncIconView(const QString &bookId)> source)
{
    // An empty source restores the default lookup, so m_syncState can be called without a test.
    m_syncState = source ? std::move(source) : [](const QString &bookId) { return syncIconViewFor(QStringLiteral("book"), bookId); };
}

SyncIconView ShelfItemDelegate::syncIcon(const BookDetail &detail) const
{
    // The ring spins and fills as the icon widget's does: the motion asks for frames.
    return m_syncMotion->drawn(detail.book.id, m_syncState(detail.book.id));
}

BookCoverSpec ShelfItemDelegate::coverSpec(const BookDetail &detail, double width) const
{
    BookCoverSpec spec;
    // While the model is loading, its rows stand for no real books, so the cache is not asked for
    // a cover.
    spec.loading = m_model->loading();
    if (!spec.loading)
        spec.image = m_covers->cover(detail.book);
    spec.title = detail.book.title;
    spec.type = detail.book.type;
    // The title on the cover scales with it: a cover 100 wide gets a size of 10.
    spec.titleFontSize = width / 10;
    spec.pin = detail.book.pin.value_or(false);
    spec.isPrivate = detail.book.isPrivate;
    return spec;
}

bool ShelfItemDelegate::showSyncIcon(const BookDetail &detail) const
{
    if (m_model->loading())
        return false;
    // Three answers are possible. The icon appears only when the book is known not to be
    // downloaded; an unknown state shows nothing.
    const std::optional<bool> downloaded = m_covers->downloaded(detail.book.id);
    return downloaded && !*downloaded;
}

QRectF ShelfItemDelegate::gridCoverRect(const QRect &itemRect) const
{
    // The cover is centred across the cell and starts at its top. Its height is 1.3 times the
    // width, so 120 gives 156.
    const double w = m_grid.metrics.itemWidth;
    return QRectF(itemRect.left() + (itemRect.width() - w) / 2, itemRect.top(), w, 1.3 * w);
}

// The clickable area of the three-dot button, matching where the paint methods draw it. An empty
// rectangle means there is no button, and mouseReleaseEvent() then takes the click as a tap on the
// book. List and simple rows drop the button during selection, the grid keeps it.
QRect ShelfItemDelegate::menuButtonRect(const QRect &rect, const QModelIndex &index) const
{
    if (!index.isValid())
        return {};
    switch (m_options.layout) {
    case BookshelfLayoutType::grid: {
        if (m_options.grid.hideBookMenu || m_grid.empty)
            return {};
        const QRectF cover = gridCoverRect(rect);
        // The box reaches 4 pixels past the cover's right edge, just as in paintGrid().
        return QRect(int(cover.right()) - kButton + 4, rect.bottom() - kButton - 2, kButton, kButton);
    }
    case BookshelfLayoutType::list:
        return m_model->selecting() ? QRect() : listMenuRect(rect, index);
    case BookshelfLayoutType::simple:
        return m_model->selecting() ? QRect() : QRect(rect.right() - kButton, rect.top() + 6, kButton, kButton);
    }
    return {};
}

QRect ShelfItemDelegate::listMenuRect(const QRect &rect, const QModelIndex &index) const
{
    // These distances repeat the gap and padding of paintList(). For a card row of height 130 at
    // the top of the view, rect.bottom() is 129, and 129 - 10 - 10 - 22 + 1 = 88; painting gets
    // the same 88 from 130 - 10 - 10 - 22. The + 1 is there because QRect::bottom() names the last
    // pixel inside.
    const bool last = index.row() == m_model->rowCount() - 1;
    const bool card = m_options.listUseCard;
    const int gapAfter = card ? 10 : (last ? 0 : 6);
    const int bottomPad = card ? 10 : 9;
    const int right = rect.right() - (card ? 5 : 0);
    return QRect(right - kButton, rect.bottom() - gapAfter - bottomPad - kButton + 1, kButton, kButton);
}

void ShelfItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // An index may be older than the model's present rows, so it is checked before detailAt() uses
    // it.
    if (!index.isValid() || index.row() >= m_model->rowCount())
        return;
    const BookDetail &detail = m_model->detailAt(index.row());
    const ShelfColors colors = ShelfColors::current();
    // The view's painter is shared by the rows, and the helpers change its font, pen and brush;
    // save() and restore() keep that inside one row.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Placeholder rows get no highlight, as they do not react to clicks either.
    if (option.state & QStyle::State_MouseOver && !m_model->loading()) {
        QColor hover = colors.foreground;
        hover.setAlpha(12);
        painter->fillRect(option.rect, hover);
    }
    switch (m_options.layout) {
    case BookshelfLayoutType::grid: paintGrid(*painter, option.rect, detail, colors); break;
    case BookshelfLayoutType::list:
        paintList(*painter, option.rect, detail, index.row() == m_model->rowCount() - 1, colors);
        break;
    case BookshelfLayoutType::simple: paintSimple(*painter, option.rect, detail, colors); break;
    }
    painter->restore();
}

void ShelfItemDelegate::paintGrid(QPainter &p, const QRect &rect, const BookDetail &detail, const ShelfColors &colors) const
{
    if (m_grid.empty)
        return;
    const bool loading = m_model->loading();
    const double w = m_grid.metrics.itemWidth;
    const QRectF cover = gridCoverRect(rect);
    paintBookCover(p, cover, coverSpec(detail, w), colors);
    if (m_model->selecting()) {
        const bool selected = m_model->isSelected(detail.book.id);
        // An alpha of 51 out of 255 darkens the selected cover by a fifth.
        if (selected)
            p.fillRect(cover, QColor(0, 0, 0, 51));
        // The mark is a square of 22, one pixel in from the cover's lower right corner.
        const QRectF mark(cover.right() - 1 - 22, cover.bottom() - 1 - 22, 22, 22);
        p.setPen(Qt::NoPen);
        if (selected) {
            // A filled disc goes under the check glyph, so the cover does not show through its
            // cut-out; it is inset by 2 to stay inside the glyph's edge.
            p.setBrush(colors.primaryForeground);
            p.drawEllipse(mark.adjusted(2, 2, -2, -2));
            drawGlyph(p, mark, kCheckCircleGlyph, 22, colors.primary);
        } else {
            QColor c = colors.foreground;
            c.setAlpha(128);
            p.setBrush(c);
            p.drawEllipse(mark.adjusted(2, 2, -2, -2));
        }
    }
    const GridOptions &g = m_options.grid;
    // With title, progress and menu hidden there is nothing below the cover to draw, the sync icon
    // included.
    if (g.hideTitle && g.hideProgress && g.hideBookMenu)
        return;
    double y = cover.bottom() + 5;
    const QFont titleFont = shelftext::font(shelftext::small);
    if (!g.hideTitle) {
        const QRectF titleRect(cover.left(), y, w, g.fixedHeight ? 2.5 * shelftext::base : 2 * lineHeight(shelftext::small));
        if (loading) {
            p.fillRect(QRectF(titleRect.left(), titleRect.top() + 2, w * 0.8, lineHeight(shelftext::small) - 4), colors.muted);
        } else {
            p.setPen(colors.foreground);
            drawWrappedText(p, titleRect, detail.book.title, titleFont, 2, Qt::AlignLeft);
        }
    }
    if (g.hideProgress && g.hideBookMenu)
        return;
    // The row hangs from the bottom of the cell and not from the title, so labels and buttons line
    // up across neighbours whose titles take one line or two.
    const QRectF row(cover.left(), rect.bottom() - kButton - 2, w, kButton);
    double right = row.right();
    if (!g.hideBookMenu) {
        if (!loading)
            drawGlyph(p, QRectF(row.right() - kButton + 4, row.top(), kButton, kButton), kMoreGlyph, 18, colors.mutedForeground);
        // Only 18 of the button's 22 pixels come out of the row, because its box sticks out by 4.
        right -= kButton - 4;
    }
    // Narrow covers leave the icon out to keep room for the label. The icon takes 16 and a gap of
    // 2: at a width of 100 with menu and icon, 100 - 18 - 18 = 64 remain for the progress.
    if (w > 50 && showSyncIcon(detail)) {
        paintSyncStateIcon(p, QRectF(right - 16, row.top(), 16, kButton), syncIcon(detail), colors.mutedForeground, colors.destructive, colors.primary, m_syncMotion->angle());
        right -= 18;
    }
    if (!g.hideProgress) {
        const QRectF label(row.left(), row.top(), right - row.left(), row.height());
        if (loading)
            p.fillRect(QRectF(label.left(), label.center().y() - 5, label.width() * 0.5, 10), colors.muted);
        else
            drawElided(p, label, bookProgressLabel(detail.book), shelftext::font(shelftext::extraSmall), colors.mutedForeground);
    }
}

// Has to add up the same parts that paintList() draws, or rows would overlap or clip. Take a card
// 400 wide, no selection, a line height of 18, a one-line title and neither rating nor tags: the
// column is 400 - 15 - 70 - 10 = 305 wide, the text takes 18 + 4 + 18 + 4 = 44, and 44 + 22 stays
// below the cover's 91. The row is then 91 + 20 + 10 = 121 high.
int ShelfItemDelegate::listItemHeight(const BookDetail &detail, int width, bool last) const
{
    const bool card = m_options.listUseCard;
    const double c = card ? 70 : 75;
    const double columnWidth = width - (card ? 15 : 0) - c - 10 - (m_model->selecting() ? 30 : 0);
    double top = wrappedLineCount(detail.book.title, shelftext::font(shelftext::small, true), columnWidth, 2)
            * lineHeight(shelftext::small)
        + 4 + lineHeight(shelftext::small) + 4;
    // The rating is stored in tenths of a star, so 45 means 4.5 stars. Without a rating the line
    // of stars takes no room.
    if (m_options.listShowRating && detail.book.rating.value_or(0) / 10.0 > 0)
        top += 12 + 5;
    if (m_options.listShowTags && !detail.tags.isEmpty())
        top += layoutChips(nullptr, QRectF(0, 0, columnWidth, 1000), detail.tags, ShelfColors()) + 4;
    // The row is as high as the taller of cover and text column; the text column includes the
    // bottom line with progress and menu button.
    const double column = std::max(1.3 * c, top + kButton);
    const double padding = card ? 20 : 18;
    const double gap = card ? 10 : (last ? 0 : 6);
    return int(std::ceil(column + padding + gap));
}

void ShelfItemDelegate::paintList(QPainter &p, const QRect &rect, const BookDetail &detail, bool last,
                                  const ShelfColors &colors) const
{
    const bool card = m_options.listUseCard;
    const bool loading = m_model->loading();
    const bool selecting = m_model->selecting();
    const double gap = card ? 10 : (last ? 0 : 6);
    const QRectF cardRect(rect.left(), rect.top(), rect.width(), rect.height() - gap);
    if (card) {
        QPainterPath path;
        // Moving the outline in by half a pixel puts the one-pixel border on pixel centres, so its
        // straight edges stay crisp.
        path.addRoundedRect(cardRect.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        p.fillPath(path, colors.card);
        p.setPen(colors.border);
        p.drawPath(path);
    }
    const QRectF inner = card ? cardRect.adjusted(10, 10, -5, -10) : cardRect.adjusted(0, 9, 0, -9);
    const double c = card ? 70 : 75;
    paintBookCover(p, QRectF(inner.left(), inner.top(), c, 1.3 * c), coverSpec(detail, c), colors);
    double right = inner.right();
    if (selecting)
        right = drawCheckBox(p, inner, right, m_model->isSelected(detail.book.id), colors);
    const QRectF column(inner.left() + c + 10, inner.top(), right - inner.left() - c - 10, inner.height());
    // While loading, bars stand in for title and author, and neither the menu button nor a
    // progress label is drawn.
    if (loading) {
        p.fillRect(QRectF(column.left(), column.top() + 2, column.width() * 0.6, 14), colors.muted);
        p.fillRect(QRectF(column.left(), column.top() + 26, column.width() * 0.3, 12), colors.muted);
        return;
    }
    double y = column.top();
    p.setPen(colors.foreground);
    // The height returned by the drawing moves the author line, so it follows directly below a
    // title of one line as well as of two.
    y += drawWrappedText(p, QRectF(column.left(), y, column.width(), 2 * lineHeight(shelftext::small)), detail.book.title,
                         shelftext::font(shelftext::small, true), 2, Qt::AlignLeft)
        + 4;
    drawElided(p, QRectF(column.left(), y, column.width(), lineHeight(shelftext::small)), detail.book.author.value_or(QString()),
               shelftext::font(shelftext::small), colors.mutedForeground);
    y += lineHeight(shelftext::small) + 4;
    const double stars = detail.book.rating.value_or(0) / 10.0;
    if (m_options.listShowRating && stars > 0) {
        drawStars(p, QPointF(column.left(), y), stars, 12);
        y += 12 + 5;
    }
    if (m_options.listShowTags && !detail.tags.isEmpty())
        layoutChips(&p, QRectF(column.left(), y, column.width(), 1000), detail.tags, colors);
    // Fixed to the bottom of the column, whatever the text above it takes; listItemHeight() has
    // reserved these kButton pixels.
    const QRectF bottom(column.left(), column.bottom() - kButton, column.width(), kButton);
    double labelRight = bottom.right();
    // During selection the button and the sync icon are gone and the progress label gets the full
    // width, in step with menuButtonRect().
    if (!selecting) {
        drawGlyph(p, QRectF(bottom.right() - kButton, bottom.top(), kButton, kButton), kMoreGlyph, 18, colors.mutedForeground);
        labelRight -= kButton;
        if (showSyncIcon(detail)) {
            paintSyncStateIcon(p, QRectF(labelRight - 18, bottom.top(), 18, kButton), syncIcon(detail), colors.mutedForeground, colors.destructive, colors.primary, m_syncMotion->angle());
            labelRight -= 20;
        }
    }
    drawElided(p, QRectF(bottom.left(), bottom.top(), labelRight - bottom.left(), kButton), bookProgressLabel(detail.book),
               shelftext::font(shelftext::extraSmall), colors.mutedForeground);
}

void ShelfItemDelegate::paintSimple(QPainter &p, const QRect &rect, const BookDetail &detail, const ShelfColors &colors) const
{
    const bool selecting = m_model->selecting();
    const QRectF inner = QRectF(rect).adjusted(0, 6, 0, -6);
    double right = inner.right();
    if (selecting)
        right = drawCheckBox(p, inner, right, m_model->isSelected(detail.book.id), colors);
    if (m_model->loading()) {
        p.fillRect(QRectF(inner.left(), inner.top() + 4, inner.width() * 0.5, 14), colors.muted);
        p.fillRect(QRectF(inner.left(), inner.top() + 28, inner.width() * 0.25, 10), colors.muted);
        return;
    }
    const QRectF first(inner.left(), inner.top(), right - inner.left(), kButton);
    double titleRight = first.right();
    if (!selecting) {
        drawGlyph(p, QRectF(first.right() - kButton, first.top(), kButton, kButton), kMoreGlyph, 18, colors.mutedForeground);
        titleRight -= kButton;
        if (showSyncIcon(detail)) {
            paintSyncStateIcon(p, QRectF(titleRight - 18, first.top(), 18, kButton), syncIcon(detail), colors.mutedForeground, colors.destructive, colors.primary, m_syncMotion->angle());
            titleRight -= 18;
        }
        // Keeps the title clear of the button and the icon.
        titleRight -= 16;
    }
    drawElided(p, QRectF(first.left(), first.top(), titleRight - first.left(), kButton), detail.book.title,
               shelftext::font(shelftext::base), colors.foreground);
    const QFont xs = shelftext::font(shelftext::extraSmall);
    const QFontMetricsF fm(xs);
    double x = inner.left();
    const double y = first.bottom() + 2;
    const double h = fm.height();
    const QString author = detail.book.author.value_or(QString());
    if (!author.isEmpty()) {
        // The author gets at most half the line, so a long name cannot push out the progress. Of
        // 300 pixels the name takes up to 150 and the dot 10, which leaves at least 140. Without
        // an author there is no dot, and the label starts at the left edge.
        const double w = std::min(fm.horizontalAdvance(author) + 1, (right - x) / 2);
        drawElided(p, QRectF(x, y, w, h), author, xs, colors.mutedForeground);
        x += w;
        drawElided(p, QRectF(x, y, 10, h), QStringLiteral("·"), xs, colors.mutedForeground, Qt::AlignCenter);
        x += 10;
    }
    drawElided(p, QRectF(x, y, right - x, h), bookProgressLabel(detail.book), xs, colors.mutedForeground);
}

QSize ShelfItemDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    // Until updateGeometryForWidth() has set a width, 400 stands in for it.
    const int width = m_rowWidth > 0 ? m_rowWidth : 400;
    switch (m_options.layout) {
    case BookshelfLayoutType::grid:
        if (m_grid.empty)
            return QSize(1, 1);
        return QSize(int(m_grid.metrics.itemWidth), int(std::ceil(m_grid.itemHeight)));
    case BookshelfLayoutType::list:
        // A row the model does not have still gets a usable size, because there is no book to
        // measure.
        if (!index.isValid() || index.row() >= m_model->rowCount())
            return QSize(width, 120);
        return QSize(width, listItemHeight(m_model->detailAt(index.row()), width, index.row() == m_model->rowCount() - 1));
    case BookshelfLayoutType::simple:
        // The sum follows paintSimple(): 6 above and 6 below, the title line of 22, a gap of 2 and
        // the small line. With a small line of 15 that is 51.
        return QSize(width, int(12 + kButton + 2 + std::ceil(lineHeight(shelftext::extraSmall))));
    }
    return QSize(width, 40);
}

ShelfBooksView::ShelfBooksView(ShelfBookModel *model, CoverImageCache *covers, QWidget *parent)
    : QListView(parent), m_model(model), m_delegate(new ShelfItemDelegate(model, covers, this))
{
    setModel(model);
    // A view does not take ownership of its delegate; being a child of the view is what deletes
    // it.
    setItemDelegate(m_delegate);
    // The cloud icons follow the downloads, and their rings move.
    connect(&SyncController::instance(), &SyncController::changed, viewport(), qOverload<>(&QWidget::update));
    // The sync icons are painted by the delegate and are no widgets, so a new frame shows only
    // when the viewport is repainted.
    connect(m_delegate->syncMotion(), &SyncIconMotion::frame, viewport(), qOverload<>(&QWidget::update));
    // The selection is kept in the model by book id and drawn by the delegate; Qt's own selection
    // stays off so that it cannot interfere.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMouseTracking(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(24);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setViewportMargins(kSideSpace, 0, kSideSpace, 0);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setLayoutMode(QListView::Batched);
    setBatchSize(200);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    m_longPress.setSingleShot(true);
    m_longPress.setInterval(500);
    connect(&m_longPress, &QTimer::timeout, this, [this] {
        // Skeleton rows are no books: like taps and menus, a long press on them does nothing.
        if (m_model->loading())
            return;
        if (const BookDetail *detail = detailAt(m_pressed)) {
            // Set before the signal goes out, so the release that ends this press is not taken as
            // a tap too.
            m_longPressFired = true;
            Q_EMIT bookLongPressed(*detail, viewport()->mapToGlobal(m_pressPos));
        }
    });
    // A cover that arrives later refreshes its own book through the model, so the view need not be
    // laid out again.
    connect(covers, &CoverImageCache::updated, model, &ShelfBookModel::refreshBook);
    for (SettingEntryBase *entry : shelfLayoutSettings())
        connect(entry, &SettingEntryBase::changed, this, &ShelfBooksView::applySettings);
    applySettings();
}

// Gives null for an index outside the model. The pointer refers to the model's own data, so it
// should be used at once and not kept across a change of the books.
const BookDetail *ShelfBooksView::detailAt(const QModelIndex &index) const
{
    if (!index.isValid() || index.row() >= m_model->rowCount())
        return nullptr;
    return &m_model->detailAt(index.row());
}

// Runs once at the end of the constructor and again when a layout setting changes. The options
// come first, because the flow, the uniform sizes and the geometry below are all read from them.
void ShelfBooksView::applySettings()
{
    m_delegate->setOptions(ShelfViewOptions::fromSettings());
    const bool grid = m_delegate->options().layout == BookshelfLayoutType::grid;
    setFlow(grid ? QListView::LeftToRight : QListView::TopToBottom);
    setWrapping(grid);
    // Rows of one size lay out in one pass; list rows differ and are measured in batches.
    const bool uniform = m_delegate->options().layout != BookshelfLayoutType::list;
    setUniformItemSizes(uniform);
    setLayoutMode(uniform ? QListView::SinglePass : QListView::Batched);
    updateGeometryForWidth();
}

int ShelfBooksView::gridLayoutWidth() const
{
    // A wrapping list keeps room for a vertical scroll bar even while none is shown. The grid
    // fills what is left, the same with and without the bar.
    int width = maximumViewportSize().width();
    const QScrollBar *bar = verticalScrollBar();
    // Where the style draws the bar over the content, it takes no room and nothing is subtracted.
    // Otherwise a viewport of 800 and a bar of 15 leave 785.
    if (verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded && !style()->pixelMetric(QStyle::PM_ScrollView_ScrollBarOverlap, nullptr, bar))
        width -= style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, bar);
    return width;
}

void ShelfBooksView::updateGeometryForWidth()
{
    const bool isGrid = m_delegate->options().layout == BookshelfLayoutType::grid;
    const int width = isGrid ? gridLayoutWidth() : viewport()->width();
    // The size hints use this width, so it has to be set before the layout scheduled below.
    m_delegate->setRowWidth(width);
    if (isGrid) {
        const GridGeometry grid = computeGridGeometry(m_delegate->options().grid, width);
        m_delegate->setGrid(grid);
        const int columns = std::max(1, grid.metrics.columns);
        // The list wraps a cell that would end exactly on the right edge, so the cells stay short of it.
        const int cell = std::max(1, (width - 1) / columns);
        setGridSize(grid.empty ? QSize(std::max(1, width), 1) : QSize(cell, int(std::ceil(grid.itemHeight))));
    } else {
        // An invalid grid size turns the grid off, so the rows take the height sizeHint() gives
        // them.
        setGridSize(QSize());
    }
    // The layout is put off to the event loop, so several changes in a row cost one pass.
    scheduleDelayedItemsLayout();
    viewport()->update();
}

void ShelfBooksView::resizeEvent(QResizeEvent *event)
{
    // The base class goes first, so its own handling of the new size is done before the widths are
    // read.
    QListView::resizeEvent(event);
    updateGeometryForWidth();
}

void ShelfBooksView::mousePressEvent(QMouseEvent *event)
{
    // Cleared on a press of any button, so an earlier long press cannot swallow the next tap.
    m_longPressFired = false;
    if (event->button() == Qt::LeftButton) {
        // An invalid index is stored too: after a press on empty space the comparison in
        // mouseReleaseEvent() fails, and letting go over a book does nothing.
        m_pressed = indexAt(event->position().toPoint());
        m_pressPos = event->position().toPoint();
        if (m_pressed.isValid())
            m_longPress.start();
    }
    event->accept();
}

void ShelfBooksView::mouseMoveEvent(QMouseEvent *event)
{
    // Small tremors below the drag distance do not end a long press. Moving further does, but the
    // release can still be a tap if it comes over the same book.
    if (m_longPress.isActive() && (event->position().toPoint() - m_pressPos).manhattanLength() > QApplication::startDragDistance())
        m_longPress.stop();
    QListView::mouseMoveEvent(event);
}

void ShelfBooksView::mouseReleaseEvent(QMouseEvent *event)
{
    // Stopped before the early returns, so a press that has ended cannot fire a long press
    // afterwards.
    m_longPress.stop();
    if (event->button() != Qt::LeftButton || m_longPressFired || m_model->loading())
        return;
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    // Press and release must meet the same book; sliding onto another one cancels the tap.
    if (!index.isValid() || index != m_pressed)
        return;
    const BookDetail *detail = detailAt(index);
    if (!detail)
        return;
    const QRect menu = m_delegate->menuButtonRect(visualRect(index), index);
    // The button lies inside the row, so it is tested before the tap on the book. Its rectangle is
    // turned into screen coordinates, and the menu gets both the point below the button and the
    // whole button as anchor.
    if (!menu.isEmpty() && menu.contains(pos)) {
        const QRect anchor(viewport()->mapToGlobal(menu.topLeft()), menu.size());
        Q_EMIT bookMenuRequested(*detail, anchor.bottomLeft(), anchor);
        return;
    }
    // Sent during selection as well; the receiver decides whether a tap opens the book or toggles
    // it.
    Q_EMIT bookTapped(*detail);
}

// The base class is not called, so the view sends no doubleClicked() or activated() signal of its
// own.
void ShelfBooksView::mouseDoubleClickEvent(QMouseEvent *event) { event->accept(); }

void ShelfBooksView::contextMenuEvent(QContextMenuEvent *event)
{
    // No menu during selection, where a click is meant to choose books, nor on placeholder rows.
    if (m_model->selecting() || m_model->loading())
        return;
    if (const BookDetail *detail = detailAt(indexAt(event->pos())))
        Q_EMIT bookMenuRequested(*detail, event->globalPos(), QRect(event->globalPos(), QSize(1, 1)));
}
