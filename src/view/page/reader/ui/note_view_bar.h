#pragma once

#include <QPointer>
#include <QWidget>

class MessageDialog;
class NoteViewController;
class QLabel;
class QToolButton;

// The bar of note view mode at the bottom of the page: previous, "k / n", next, close. Hidden
// while the mode is off.
class NoteViewBar : public QWidget {
    Q_OBJECT
public:
    explicit NoteViewBar(QWidget *parent = nullptr);
    // Note view mode is on.
    bool isActive() const;
    QString counterText() const;
    QToolButton *previousButton() const { return m_previous; }
    QToolButton *nextButton() const { return m_next; }
    QToolButton *closeButton() const { return m_close; }

Q_SIGNALS:
    void shownChanged();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    QPointer<NoteViewController> m_controller;
    QToolButton *m_previous;
    QLabel *m_counter;
    QToolButton *m_next;
    QToolButton *m_close;
};

// The look of the small bars over the bottom of the page (note view, search navigator): a round
// icon button, a thin divider, and the pill-shaped background.
QToolButton *overlayBarButton(const QString &name, const QString &icon, QWidget *parent);
QWidget *overlayBarDivider(QWidget *parent);
void paintOverlayBar(QWidget *bar);

// "退出笔记查看模式": return to the original progress, keep the current position, or cancel.
MessageDialog *confirmExitNoteView(QWidget *context);
