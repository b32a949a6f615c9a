#pragma once

#include "view/page/reader/config/reader_config.h"

#include <QColor>
#include <QIcon>
#include <QWidget>

class QMenu;
class QToolButton;

// The reader's top bar, 51 px high over the page (or above it while pinned): the contents button
// (unless the sidebar is pinned beside the page), dark mode, listen, statistics, settings, Ask AI and the
// more dropdown, then the window's caption buttons behind a divider.
class ReaderTopBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 51;
    explicit ReaderTopBar(QWidget *parent = nullptr);
    ~ReaderTopBar() override;

    // The dropdown of the more button, built for the open book, the page shown and the current
    // configuration.
    QMenu *buildMenu();
    bool bookmarkFlag() const { return m_bookmark; }
    // The button of the entry by its object name ("contents", "darkMode", "listen", ...).
    QToolButton *button(const QString &name) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();
    void openMore();

    QWidget *m_leading;
    QWidget *m_trailing;
    bool m_bookmark = false;
    bool m_togglePending = false;
    bool m_contentsShown = false;
    int m_screenListener = 0;
};

// A pin upright while pinned, tilted by 0.3 radians while not.
QIcon pinIcon(bool pinned, const QColor &color);
// The configuration with pinAppbar inverted.
ReaderConfig togglePinAppbar(const ReaderConfig &config);
// The configuration with pinSidebar inverted; unpinning sets sidebarWidth to 300.
ReaderConfig togglePinSidebar(const ReaderConfig &config);
// The top bar's listen: read-aloud stands at the shown page, then the listen page opens.
void openListenFromMenu(QWidget *bar);
