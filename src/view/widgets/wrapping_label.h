#pragma once

#include <QLabel>

// A plain-text label that wraps at word boundaries, and inside a word that is longer than the
// line, so it never asks for more width than it gets (file names, error texts). With a line
// height its lines stand that many times the font's pixel size apart, the space shared above and
// below each line; without one they keep the font's own spacing. text() stays the plain text.
class WrappingLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrappingLabel(const QString &text = QString(), double lineHeight = 0, QWidget *parent = nullptr);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Lays the text out at the width; draws it when given a painter; gives the height.
    double lay(int width, QPainter *painter) const;
    double m_lineHeight;
};
