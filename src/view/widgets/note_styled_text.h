#pragma once

#include "view/painting/line_painter.h"

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QTextLayout>
#include <QWidget>

#include <memory>

// A note's text, at most three lines (the last cut with "..."), with its decoration drawn under
// every visible line in the note's colour.
class NoteStyledText : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 3;

    NoteStyledText(const QString &text, const QColor &decorationColor, TextDecorationStyleType type,
                   const QFont &baseFont = QFont(), QWidget *parent = nullptr);

    void setNote(const QString &text, const QColor &decorationColor, TextDecorationStyleType type);
    // The lines laid out for the current width (three at most) and whether text was cut.
    int visibleLineCount() const;
    bool isElided() const { return m_elided; }
    QString visibleText() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QFont textFont() const;
    QColor textColor() const;
    // Lays the text out for the width; gives the height.
    double layoutFor(double width) const;

    QString m_text;
    QColor m_color;
    TextDecorationStyleType m_type;
    QFont m_baseFont;
    mutable std::unique_ptr<QTextLayout> m_layout;
    mutable double m_laidOutWidth = -1;
    mutable bool m_elided = false;
    mutable QString m_shown;
};

// The speech-bubble frame of the reader's selection menus: a rounded box (radius 12) with a
// 12 x 12 arrow on its top or bottom edge, a soft shadow and the theme's border. The child sits
// 6 in from the left and right and 12 in from the arrow's side.
class SelectionMenuBubble : public QWidget {
    Q_OBJECT
public:
    static constexpr double kRadius = 12;
    static constexpr double kArrowWidth = 12;
    static constexpr double kArrowHeight = 12;
    static constexpr int kShadowBlur = 4;

    SelectionMenuBubble(QWidget *child, double arrowOffset, bool arrowUp, const QColor &fill, QWidget *parent = nullptr);

    QWidget *child() const { return m_child; }
    double arrowOffset() const { return m_arrowOffset; }
    bool arrowUp() const { return m_arrowUp; }
    // The bubble's outline in widget coordinates.
    QPainterPath bubblePath() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QPointer<QWidget> m_child;
    double m_arrowOffset;
    bool m_arrowUp;
    QColor m_fill;
};
