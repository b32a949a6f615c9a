#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QString>

// The Material icon font that the system ships, at a pixel size; icons are drawn by their
// ligature names ("home", "close", ...).
QFont materialIconFont(int pixelSize);

// A label that shows one icon by name.
class IconLabel : public QLabel {
    Q_OBJECT
public:
    IconLabel(const QString &name, int pixelSize, QWidget *parent = nullptr);
    void setIconName(const QString &name) { setText(name); }
    // An invalid colour follows the palette's text colour.
    void setColor(const QColor &color);
};

// The icon drawn into a pixmap (menus and buttons that take a QIcon).
QIcon materialIcon(const QString &name, int pixelSize, const QColor &color);
