#pragma once

#include <QWidget>

// One line of plain text cut with an ellipsis when it does not fit. Never reads markup, so book
// titles, file names and other outside text show as they are.
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString &text = QString(), QWidget *parent = nullptr);
    QString text() const { return m_text; }
    void setText(const QString &text);
    void setAlignment(Qt::Alignment alignment);
    // An invalid colour follows the palette's text colour.
    void setColor(const QColor &color);
    // The text as drawn now (with the ellipsis when cut).
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
    QColor m_color;
};
