#pragma once

#include <QColor>
#include <QFrame>
#include <QList>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <functional>

class ElidedLabel;
class IconLabel;
class QLabel;
class QVBoxLayout;

// The change callback of a text field (or any value source) bound to one held value: stores the
// new value and, when it changed, tells the listener.
template <class T>
std::function<void(const T &)> assignNotifierValue(T &value, std::function<void()> changed = {})
{
    return [&value, changed](const T &next) {
        if (value == next)
            return;
        value = next;
        if (changed)
            changed();
    };
}

// A settings row: leading icon, title over a muted subtitle, optional trailing control.
class SettingsListItem : public QWidget {
    Q_OBJECT
public:
    SettingsListItem(QWidget *leading, QWidget *title, QWidget *subtitle, QWidget *trailing = nullptr,
                     QWidget *parent = nullptr);
    // Plain-text title and subtitle.
    static QWidget *titleText(const QString &text);
    static QWidget *subtitleText(const QString &text);
};

// A titled card of rows with a one-pixel divider between consecutive rows.
class SettingGroup : public QWidget {
    Q_OBJECT
public:
    SettingGroup(const QString &title, const QList<QWidget *> &rows, QWidget *parent = nullptr);
    int dividerCount() const { return m_dividers; }
    bool hasTitle() const { return m_hasTitle; }

private:
    int m_dividers = 0;
    bool m_hasTitle = false;
};

// The white icon on a coloured rounded square of a tile.
class IconBadge : public QWidget {
    Q_OBJECT
public:
    IconBadge(const QString &icon, int iconSize, const QColor &background, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_icon;
    int m_iconSize;
    QColor m_background;
};

// A full-width row button of the settings list: badge, title (two shares of the free width),
// optional trailing text (one share), then the trailing view or a chevron.
class SettingTile : public QFrame {
    Q_OBJECT
public:
    SettingTile(const QString &title, const QString &icon, const QColor &iconBackground,
                const QString &trailingText = QString(), QWidget *trailing = nullptr,
                std::function<void()> onTap = {}, QWidget *parent = nullptr);
    ElidedLabel *titleLabel() const { return m_title; }
    ElidedLabel *trailingLabel() const { return m_trailingText; }
    bool showsChevron() const { return m_chevron != nullptr; }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    ElidedLabel *m_title;
    ElidedLabel *m_trailingText = nullptr;
    QWidget *m_chevron = nullptr;
    std::function<void()> m_onTap;
    bool m_hover = false;
};

// The placeholder of an empty list: optional icon, 5 px gap, the message, all muted and centred.
class EmptyState : public QWidget {
    Q_OBJECT
public:
    EmptyState(const QString &message, const QString &icon = QString(), int iconSize = 40, int textSize = 13,
               QWidget *parent = nullptr);
    bool hasIcon() const { return m_hasIcon; }

private:
    bool m_hasIcon = false;
};

// One entry of a sidebar: icon 16, 5 px gap, one-line label 14, in a 27 px box with radius 4;
// selected, hovered and plain colours from the theme.
class SidebarItem : public QWidget {
    Q_OBJECT
public:
    SidebarItem(const QString &label, const QString &icon, bool selected, std::function<void()> onTap,
                QWidget *parent = nullptr);
    QString label() const;
    bool isSelected() const { return m_selected; }
    bool isHovered() const { return m_hover; }
    // Drawn as a loading placeholder (grey bars instead of icon and label).
    void setSkeleton(bool skeleton);
    bool isSkeleton() const { return m_skeleton; }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void applyColors();

    IconLabel *m_icon;
    ElidedLabel *m_label;
    bool m_selected;
    bool m_hover = false;
    bool m_skeleton = false;
    std::function<void()> m_onTap;
};

// The sidebar frame: a box in the sidebar colour with a header, the entries in a list that takes
// the remaining height, and an optional bottom menu.
class NavigationSidebar : public QWidget {
    Q_OBJECT
public:
    NavigationSidebar(QWidget *header, QWidget *bottomMenu = nullptr, QWidget *parent = nullptr);
    // Replaces the entries (widgets, spacers made with addGap included).
    void setEntries(const QList<QWidget *> &entries);
    static QWidget *gap(int height);
    static QWidget *sectionTitle(const QString &text);
    QWidget *entriesBox() const { return m_entries; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_entries;
    QVBoxLayout *m_entriesLayout;
};

// A page body that scrolls vertically, without a frame, its width following the page.
QScrollArea *verticalScroller(QWidget *body);

// A horizontal scroll view over its child (clipped at the edges).
class HorizontalScroller : public QScrollArea {
    Q_OBJECT
public:
    explicit HorizontalScroller(QWidget *child, QWidget *parent = nullptr);
};
