#pragma once

#include "view/page/reader/reader_config_store.h"

#include <QList>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class QLabel;
class QPushButton;
class ToggleSwitch;

// The heading of a group of settings rows: a short accent bar and the title.
class SettingGroupHeader : public QWidget {
    Q_OBJECT
public:
    explicit SettingGroupHeader(const QString &title, QWidget *parent = nullptr);
    QString title() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_title;
};

// A label at the start and, 20 px after it, the controls filling the rest of the row.
class SettingStepperBody : public QWidget {
    Q_OBJECT
public:
    SettingStepperBody(QWidget *controls, const QString &label = {}, std::optional<int> height = std::nullopt,
                       QWidget *parent = nullptr);
    QString label() const;

private:
    QLabel *m_label = nullptr;
};

// A value with minus and plus buttons. The bounds widen to hold the value shown, so a stored
// value outside them is kept and shown as it is. A press steps from the value as it is at the
// time of the press, so quick presses each make a step.
class SettingStepperRow : public QWidget {
    Q_OBJECT
public:
    SettingStepperRow(const QString &label, double min, double max, double step, int decimals,
                      std::function<double()> value, std::function<void(double)> onChanged, QWidget *parent = nullptr);

    // The value with exactly `decimals` digits after the point.
    static QString formatValue(double value, int decimals);

    QString label() const;
    QString valueText() const;
    QPushButton *minusButton() const { return m_minus; }
    QPushButton *plusButton() const { return m_plus; }
    // Shows the value as it is now.
    void refresh();

private:
    void press(int direction);

    double m_min, m_max, m_step;
    int m_decimals;
    std::function<double()> m_value;
    std::function<void(double)> m_onChanged;
    SettingStepperBody *m_body = nullptr;
    QPushButton *m_minus;
    QPushButton *m_plus;
    QLabel *m_text;
};

// A title, an optional description under it and a switch at the end.
class SettingSwitchRow : public QWidget {
    Q_OBJECT
public:
    SettingSwitchRow(const QString &title, const QString &description, std::function<bool()> value,
                     std::function<void(bool)> onChanged, QWidget *parent = nullptr);
    QString title() const;
    ToggleSwitch *toggle() const { return m_switch; }
    void refresh();

private:
    std::function<bool()> m_value;
    std::function<void(bool)> m_onChanged;
    QLabel *m_title;
    ToggleSwitch *m_switch;
};

// One entry of a select row's drop-down.
struct SettingOption {
    QString label;
    bool checked = false;
    std::function<void()> onChosen;
};

// A title, an optional description and a value button with a chevron. With options the button
// opens them as a drop-down; without, it runs onTap when there is one. The drop-down closes
// with the row.
class SettingSelectRow : public QWidget {
    Q_OBJECT
public:
    SettingSelectRow(const QString &title, const QString &description, std::function<QString()> valueText,
                     std::function<QList<SettingOption>()> options, std::function<void(QWidget *)> onTap = {},
                     QWidget *parent = nullptr);
    ~SettingSelectRow() override;
    QString title() const;
    QString valueText() const;
    QPushButton *valueButton() const { return m_button; }
    // The drop-down while it is open.
    QMenu *menu() const { return m_menu; }
    void press();
    void refresh();

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void closeMenu();

    std::function<QString()> m_valueText;
    std::function<QList<SettingOption>()> m_options;
    std::function<void(QWidget *)> m_onTap;
    QLabel *m_title;
    QLabel *m_text;
    QPushButton *m_button;
    QPointer<QMenu> m_menu;
};

// Refreshes `row` whenever `changed` says a configuration change touched the row's field, and
// never for a change of another field.
void watchReaderField(QWidget *row, std::function<bool(const ReaderConfig &, const ReaderConfig &)> changed,
                      std::function<void()> refresh);

// Writes a copy of the current configuration with only the field `set` replaces.
void writeReaderField(const std::function<void(ReaderConfig &)> &set);

// Rows bound to one field of the reading configuration.
SettingStepperRow *readerStepperRow(const QString &label, double min, double max, double step, int decimals,
                                    std::function<double(const ReaderConfig &)> get,
                                    std::function<void(ReaderConfig &, double)> set);
SettingSwitchRow *readerSwitchRow(const QString &title, const QString &description,
                                  std::function<bool(const ReaderConfig &)> get,
                                  std::function<void(ReaderConfig &, bool)> set);

// A select row over an enumeration: one check item per value in the given order. With
// `skipSame` choosing the checked item writes nothing.
template <typename E>
SettingSelectRow *readerEnumRow(const QString &title, const QString &description,
                                QList<std::pair<E, QString>> values, std::function<E(const ReaderConfig &)> get,
                                std::function<void(ReaderConfig &, E)> set, bool skipSame = false)
{
    auto text = [values, get] {
        const E now = get(readReaderConfigState());
        for (const auto &v : values)
            if (v.first == now)
                return v.second;
        return QString();
    };
    auto options = [values, get, set, skipSame] {
        QList<SettingOption> out;
        const E now = get(readReaderConfigState());
        for (const auto &v : values) {
            const E value = v.first;
            out.append({ v.second, value == now, [get, set, skipSame, value] {
                            if (skipSame && get(readReaderConfigState()) == value)
                                return;
                            writeReaderField([&](ReaderConfig &c) { set(c, value); });
                        } });
        }
        return out;
    };
    auto *row = new SettingSelectRow(title, description, text, options);
    watchReaderField(
        row, [get](const ReaderConfig &a, const ReaderConfig &b) { return get(a) != get(b); },
        [row] { row->refresh(); });
    return row;
}
