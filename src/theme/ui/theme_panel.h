#pragma once

#include "view/page/reader/ui/reader_panel_host.h"

#include <QList>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

// A reader panel framed as a settings section: a header with a leading button (the panel's close
// button unless replaced), a centred title and actions at the end, above the body.
class ThemePanel : public ReaderPanel {
    Q_OBJECT
public:
    explicit ThemePanel(const QString &title, QWidget *parent = nullptr);
    void setTitle(const QString &title);
    QString title() const;
    QPushButton *closeButton() const { return m_close; }
    // The leading button's action; none restores closing the panel.
    void setLeadingAction(const QString &icon, std::function<void()> action);
    void addHeaderAction(QWidget *action);
    QVBoxLayout *body() const { return m_body; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QPushButton *m_close;
    QLabel *m_title;
    QHBoxLayout *m_actions;
    QVBoxLayout *m_body;
    std::function<void()> m_leading;
};

// An icon button of the kit's ghost variant.
QPushButton *themeIconButton(const QString &icon, int size, QWidget *parent = nullptr);

// Views rebuilt from inside one of their own children's input handlers (a tapped row, a clicked
// button) go later, once the handler has returned.
void discardLater(QWidget *widget);
void discardChildren(QWidget *parent);

// Presses held this long count as a long press.
inline constexpr int kLongPressMs = 500;

// Tells taps from long presses (left button held kLongPressMs) on a widget; a secondary click
// goes to its own action when one is given.
class PressGestures : public QObject {
    Q_OBJECT
public:
    PressGestures(QWidget *target, std::function<void()> onTap, std::function<void()> onLongPress,
                  std::function<void(QPoint globalPos)> onSecondary = {});

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<void()> m_tap;
    std::function<void()> m_long;
    std::function<void(QPoint)> m_secondary;
    QTimer m_hold;
    bool m_pressed = false;
};
