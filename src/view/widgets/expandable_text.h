#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <optional>

// A text in at most two lines; a longer one is cut at the end of the second line and followed by
// "… " and a blue "展开" / "Expand" link, which shows it whole with a "收起" / "Collapse" link.
class ExpandableText : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 2;
    struct Options {
        QString text;
        std::optional<QString> expandLabel;
        std::optional<QString> collapseLabel;
        bool initiallyExpanded = false;
        bool expandOnTextTap = false;
        bool collapseOnTextTap = false;
        std::optional<QFont> font;
    };
    static QColor linkColor() { return QColor(0x21, 0x96, 0xF3); }

    explicit ExpandableText(Options options, QWidget *parent = nullptr);

    // A new text keeps the expanded flag.
    void setText(const QString &text);
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    // Whether the text needs more than two lines at the current width.
    bool needsLink() const;
    // The text as drawn now: the shown part of the text followed by the link span.
    QString displayedText() const;
    // Where the link label is drawn (empty when there is none).
    QRectF linkRect() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return QSize(0, heightForWidth(width() > 0 ? width() : 200)); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Measured {
        QString shown;      // text part drawn
        QString link;       // link span ("… 展开" or " 收起"), empty without link
        int labelStart = 0; // position of the label within shown + link
        int labelLength = 0;
        bool cut = false;
    };
    Measured measure(int width) const;
    QString label() const;
    QFont textFont() const;

    Options m_options;
    bool m_expanded;
};
