/*
 * Builds the rows of a settings list and binds some of them to single fields of the reader
 * configuration. A row keeps no copy of its value: refresh() asks a getter and fills the widgets,
 * and a press hands the new value to a callback. The reader row functions supply getters that read
 * the current configuration, callbacks that write through writeReaderField(), and a
 * watchReaderField() connection that refreshes the row when its field changes elsewhere. Getters
 * already run in the row constructors, so whatever they read must exist by then.
 */
#include "view/page/reader/ui/setting_rows.h"

#include "theme/kit_theme.h"
#include "view/widgets/icons.h"
#include "view/widgets/toggle_switch.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

QPushButton *stepButton(const QString &icon)
{
    auto *b = new QPushButton(icon);
    b->setProperty("variant", QStringLiteral("ghost"));
    b->setProperty("iconButton", true);
    b->setFont(materialIconFont(18));
    b->setFixedSize(28, 28);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// The title with its description under it, as the switch and select rows show them.
QWidget *titleBlock(const QString &title, const QString &description, QLabel **titleLabel)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto *t = new QLabel(title);
    // Plain text keeps markup characters in a title literal; QLabel would otherwise guess the
    // format from the content.
    t->setTextFormat(Qt::PlainText);
    t->setObjectName(QStringLiteral("SettingRowTitle"));
    column->addWidget(t);
    if (!description.isEmpty()) {
        auto *d = new QLabel(description);
        d->setTextFormat(Qt::PlainText);
        d->setWordWrap(true);
        d->setObjectName(QStringLiteral("SettingRowDescription"));
        QFont f = d->font();
        f.setPixelSize(12);
        d->setFont(f);
        column->addWidget(d);
    }
    *titleLabel = t;
    return box;
}

} // namespace

SettingGroupHeader::SettingGroupHeader(const QString &title, QWidget *parent) : QWidget(parent), m_title(new QLabel(title))
{
    auto *row = new QHBoxLayout(this);
    // The 14 px on the left clear the 4 px bar that paintEvent() draws there, leaving a gap of 10.
    row->setContentsMargins(14, 0, 0, 0);
    row->setSpacing(0);
    m_title->setTextFormat(Qt::PlainText);
    QFont f = m_title->font();
    f.setWeight(QFont::DemiBold);
    m_title->setFont(f);
    row->addWidget(m_title, 1);
    setMinimumHeight(20);
}

QString SettingGroupHeader::title() const { return m_title->text(); }

void SettingGroupHeader::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(themeOf(this).colors.primary);
    // Centred vertically: at a height of 30 the bar runs from y 5 to 25.
    p.drawRoundedRect(QRectF(0, (height() - 20) / 2.0, 4, 20), 2, 2);
}

// The layout makes `controls` a child of this widget. Without a label m_label stays null, which
// label() turns into an empty string. `height` is only a minimum, 20 when absent.
SettingStepperBody::SettingStepperBody(QWidget *controls, const QString &label, std::optional<int> height, QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);
    if (!label.isEmpty()) {
        m_label = new QLabel(label);
        m_label->setTextFormat(Qt::PlainText);
        row->addWidget(m_label);
    }
    row->addWidget(controls, 1);
    setMinimumHeight(height.value_or(20));
}

QString SettingStepperBody::label() const { return m_label ? m_label->text() : QString(); }

SettingStepperRow::SettingStepperRow(const QString &label, double min, double max, double step, int decimals,
                                     std::function<double()> value, std::function<void(double)> onChanged, QWidget *parent)
    : QWidget(parent), m_min(min), m_max(max), m_step(step), m_decimals(decimals), m_value(std::move(value)),
      m_onChanged(std::move(onChanged)), m_minus(stepButton(QStringLiteral("remove"))),
      m_plus(stepButton(QStringLiteral("add"))), m_text(new QLabel)
{
    m_minus->setObjectName(QStringLiteral("StepperMinus"));
    m_plus->setObjectName(QStringLiteral("StepperPlus"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setMinimumWidth(40);
    auto *controls = new QWidget;
    auto *row = new QHBoxLayout(controls);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addStretch(1);
    row->addWidget(m_minus);
    row->addWidget(m_text);
    row->addWidget(m_plus);
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_body = new SettingStepperBody(controls, label);
    outer->addWidget(m_body);
    connect(m_minus, &QPushButton::clicked, this, [this] { press(-1); });
    connect(m_plus, &QPushButton::clicked, this, [this] { press(1); });
    refresh();
}

QString SettingStepperRow::formatValue(double value, int decimals)
{
    // Negative `decimals` count as 0. With one decimal -0.04 becomes "-0.0", which parses as zero
    // and loses its sign, while -0.06 becomes "-0.1" and keeps it.
    QString text = QString::number(value, 'f', std::max(0, decimals));
    // A value rounding to zero from below shows no sign.
    if (text.startsWith(QLatin1Char('-')) && text.toDouble() == 0)
        text.remove(0, 1);
    return text;
}

QString SettingStepperRow::label() const { return m_body->label(); }
QString SettingStepperRow::valueText() const { return m_text->text(); }

void SettingStepperRow::refresh()
{
    const double v = m_value();
    m_text->setText(formatValue(v, m_decimals));
    // For a value at or beyond a bound both sides of the test are equal, so the button leading
    // further out is off. With bounds 1 to 3 and a stored 3.5, plus compares 3.5 < 3.5 and is
    // disabled, while minus compares 3.5 > 1 and is enabled.
    m_minus->setEnabled(v > std::min(m_min, v));
    m_plus->setEnabled(v < std::max(m_max, v));
}

void SettingStepperRow::press(int direction)
{
    // From the value as it is now, not as the row last showed it.
    const double v = m_value();
    // The test of refresh() again, because the value may have changed since the buttons were last
    // enabled or disabled.
    if (direction < 0 ? !(v > std::min(m_min, v)) : !(v < std::max(m_max, v)))
        return;
    m_onChanged(v + direction * m_step);
    // Reads the value back instead of assuming that the callback stored exactly what it was given.
    refresh();
}

SettingSwitchRow::SettingSwitchRow(const QString &title, const QString &description, std::function<bool()> value,
                                   std::function<void(bool)> onChanged, QWidget *parent)
    : QWidget(parent), m_value(std::move(value)), m_onChanged(std::move(onChanged)), m_switch(new ToggleSwitch)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(titleBlock(title, description, &m_title), 1);
    row->addWidget(m_switch, 0, Qt::AlignVCenter);
    // clicked is not emitted by setChecked(), so refresh() cannot lead back into m_onChanged. The
    // refresh afterwards returns the switch to the stored value if the callback did not take `on`
    // over.
    connect(m_switch, &QAbstractButton::clicked, this, [this](bool on) {
        m_onChanged(on);
        refresh();
    });
    refresh();
}

QString SettingSwitchRow::title() const { return m_title->text(); }

void SettingSwitchRow::refresh()
{
    // Anyone listening to the switch's toggled signal is not told of a mere refresh.
    const QSignalBlocker block(m_switch);
    m_switch->setChecked(m_value());
}

SettingSelectRow::SettingSelectRow(const QString &title, const QString &description, std::function<QString()> valueText,
                                   std::function<QList<SettingOption>()> options, std::function<void(QWidget *)> onTap,
                                   QWidget *parent)
    : QWidget(parent), m_valueText(std::move(valueText)), m_options(std::move(options)), m_onTap(std::move(onTap)),
      m_text(new QLabel), m_button(new QPushButton)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(titleBlock(title, description, &m_title), 1);
    m_button->setProperty("variant", QStringLiteral("ghost"));
    m_button->setCursor(Qt::PointingHandCursor);
    auto *inner = new QHBoxLayout(m_button);
    inner->setContentsMargins(8, 0, 4, 0);
    inner->setSpacing(2);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setAttribute(Qt::WA_TransparentForMouseEvents);
    inner->addWidget(m_text);
    auto *chevron = new IconLabel(isRightToLeft() ? QStringLiteral("chevron_left") : QStringLiteral("chevron_right"), 18);
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    inner->addWidget(chevron);
    m_button->setMinimumHeight(30);
    row->addWidget(m_button, 0, Qt::AlignVCenter);
    connect(m_button, &QPushButton::clicked, this, &SettingSelectRow::press);
    refresh();
}

SettingSelectRow::~SettingSelectRow() { closeMenu(); }

QString SettingSelectRow::title() const { return m_title->text(); }
QString SettingSelectRow::valueText() const { return m_text->text(); }

void SettingSelectRow::refresh()
{
    m_text->setText(m_valueText ? m_valueText() : QString());
    // QPushButton works out its size hint from its own text and icon, not from a layout inside it,
    // so the width has to follow the value text here.
    m_button->setMinimumWidth(m_button->layout()->sizeHint().width());
}

void SettingSelectRow::press()
{
    // Built anew at each press, so the check marks show the value of that moment.
    const QList<SettingOption> options = m_options ? m_options() : QList<SettingOption>();
    if (options.isEmpty()) {
        if (m_onTap)
            m_onTap(this);
        return;
    }
    closeMenu();
    // popup() returns at once, so the menu has to outlive this call: the row is its parent,
    // WA_DeleteOnClose frees it once closed, and the QPointer m_menu then turns null by itself.
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const SettingOption &option : options) {
        QAction *action = menu->addAction(option.label);
        action->setCheckable(true);
        action->setChecked(option.checked);
        // `run` is a copy of the callback, since `options` is gone by the time an item is chosen.
        connect(action, &QAction::triggered, this, [run = option.onChosen] {
            if (run)
                run();
        });
    }
    m_menu = menu;
    menu->popup(m_button->mapToGlobal(QPoint(0, m_button->height())));
}

// The menu is a window of its own and would stay on screen when the row or a parent of it is
// hidden.
void SettingSelectRow::hideEvent(QHideEvent *event)
{
    closeMenu();
    QWidget::hideEvent(event);
}

// The pointer is cleared before hide(), so menu() is already null for anything that hiding sets
// off. hide() is not a close and does not trigger WA_DeleteOnClose, hence the explicit
// deleteLater().
void SettingSelectRow::closeMenu()
{
    if (m_menu) {
        QMenu *menu = m_menu;
        m_menu = nullptr;
        menu->hide();
        menu->deleteLater();
    }
}

// With `row` as the context object the connection ends when the row is destroyed, so `refresh` may
// hold a plain pointer to it.
void watchReaderField(QWidget *row, std::function<bool(const ReaderConfig &, const ReaderConfig &)> changed,
                      std::function<void()> refresh)
{
    QObject::connect(&ReaderConfigStore::instance(), &ReaderConfigStore::configChanged, row,
                     [changed = std::move(changed), refresh = std::move(refresh)](const ReaderConfig &previous,
                                                                                   const ReaderConfig &next) {
                         if (changed(previous, next))
                             refresh();
                     });
}

// The copy is taken from the configuration handed in at the time of the update, so fields written
// since the row was built are kept. `set` is captured by reference and must not be used after this
// function returns.
void writeReaderField(const std::function<void(ReaderConfig &)> &set)
{
    updateReaderConfig([&](const ReaderConfig &current) {
        ReaderConfig next = current;
        set(next);
        return next;
    });
}

// The row comes without a parent, so the caller has to place it. `get` serves both to read the
// value shown and to compare the field before and after a change.
SettingStepperRow *readerStepperRow(const QString &label, double min, double max, double step, int decimals,
                                    std::function<double(const ReaderConfig &)> get,
                                    std::function<void(ReaderConfig &, double)> set)
{
    auto *row = new SettingStepperRow(
        label, min, max, step, decimals, [get] { return get(readReaderConfigState()); },
        [set](double v) { writeReaderField([&](ReaderConfig &c) { set(c, v); }); });
    watchReaderField(
        row, [get](const ReaderConfig &a, const ReaderConfig &b) { return get(a) != get(b); },
        [row] { row->refresh(); });
    return row;
}

SettingSwitchRow *readerSwitchRow(const QString &title, const QString &description,
                                  std::function<bool(const ReaderConfig &)> get,
                                  std::function<void(ReaderConfig &, bool)> set)
{
    auto *row = new SettingSwitchRow(
        title, description, [get] { return get(readReaderConfigState()); },
        [set](bool v) { writeReaderField([&](ReaderConfig &c) { set(c, v); }); });
    watchReaderField(
        row, [get](const ReaderConfig &a, const ReaderConfig &b) { return get(a) != get(b); },
        [row] { row->refresh(); });
    return row;
}
