#pragma once

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

// The layout of the views that dialogs, sheets and panels show: an optional header row (leading,
// title over subtitle, trailing), the body (scrolling unless taken as it is) and the actions (up
// to five in a row at the end, more stacked full width).
class AppPageScaffold : public QWidget {
    Q_OBJECT
public:
    struct Parts {
        QWidget *leading = nullptr;
        QWidget *trailing = nullptr;
        QWidget *title = nullptr;
        QWidget *subtitle = nullptr;
        QWidget *body = nullptr;
        QList<QWidget *> actions;
        bool bodyAsIs = false;
    };
    explicit AppPageScaffold(Parts parts, QWidget *parent = nullptr);
    bool hasHeader() const { return m_header != nullptr; }
    bool bodyScrolls() const { return m_scrolls; }
    bool actionsStacked() const { return m_stacked; }

private:
    QWidget *m_header = nullptr;
    bool m_scrolls = false;
    bool m_stacked = false;
};

// The reader's side-panel host, registered by the reader page while it lives: shows a panel on
// top of the open ones (replace: instead of the top one), or with no panel closes the top one
// (replace: all of them), over the duration.
struct ReaderPanelRequest {
    QWidget *panel = nullptr;
    int durationMs = 200;
    bool ignored = false;
    bool replace = false;
};
using ReaderPanelShowFunction = std::function<void(const ReaderPanelRequest &request)>;
void setReaderPanelHost(ReaderPanelShowFunction host);
void clearReaderPanelHost();
// Forwards to the host; nothing while no reader page is open.
void showReaderPanel(const ReaderPanelRequest &request);
void closeReaderPanel();

// The panel sizes: the common default is 640 for a panel at the bottom and none otherwise; the
// two panel kinds take the default on a compact window and 400 or 350 otherwise.
std::optional<double> readerPanelDefaultSize(bool atBottom);
std::optional<double> readerFirstPanelSize(const QWidget *context, bool atBottom);
std::optional<double> readerSecondPanelSize(const QWidget *context, bool atBottom);
