#pragma once

#include "view/page/bookshelf/book_tag_writes.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QLineEdit;
class QToolButton;
class QListWidget;
class IconLabel;

// One wheel of numbers 0..maximum with a unit ("5 分钟"); settling on an item reports it.
class WheelColumn : public QWidget {
    Q_OBJECT
public:
    static constexpr int kItemHeight = 40;
    WheelColumn(int value, int maximum, QString unit, std::function<void(int)> onChange, QWidget *parent = nullptr);
    int value() const { return m_value; }
    int maximum() const { return m_maximum; }
    // The text of item i: the number, a space and the unit.
    QString itemText(int i) const;
    // The wheel comes to rest on the item (from a drag, a wheel turn or a key); reports it.
    void settleOn(int item);
    void setValue(int value);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    int m_value;
    int m_maximum;
    QString m_unit;
    std::function<void(int)> m_onChange;
    double m_drag = 0; // pixels dragged since the press
    std::optional<double> m_pressY;
};

// Hours (0..23) and minutes (0..59) of a duration on two wheels. Seconds are dropped; the
// picker keeps no value of its own beyond what the caller sets.
class DurationPicker : public QWidget {
    Q_OBJECT
public:
    using Duration = std::chrono::milliseconds;
    DurationPicker(Duration value, std::function<void(Duration)> onChange, QWidget *parent = nullptr);
    void setValue(Duration value);
    WheelColumn *hours() const { return m_hours; }
    WheelColumn *minutes() const { return m_minutes; }

private:
    Duration m_value;
    std::function<void(Duration)> m_onChange;
    WheelColumn *m_hours;
    WheelColumn *m_minutes;
};

enum class StarFill { full, half, empty };
// The five stars of a rating from 0 to 5.
QList<StarFill> ratingStarFills(double rating);

// Five amber/grey stars, with the rating "3.5" after them when the label is on.
class RatingStars : public QWidget {
    Q_OBJECT
public:
    static QColor filledColor() { return QColor(0xFF, 0xC1, 0x07); }
    static QColor emptyColor() { return QColor(0x9E, 0x9E, 0x9E); }
    RatingStars(double rating, double starSize = 16, bool showLabel = false, QWidget *parent = nullptr);
    void setRating(double rating);
    double rating() const { return m_rating; }
    QString labelText() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_rating;
    double m_starSize;
    bool m_showLabel;
};

// One suggestion of a ComboTextField; an entry without a value clears the field.
struct ComboItem {
    QString label;
    std::optional<QString> value;
};

// A one-line field with a chevron that drops down a list of suggested values.
class ComboTextField : public QWidget {
    Q_OBJECT
public:
    ComboTextField(QString value, QString placeholder, std::function<QList<ComboItem>()> items,
                   std::function<void(const QString &)> onChange, QWidget *parent = nullptr);
    QLineEdit *lineEdit() const { return m_edit; }
    QToolButton *chevron() const { return m_chevron; }
    // A rebuild with another value: the drop-down's marker follows it, the field's text stays.
    void setValue(const QString &value);
    QString markedValue() const { return m_value; }
    void openSuggestions();
    // The open drop-down (null when closed).
    QListWidget *suggestions() const;
    void choose(const ComboItem &item);

private:
    QLineEdit *m_edit;
    QToolButton *m_chevron;
    QWidget *m_popup = nullptr;
    QString m_value;
    std::function<QList<ComboItem>()> m_items;
    std::function<void(const QString &)> m_onChange;
};

// The Material icons by name, in the font's table order.
using IconEntry = MaterialIconName;
// The entries whose lower-cased name contains the lower-cased search; all for an empty search.
QList<IconEntry> searchIcons(const QString &search);

class IconGrid;

// The icon picker dialog: a search field and a grid of four columns; picking a cell reports
// the icon's (first) name and code and closes the dialog.
class TagIconPicker : public QWidget {
    Q_OBJECT
public:
    TagIconPicker(std::optional<char32_t> current, std::function<void(const QString &name, char32_t code)> onSelect,
                  QWidget *parent = nullptr);
    QLineEdit *searchField() const { return m_search; }
    const QList<IconEntry> &shown() const;
    void pick(int index);
    QWidget *grid() const;

private:
    QLineEdit *m_search;
    IconLabel *m_selectedIcon;
    IconGrid *m_grid;
    std::optional<char32_t> m_selected;
    std::function<void(const QString &, char32_t)> m_onSelect;
};
// Shows the picker in a modal dialog 400 wide.
void showTagIconPicker(QWidget *context, std::optional<char32_t> current,
                       std::function<void(const QString &name, char32_t code)> onSelect);
