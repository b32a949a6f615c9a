#pragma once

#include <QWidget>

class QPushButton;

// The caption strip (24 px, secondary colour, minimise / maximise / close at its right end)
// above the child.
class AppShellFrame : public QWidget {
    Q_OBJECT
public:
    explicit AppShellFrame(QWidget *child, QWidget *parent = nullptr);
    QWidget *captionStrip() const { return m_strip; }
    QPushButton *minimizeButton() const { return m_minimize; }
    QPushButton *maximizeButton() const { return m_maximize; }
    QPushButton *closeButton() const { return m_close; }

private:
    QWidget *m_strip;
    QPushButton *m_minimize;
    QPushButton *m_maximize;
    QPushButton *m_close;
};

// The window's caption buttons; framed in the shell's strip, unframed in the readers' top bars.
QPushButton *minimizeWindowButton(bool framed, QWidget *parent = nullptr);
QPushButton *maximizeWindowButton(bool framed, QWidget *parent = nullptr);
QPushButton *closeWindowButton(bool framed, QWidget *parent = nullptr);
