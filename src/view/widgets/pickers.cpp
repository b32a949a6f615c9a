/*
 * Input widgets that paint or assemble themselves: drum wheels and a duration picker made of two
 * of them, rating stars, a text field with a suggestion popup, and a searchable icon grid.
 * WheelColumn, ComboTextField and TagIconPicker store the user's choice before they report it
 * through their callback. DurationPicker reports a new value but keeps its own until setValue is
 * called. The setValue methods call no callback, so an owner can use them from inside one.
 */
#include "view/widgets/pickers.h"

#include "i18n/paired_text.h"
#include "theme/kit_theme.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/icons.h"
#include "view/widgets/platform_links.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// ---- WheelColumn ----

WheelColumn::WheelColumn(int value, int maximum, QString unit, std::function<void(int)> onChange, QWidget *parent)
    : QWidget(parent), m_value(std::clamp(value, 0, maximum)), m_maximum(maximum), m_unit(std::move(unit)),
      m_onChange(std::move(onChange))
{
    // Takes focus by click and by Tab; without it the arrow keys would not reach keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
    setMinimumHeight(5 * kItemHeight);
}

QString WheelColumn::itemText(int i) const { return QString::number(i) + QLatin1Char(' ') + m_unit; }

void WheelColumn::setValue(int value)
{
    // The clamp keeps m_value an index that paintEvent can find between 0 and m_maximum.
    m_value = std::clamp(value, 0, m_maximum);
    update();
}

// Drag, wheel and keys all end here: the target is clamped, the drag dropped and the value
// reported. The callback runs even if the value stays the same, as with Up at 0 or a click without
// a drag.
void WheelColumn::settleOn(int item)
{
    m_value = std::clamp(item, 0, m_maximum);
    m_drag = 0;
    update();
    if (m_onChange)
        m_onChange(m_value);
}

void WheelColumn::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const KitColorScheme &colors = currentAppTheme().colors;
    const double centre = height() / 2.0;
    // Items lean away from the centre as on a drum (diameter 1.5 times the height).
    const double radius = height() * 1.5 / 2;
    for (int i = 0; i <= m_maximum; ++i) {
        // The offset is a length along the drum's rim. With a height of 200 the radius is 150, so
        // an offset of 75 is an angle of 0.5: the item is drawn about 72 below the centre and
        // squeezed to 0.88 of its height.
        const double offset = (i - m_value) * kItemHeight + m_drag;
        // Beyond 1.4 radians an item is seen nearly edge-on, so it is left out.
        if (std::abs(offset) > radius * 1.4)
            continue;
        const double angle = std::clamp(offset / radius, -1.5, 1.5);
        const double y = centre + radius * std::sin(angle);
        const double scale = std::max(0.2, std::cos(angle));
        // m_value changes on release, not during the drag, so once the drag passes half an item no
        // row is highlighted.
        const bool current = i == m_value && std::abs(m_drag) < kItemHeight / 2.0;
        QFont f = font();
        f.setPixelSize(current ? 18 : 16);
        f.setBold(current);
        p.setFont(f);
        QColor c = current ? colors.primary : colors.foreground;
        c.setAlphaF(std::clamp(scale, 0.2, 1.0));
        p.setPen(c);
        p.save();
        // With the origin at the item's middle, the vertical scale shrinks it around its own
        // centre; restore undoes both before the next item.
        p.translate(width() / 2.0, y);
        p.scale(1, scale);
        p.drawText(QRectF(-width() / 2.0, -kItemHeight / 2.0, width(), kItemHeight), Qt::AlignCenter, itemText(i));
        p.restore();
    }
}

void WheelColumn::mousePressEvent(QMouseEvent *event)
{
    // m_pressY also serves as the flag for a drag in progress: while it is empty, moves and
    // releases are ignored.
    m_pressY = event->position().y();
    m_drag = 0;
}

void WheelColumn::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressY)
        return;
    // Measured from the press and not from the last move, so small steps cannot add up to an
    // error.
    m_drag = event->position().y() - *m_pressY;
    update();
}

void WheelColumn::mouseReleaseEvent(QMouseEvent *)
{
    if (!m_pressY)
        return;
    // Dragging up makes m_drag negative and raises the value: from 10, a drag of -1.6 item heights
    // rounds to -2 and settles on 12.
    m_pressY.reset();
    // Snaps to the nearest item.
    settleOn(m_value - int(std::lround(m_drag / kItemHeight)));
}

void WheelColumn::wheelEvent(QWheelEvent *event)
{
    // One wheel notch is 120, and the division cuts towards zero: 240 gives two steps, 60 gives
    // none. Turning the wheel away from the user is positive and lowers the value.
    const int steps = event->angleDelta().y() / 120;
    if (steps != 0)
        settleOn(m_value - steps);
}

void WheelColumn::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Up)
        settleOn(m_value - 1);
    else if (event->key() == Qt::Key_Down)
        settleOn(m_value + 1);
    else
        QWidget::keyPressEvent(event);
}

// ---- DurationPicker ----

DurationPicker::DurationPicker(Duration value, std::function<void(Duration)> onChange, QWidget *parent)
    : QWidget(parent), m_value(value), m_onChange(std::move(onChange))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // The wheel clamps to 23, so 25 h 30 min shows as 23 and 30.
    m_hours = new WheelColumn(int(std::chrono::duration_cast<std::chrono::hours>(value).count()), 23, pairedText("小时", "hours"), [this](int h) {
        // Joins the new hour with the minutes of m_value: 2 h 45 min turned to 5 reports 5 h 45
        // min, and anything below a minute is dropped. m_value itself stays, so for turns of both
        // wheels to add up the owner must hand each reported value back through setValue.
        const auto next = std::chrono::hours(h) + std::chrono::minutes(std::chrono::duration_cast<std::chrono::minutes>(m_value).count() % 60);
        if (m_onChange)
            m_onChange(std::chrono::duration_cast<Duration>(next));
    });
    m_minutes = new WheelColumn(int(std::chrono::duration_cast<std::chrono::minutes>(value).count() % 60), 59, pairedText("分钟", "minutes"),
                                [this](int m) {
                                    // The mirror case: whole hours come from m_value, minutes from
                                    // the wheel.
                                    const auto next = std::chrono::duration_cast<std::chrono::hours>(m_value) + std::chrono::minutes(m);
                                    if (m_onChange)
                                        m_onChange(std::chrono::duration_cast<Duration>(next));
                                });
    row->addWidget(m_hours, 1);
    row->addWidget(m_minutes, 1);
}

void DurationPicker::setValue(Duration value)
{
    m_value = value;
    m_hours->setValue(int(std::chrono::duration_cast<std::chrono::hours>(value).count()));
    m_minutes->setValue(int(std::chrono::duration_cast<std::chrono::minutes>(value).count() % 60));
}

// ---- RatingStars ----

QList<StarFill> ratingStarFills(double rating)
{
    // Star i stands for the step from i to i + 1 and turns half at its middle. A rating of 3.7
    // gives three full stars, a half and an empty one; 3.4 leaves the fourth empty, and 3.9 still
    // shows it half.
    QList<StarFill> out;
    for (int i = 0; i < 5; ++i) {
        if (rating >= i + 1)
            out << StarFill::full;
        else if (rating >= i + 0.5)
            out << StarFill::half;
        else
            out << StarFill::empty;
    }
    return out;
}

RatingStars::RatingStars(double rating, double starSize, bool showLabel, QWidget *parent)
    : QWidget(parent), m_rating(rating), m_starSize(starSize), m_showLabel(showLabel)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void RatingStars::setRating(double rating)
{
    m_rating = rating;
    // With a Fixed policy the layout uses the size hint as it is, and the label's width can change
    // with the rating.
    updateGeometry();
    update();
}

QString RatingStars::labelText() const { return QString::number(m_rating, 'f', 1); }

QSize RatingStars::sizeHint() const
{
    int w = int(std::ceil(5 * m_starSize));
    // Font size and gap have to match paintEvent, or the label would be cut. Stars of 20 take 100,
    // then come the gap of 8 and a 12 px label.
    if (m_showLabel) {
        QFont f = font();
        f.setPixelSize(std::max(1, int(std::lround(0.6 * m_starSize))));
        w += 8 + QFontMetrics(f).horizontalAdvance(labelText());
    }
    return QSize(w, int(std::ceil(m_starSize)));
}

namespace {
QPainterPath starPath(const QRectF &box)
{
    // Ten corners, 36 degrees apart, alternate between the outer and inner radius, starting with a
    // tip at the top (y grows downwards, so -90 degrees points up). The lowest tips reach just
    // 0.81 of the outer radius below the centre, so the star is moved down by 0.08 of it to look
    // centred.
    QPainterPath path;
    const QPointF c = box.center();
    const double outer = box.width() / 2 * 0.95;
    const double inner = outer * 0.42;
    for (int k = 0; k < 10; ++k) {
        const double r = k % 2 == 0 ? outer : inner;
        const double a = -M_PI / 2 + k * M_PI / 5;
        const QPointF pt(c.x() + r * std::cos(a), c.y() + r * std::sin(a) + outer * 0.08);
        if (k == 0)
            path.moveTo(pt);
        else
            path.lineTo(pt);
    }
    path.closeSubpath();
    return path;
}
} // namespace

void RatingStars::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QList<StarFill> fills = ratingStarFills(m_rating);
    for (int i = 0; i < 5; ++i) {
        const QRectF box(i * m_starSize, 0, m_starSize, m_starSize);
        const QPainterPath star = starPath(box);
        if (fills[i] == StarFill::full) {
            p.fillPath(star, filledColor());
            continue;
        }
        // The outline grows with the star, 2 px at a size of 28, but does not go below 1 px.
        p.setPen(QPen(emptyColor(), std::max(1.0, m_starSize / 14)));
        p.setBrush(Qt::NoBrush);
        p.drawPath(star);
        if (fills[i] == StarFill::half) {
            p.save();
            // Clipping to the left half of the box lets the same path fill half a star over its
            // outline; restore removes the clip before the next star.
            p.setClipRect(QRectF(box.left(), box.top(), box.width() / 2, box.height()));
            p.fillPath(star, filledColor());
            p.restore();
        }
    }
    if (m_showLabel) {
        QFont f = font();
        f.setPixelSize(std::max(1, int(std::lround(0.6 * m_starSize))));
        p.setFont(f);
        p.setPen(currentAppTheme().colors.foreground);
        p.drawText(QRectF(5 * m_starSize + 8, 0, width(), m_starSize), Qt::AlignLeft | Qt::AlignVCenter, labelText());
    }
}

// ---- ComboTextField ----

namespace {
// Drops the field's focus when the user presses anywhere outside it.
class OutsideTapFilter : public QObject {
public:
    // Installed on the application because presses on other widgets do not pass through the edit.
    // The edit is the parent, so the filter is deleted along with it.
    explicit OutsideTapFilter(QLineEdit *edit) : QObject(edit), m_edit(edit) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress && m_edit->hasFocus()) {
            // Watched objects that are not widgets, such as a QWindow, drop out with the cast.
            // Presses in another window, the suggestion popup included, leave the focus alone.
            auto *w = qobject_cast<QWidget *>(watched);
            if (w && w != m_edit && !m_edit->isAncestorOf(w) && w->window() == m_edit->window())
                m_edit->clearFocus();
        }
        // The press still goes on to its target; the filter just watches.
        return false;
    }

private:
    QLineEdit *m_edit;
};
} // namespace

ComboTextField::ComboTextField(QString value, QString placeholder, std::function<QList<ComboItem>()> items,
                               std::function<void(const QString &)> onChange, QWidget *parent)
    : QWidget(parent), m_value(value), m_items(std::move(items)), m_onChange(std::move(onChange))
{
    setObjectName(QStringLiteral("ComboTextField"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_edit = new QLineEdit(value);
    m_edit->setPlaceholderText(placeholder);
    m_chevron = new QToolButton;
    m_chevron->setText(QStringLiteral("expand_more"));
    m_chevron->setFont(materialIconFont(16));
    m_chevron->setAutoRaise(true);
    m_chevron->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_edit, 1);
    row->addWidget(m_chevron);
    new OutsideTapFilter(m_edit);
    // textEdited fires for typing but not for setText, so the setText in choose does not report
    // the same choice twice.
    connect(m_edit, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_value = text;
        if (m_onChange)
            m_onChange(text);
    });
    connect(m_chevron, &QToolButton::clicked, this, &ComboTextField::openSuggestions);
}

void ComboTextField::setValue(const QString &value)
{
    m_value = value;
    // An open list has its selection brought in line; a closed one reads m_value when it next
    // opens.
    if (QListWidget *list = suggestions())
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setSelected(list->item(i)->data(Qt::UserRole).toString() == value);
}

QListWidget *ComboTextField::suggestions() const
{
    return m_popup ? m_popup->findChild<QListWidget *>() : nullptr;
}

void ComboTextField::openSuggestions()
{
    // Deleting at once makes the old popup's destroyed signal clear m_popup here, before the new
    // pointer is stored, and not afterwards.
    delete m_popup;
    m_popup = new QFrame(this, Qt::Popup);
    // However the popup is closed, it deletes itself, and the handler below then clears m_popup.
    m_popup->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_popup, &QObject::destroyed, this, [this] { m_popup = nullptr; });
    auto *column = new QVBoxLayout(m_popup);
    column->setContentsMargins(4, 4, 4, 4);
    auto *list = new QListWidget;
    list->setFrameShape(QFrame::NoFrame);
    // Asked for at each opening, so the list can differ from one time to the next.
    const QList<ComboItem> items = m_items ? m_items() : QList<ComboItem>();
    for (const ComboItem &entry : items) {
        auto *row = new QListWidgetItem(entry.label, list);
        // The second role records whether there was a value at all, because a missing value and an
        // empty one both store an empty string here.
        row->setData(Qt::UserRole, entry.value.value_or(QString()));
        row->setData(Qt::UserRole + 1, entry.value.has_value());
        // A row without a value is not marked, even when m_value is empty.
        row->setSelected(entry.value && *entry.value == m_value);
    }
    connect(list, &QListWidget::itemClicked, this, [this](QListWidgetItem *row) {
        ComboItem entry { row->text(), std::nullopt };
        if (row->data(Qt::UserRole + 1).toBool())
            entry.value = row->data(Qt::UserRole).toString();
        choose(entry);
    });
    column->addWidget(list);
    const double scale = currentAppTheme().scaling;
    // sizeHintForRow gives -1 for an empty list; the floor of 24 covers that.
    const int rowHeight = std::max(24, list->sizeHintForRow(0));
    // The 8 is the popup's top and bottom margin. At scale 1, five rows of 24 give 128, twelve
    // would give 296 and are held at 240, and an empty list ends at 32 below.
    const int height = std::min(int(240 * scale), rowHeight * int(items.size()) + 8);
    m_popup->setFixedSize(width(), std::max(height, 32));
    // The popup is a window of its own, so its place under the field has to be in global
    // coordinates.
    m_popup->move(mapToGlobal(QPoint(0, this->height() + int(8 * scale))));
    m_popup->show();
}

void ComboTextField::choose(const ComboItem &item)
{
    // An item without a value clears the field and reports an empty string.
    const QString text = item.value.value_or(QString());
    m_edit->setText(text);
    m_value = text;
    if (m_popup)
        m_popup->close();
    if (m_onChange)
        m_onChange(text);
}

// ---- TagIconPicker ----

QList<IconEntry> searchIcons(const QString &search)
{
    // Both sides are lowered, so the match ignores case and may lie anywhere in the name. An empty
    // search gives the whole table.
    const QString needle = search.toLower();
    if (needle.isEmpty())
        return materialIconNames();
    QList<IconEntry> out;
    for (const IconEntry &entry : materialIconNames())
        if (entry.name.toLower().contains(needle))
            out << entry;
    return out;
}

// The picker's grid: four square cells per row, 10 apart, drawn rather than built as widgets so
// the whole table stays quick.
class IconGrid : public QWidget {
public:
    static constexpr int kColumns = 4;
    static constexpr int kSpacing = 10;
    explicit IconGrid(std::function<void(int)> onPick) : m_onPick(std::move(onPick))
    {
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    void setEntries(QList<IconEntry> entries, std::optional<char32_t> selected)
    {
        m_entries = std::move(entries);
        m_selected = selected;
        // Another number of entries means another number of rows, and the scroll area has to learn
        // the new height.
        updateGeometry();
        update();
    }
    const QList<IconEntry> &entries() const { return m_entries; }
    // Three gaps come off before the width is split in four: 368 gives (368 - 30) / 4 = 84. The
    // floor of 1 keeps cells from having no size in a very narrow grid.
    int cellSize(int w) const { return std::max(1, (w - (kColumns - 1) * kSpacing) / kColumns); }
    QRect cellRect(int index) const
    {
        const int s = cellSize(width());
        // With cells of 84, index 5 is column 1 of row 1, at (94, 94).
        return QRect((index % kColumns) * (s + kSpacing), (index / kColumns) * (s + kSpacing), s, s);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override
    {
        // Rounds up to whole rows: 9 entries take 3, which at a width of 368 are 3 * 84 + 2 * 10 =
        // 272 high. No entries means height 0, without a negative gap.
        const int rows = int((m_entries.size() + kColumns - 1) / kColumns);
        return rows == 0 ? 0 : rows * cellSize(w) + (rows - 1) * kSpacing;
    }
    QSize sizeHint() const override { return QSize(368, heightForWidth(368)); }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const KitColorScheme &colors = currentAppTheme().colors;
        const int s = cellSize(width());
        // Paints just the rows that the exposed area touches, so scrolling does not draw the whole
        // table.
        const int firstRow = std::max(0, event->rect().top() / (s + kSpacing));
        const int lastRow = event->rect().bottom() / (s + kSpacing);
        QFont nameFont = font();
        nameFont.setPixelSize(10);
        const QFontMetrics nameMetrics(nameFont);
        const int iconSize = std::max(12, s / 3);
        for (int row = firstRow; row <= lastRow; ++row)
            for (int col = 0; col < kColumns; ++col) {
                const int i = row * kColumns + col;
                // Indexes rise row by row, so the first one past the end finishes the painting.
                if (i >= m_entries.size())
                    return;
                const QRect cell = cellRect(i);
                // Compared by code, so a glyph listed under several names is marked in each of its
                // cells.
                const bool selected = m_selected && m_entries[i].code == *m_selected;
                p.setPen(selected ? QPen(colors.primary, 2) : QPen(colors.border, 1));
                p.setBrush(selected ? colorWithOpacity(colors.primary, 0.1) : QBrush(Qt::NoBrush));
                p.drawRoundedRect(QRectF(cell).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
                // Icon, a gap of 4 and the name line are centred in the cell as one block.
                const int block = iconSize + 4 + nameMetrics.height();
                const int top = cell.top() + (s - block) / 2;
                p.setFont(materialIconFont(iconSize));
                p.setPen(colors.foreground);
                p.drawText(QRect(cell.left(), top, s, iconSize), Qt::AlignCenter, glyphText(m_entries[i].code));
                p.setFont(nameFont);
                p.drawText(QRect(cell.left() + 2, top + iconSize + 4, s - 4, nameMetrics.height()), Qt::AlignCenter,
                           nameMetrics.elidedText(m_entries[i].name, Qt::ElideRight, s - 4));
            }
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        const QPoint pos = event->position().toPoint();
        const int s = cellSize(width());
        const int col = pos.x() / (s + kSpacing);
        const int row = pos.y() / (s + kSpacing);
        const int i = row * kColumns + col;
        // A position in a gap still divides to a column: with cells of 84, x = 90 gives column 0,
        // which ends at 83. The test against the cell's rectangle rejects it.
        if (col < kColumns && i < m_entries.size() && cellRect(i).contains(pos) && m_onPick)
            m_onPick(i);
    }

private:
    QList<IconEntry> m_entries;
    std::optional<char32_t> m_selected;
    std::function<void(int)> m_onPick;
};

TagIconPicker::TagIconPicker(std::optional<char32_t> current,
                             std::function<void(const QString &, char32_t)> onSelect, QWidget *parent)
    : QWidget(parent), m_selected(current), m_onSelect(std::move(onSelect))
{
    setObjectName(QStringLiteral("TagIconPicker"));
    setProperty("dialogMaxWidth", 400.0);
    auto *titleRow = new QWidget;
    auto *titleLayout = new QHBoxLayout(titleRow);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    m_selectedIcon = new IconLabel(current ? glyphText(*current) : QString(), 20);
    m_search = new QLineEdit;
    m_search->setPlaceholderText(pairedText("搜索图标", "Search Icon"));
    titleLayout->addWidget(m_selectedIcon);
    titleLayout->addWidget(m_search, 1);
    m_grid = new IconGrid([this](int i) { pick(i); });
    m_grid->setEntries(materialIconNames(), m_selected);
    auto *scroll = new QScrollArea;
    // The grid takes the viewport's width and derives its height from it, so it needs no
    // horizontal bar.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(m_grid);
    scroll->setMinimumHeight(320);
    auto *dialog = new AppDialog(titleRow, scroll, {}, 400);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(dialog);
    // Refills the grid at each change of the search; m_selected goes along so that the chosen cell
    // is marked whenever it is among the results.
    connect(m_search, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_grid->setEntries(searchIcons(text), m_selected); });
}

const QList<IconEntry> &TagIconPicker::shown() const { return m_grid->entries(); }

QWidget *TagIconPicker::grid() const { return m_grid; }

void TagIconPicker::pick(int index)
{
    // The index counts within the entries now shown, which a search may have narrowed, and not
    // within the full table.
    if (index < 0 || index >= m_grid->entries().size())
        return;
    const char32_t code = m_grid->entries()[index].code;
    m_selected = code;
    m_selectedIcon->setIconName(glyphText(code));
    // The table may list one glyph under several names: the first one is reported.
    QString name = m_grid->entries()[index].name;
    for (const IconEntry &entry : materialIconNames())
        if (entry.code == code) {
            name = entry.name;
            break;
        }
    if (m_onSelect)
        m_onSelect(name, code);
    // Closing comes last: the callback runs while the picker is still open, and no member is used
    // afterwards.
    closeDialog(this);
}

void showTagIconPicker(QWidget *context, std::optional<char32_t> current,
                       std::function<void(const QString &, char32_t)> onSelect)
{
    showModalDialog(context, new TagIconPicker(current, std::move(onSelect)));
}
