#pragma once

#include <QList>
#include <QWidget>

class ListenPlayerBar;
class QPushButton;

// The tab bar at the foot of the four tab pages; shown only on small windows.
class BottomNavigationBar : public QWidget {
    Q_OBJECT
public:
    struct Item {
        QString route;
        QString inactiveIcon;
        QString activeIcon;
        // The entry's text in the current language.
        QString (*label)();
    };
    static const QList<Item> &items();

    explicit BottomNavigationBar(QWidget *parent = nullptr);
    // -1 when no entry's route is active.
    int selectedIndex() const { return m_selected; }
    // Drawn as a bar (small windows) rather than as an empty 0 x 0 box.
    bool rendered() const { return m_rendered; }
    // Empty until the bar first renders.
    QList<QPushButton *> buttons() const { return m_buttons; }
    void refresh();
    // Null until the bar first renders.
    ListenPlayerBar *playerBar() const { return m_player; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void buildEntries();
    void rebuild();
    int playerHeight() const;
    ListenPlayerBar *m_player = nullptr;
    QList<QPushButton *> m_buttons;
    int m_selected = -1;
    bool m_rendered = false;
    bool m_watchingRouter = false;
};
