#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QPalette>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QPainter;

// The colours the shelf draws with, taken from the interface theme.
struct ShelfColors {
    QColor primary;
    QColor primaryForeground;
    QColor destructive;
    QColor destructiveForeground;
    QColor foreground;
    QColor muted;
    QColor mutedForeground;
    QColor card;
    QColor background;
    QColor border;
    bool dark = false;
    static ShelfColors current();
};

// Text sizes of the type scale.
namespace shelftext {
inline constexpr int extraSmall = 12;
inline constexpr int small = 14;
inline constexpr int base = 16;
inline constexpr int heading = 24;
QFont font(int pixelSize, bool bold = false);
// The Material Icons font at a pixel size.
QFont iconFont(int pixelSize);
// A Material glyph as an icon.
QIcon glyphIcon(char32_t glyph, const QColor &color, int size = 18);
// A label that shows its text as plain text (titles and names from rows are no markup).
QLabel *plainLabel(const QString &text, QWidget *parent);
} // namespace shelftext

// What one cover shows.
struct BookCoverSpec {
    // The decoded cover (file or thumbnail); none or a null image draws the default cover.
    std::optional<QImage> image;
    QString title;
    std::optional<QString> type;
    double titleFontSize = 0; // 0: width / 10
    double radius = 4;
    bool shadow = true;
    bool pin = false;
    bool isPrivate = false;
    bool loading = false;
};

// Draws the cover into the rectangle: the image stretched to it, or the default cover of the
// format with the title; then the "Pin" and "Private" badges. A cover drawn before at the same
// size (within a pixel of its place) with the same spec, colours and texts is copied from a
// picture kept of it.
void paintBookCover(QPainter &painter, const QRectF &rect, const BookCoverSpec &spec, const ShelfColors &colors);
// The same, every part drawn now.
void paintBookCoverUncached(QPainter &painter, const QRectF &rect, const BookCoverSpec &spec, const ShelfColors &colors);
// The default cover's SVG text for the theme and format ("TXT" when the type is absent).
QString defaultCoverSvg(bool dark, const std::optional<QString> &type);
// Draws text wrapped into at most maxLines lines inside the rectangle, the last one cut with an
// ellipsis; returns the height used.
double drawWrappedText(QPainter &painter, const QRectF &rect, const QString &text, const QFont &font, int maxLines,
                       Qt::Alignment alignment);
// Draws one line of text cut with an ellipsis to the rectangle's width (layouts kept by text, font
// and width).
void drawElidedLine(QPainter &painter, const QRectF &rect, const QString &text, const QFont &font, Qt::Alignment alignment);
// The number of lines the text takes at that width, at most maxLines.
int wrappedLineCount(const QString &text, const QFont &font, double width, int maxLines);

// A cover as a widget of its own, for pages that show one book.
class BookCover : public QWidget {
    Q_OBJECT
public:
    explicit BookCover(QWidget *parent = nullptr);
    void setSpec(const BookCoverSpec &spec);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    BookCoverSpec m_spec;
};
