#pragma once

#include <QColor>
#include <QList>
#include <QMargins>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;
class QVBoxLayout;

// The result of a dialog or sheet: the value the view closed itself with, or none when it was
// dismissed.
using DialogResult = std::optional<QVariant>;
using DialogCallback = std::function<void(const DialogResult &)>;

// A view shown in a dialog says whether a tap outside closes it and how wide the centred dialog
// may grow through the properties "dismissible" (bool, default true) and "dialogMaxWidth"
// (double, default 500).
bool dialogViewDismissible(const QWidget *view);
double dialogViewMaxWidth(const QWidget *view);

// The layer that holds one dialog or sheet above the whole window: a backdrop that takes every
// pointer event, and the surface with the view.
class DialogOverlay : public QWidget {
    Q_OBJECT
public:
    enum class Kind { dialog, sheet };
    struct Options {
        Kind kind = Kind::dialog;
        bool dismissible = true;
        double minWidth = 300;
        double maxWidth = 500;
        // Exact size of the surface when set (the settings dialog).
        std::optional<QSizeF> fixedSize;
        // A cap on the height below 0.8 of the window's (the app dialogs' 800).
        std::optional<double> maxHeight;
        QColor backdrop;
    };

    DialogOverlay(QWidget *window, QWidget *view, const Options &options, DialogCallback done);
    QWidget *view() const { return m_view; }
    QWidget *surface() const { return m_surface; }
    Kind kind() const { return m_options.kind; }
    bool dismissible() const { return m_options.dismissible; }
    // Closes with the result (none: dismissed); the callback runs once.
    void finish(const DialogResult &result);

    // The overlays open on the window, oldest first.
    static QList<DialogOverlay *> openOn(const QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void place();

    QWidget *m_surface;
    QPointer<QWidget> m_view;
    Options m_options;
    DialogCallback m_done;
    bool m_finished = false;
};

// The overlay the widget is shown in, or null.
DialogOverlay *dialogOverlayOf(const QWidget *widget);
inline bool isInsideDialog(const QWidget *widget) { return dialogOverlayOf(widget) != nullptr; }
// Closes the dialog or sheet that shows the widget with a value; false when it is in none.
bool closeDialog(QWidget *viewOrChild, const QVariant &result = {});
// Dismisses every dialog and sheet of the window, newest first.
void closeAllDialogs(const QWidget *window);

// A bottom sheet on a small window (narrower than 600), else a centred dialog; dismissal as the
// view's "dismissible" says. Returns the overlay.
DialogOverlay *showAdaptiveDialog(QWidget *context, QWidget *view, DialogCallback done = {});
// The same, always dismissible; the centred dialog is 300 to 400 wide.
DialogOverlay *showAdaptiveDialogDismissible(QWidget *context, QWidget *view, DialogCallback done = {});
// A centred dialog through the confirmation builder: 300 to 400 wide, at most 0.8 of the window's
// height and 800.
DialogOverlay *showAppDialog(QWidget *context, QWidget *view, DialogCallback done = {});

// The frame of the program's dialogs: title, content and actions on the popover surface. Up to
// five actions sit in one row at the end; more are stacked full width.
class AppDialog : public QWidget {
    Q_OBJECT
public:
    AppDialog(QWidget *title, QWidget *content, const QList<QWidget *> &actions, double width = 300,
              std::optional<QMargins> padding = std::nullopt, QWidget *parent = nullptr);
    const QList<QWidget *> &actions() const { return m_actions; }
    bool actionsStacked() const { return m_stacked; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<QWidget *> m_actions;
    bool m_stacked = false;
};

// A title line for AppDialog (plain text, bold 18 px).
QWidget *dialogTitle(const QString &text);
// A paragraph of plain text that wraps.
QWidget *dialogText(const QString &text);

// An AppDialog of width 300 with a title, a message and the given actions.
class MessageDialog : public AppDialog {
    Q_OBJECT
public:
    MessageDialog(const QString &title, const QString &message, const QList<QWidget *> &actions,
                  QWidget *parent = nullptr);
};

// Buttons in the kit's variants (the style sheet draws them by the "variant" property).
QPushButton *primaryButton(const QString &text, QWidget *parent = nullptr);
QPushButton *secondaryButton(const QString &text, QWidget *parent = nullptr);
QPushButton *destructiveButton(const QString &text, QWidget *parent = nullptr);
QPushButton *ghostButton(const QString &text, QWidget *parent = nullptr);
