#pragma once

#include <QPointer>
#include <QWidget>

class AppDialog;
class NoteViewController;
class QLabel;
class QToolButton;

// Previous, "k / n", next and close in a pill over the bottom of the page: the bar of note view
// mode and the search navigator.
class OverlayStepBar : public QWidget {
    Q_OBJECT
public:
    QString counterText() const;
    QToolButton *previousButton() const { return m_previous; }
    QToolButton *nextButton() const { return m_next; }
    QToolButton *closeButton() const { return m_close; }

Q_SIGNALS:
    void shownChanged();

protected:
    OverlayStepBar(const QString &name, const QString &previousName, const QString &nextName, const QString &closeName,
                   QWidget *parent);
    // Shows "index + 1 / count" when active, then tells that the bar may have changed.
    void showPosition(bool active, int index, qsizetype count);
    void paintEvent(QPaintEvent *event) override;

private:
    QToolButton *m_previous;
    QLabel *m_counter;
    QToolButton *m_next;
    QToolButton *m_close;
};

// The bar of note view mode at the bottom of the page. Hidden while the mode is off.
class NoteViewBar : public OverlayStepBar {
    Q_OBJECT
public:
    explicit NoteViewBar(QWidget *parent = nullptr);
    // Note view mode is on.
    bool isActive() const;

private:
    void refresh();

    QPointer<NoteViewController> m_controller;
};

// The look of the small bars over the bottom of the page (note view, search navigator): a round
// icon button, a thin divider, and the pill-shaped background.
QToolButton *overlayBarButton(const QString &name, const QString &icon, QWidget *parent);
QWidget *overlayBarDivider(QWidget *parent);
void paintOverlayBar(QWidget *bar);

// "退出笔记查看模式": return to the original progress, keep the current position, or cancel.
AppDialog *confirmExitNoteView(QWidget *context);
