#pragma once

#include <QColor>
#include <QFrame>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>

class QLabel;
class QPushButton;
class QTimer;

// The toast colours, captured from the interface theme on every build of the root view. Until
// the first capture (ready false) toasts are not shown.
struct ToastTheme {
    QColor background;
    QColor foreground;
    QColor primary;
    QColor border;
    bool ready = false;
};

const ToastTheme &toastTheme();
void setToastTheme(const ToastTheme &theme);
// The widget toasts are drawn over (the root view); none before it exists.
void setToastHost(QWidget *host);
QWidget *toastHost();

// A short message at the bottom centre for 1.5 s, with an optional action button. One at a time:
// a new toast closes the one on screen. Does nothing before the root view has captured its theme.
void showToast(const QString &message, const QString &actionLabel = QString(),
               std::function<void()> onAction = {});

// One toast on screen.
class ToastWidget : public QFrame {
    Q_OBJECT
public:
    static constexpr int kDurationMs = 1500;
    static constexpr int kAnimationMs = 256;

    ToastWidget(QWidget *host, const QString &message, const QString &actionLabel, std::function<void()> onAction);
    QString message() const;
    QPushButton *actionButton() const { return m_action; }
    // Starts the exit animation; the widget deletes itself after it.
    void close();
    bool isClosing() const { return m_closing; }

    // The toasts on screen now (closing ones excluded).
    static QList<ToastWidget *> shown();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void place();

    QLabel *m_label;
    QPushButton *m_action = nullptr;
    QTimer *m_timer;
    bool m_closing = false;
};
