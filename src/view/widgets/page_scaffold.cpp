/*
 * Stacks header, body and actions into one view, and forwards reader panel requests to a
 * registered host. The scaffold decides its shape once, in the constructor, from the parts that
 * are set. The panel functions share a single static host: requests do nothing until
 * setReaderPanelHost has run, or after clearReaderPanelHost.
 */
#include "view/widgets/page_scaffold.h"

#include "view/widgets/breakpoints.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

AppPageScaffold::AppPageScaffold(Parts parts, QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (parts.leading || parts.title || parts.subtitle || parts.trailing) {
        m_header = new QWidget;
        auto *row = new QHBoxLayout(m_header);
        row->setContentsMargins(16, 16, 16, 16);
        row->setSpacing(16);
        if (parts.leading)
            row->addWidget(parts.leading);
        auto *titles = new QVBoxLayout;
        if (parts.title)
            titles->addWidget(parts.title);
        if (parts.subtitle)
            titles->addWidget(parts.subtitle);
        row->addLayout(titles, 1);
        if (parts.trailing)
            row->addWidget(parts.trailing);
        column->addWidget(m_header);
    }
    if (parts.body) {
        if (parts.bodyAsIs) {
            column->addWidget(parts.body, 1);
        } else {
            m_scrolls = true;
            auto *holder = new QWidget;
            auto *padded = new QVBoxLayout(holder);
            // The header already leaves 16 below itself, so the body adds a top margin only when
            // there is none.
            padded->setContentsMargins(16, m_header ? 0 : 16, 16, 16);
            padded->addWidget(parts.body);
            auto *scroll = new QScrollArea;
            scroll->setFrameShape(QFrame::NoFrame);
            // Makes the holder follow the viewport's width instead of staying at its own size
            // hint.
            scroll->setWidgetResizable(true);
            scroll->setWidget(holder);
            column->addWidget(scroll, 1);
        }
    }
    if (!parts.actions.isEmpty()) {
        // Five actions still share a row; a sixth turns it into a column.
        m_stacked = parts.actions.size() > 5;
        auto *box = new QWidget;
        QBoxLayout *layout = m_stacked ? static_cast<QBoxLayout *>(new QVBoxLayout(box)) : new QHBoxLayout(box);
        layout->setContentsMargins(16, 0, 16, 16);
        layout->setSpacing(8);
        // The leading stretch takes the spare width and pushes the row to the end.
        if (!m_stacked)
            layout->addStretch(1);
        for (QWidget *a : parts.actions) {
            if (m_stacked)
                a->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            layout->addWidget(a);
        }
        column->addWidget(box);
    }
}

namespace {
ReaderPanelShowFunction &panelHost()
{
    // Being local to the function, the host is constructed on first use, whatever the order of
    // static initialisation.
    static ReaderPanelShowFunction host;
    return host;
}
} // namespace

// The host is kept until it is replaced or cleared, so whatever it captures must live that long.
void setReaderPanelHost(ReaderPanelShowFunction host) { panelHost() = std::move(host); }
void clearReaderPanelHost() { panelHost() = nullptr; }

void showReaderPanel(const ReaderPanelRequest &request)
{
    if (panelHost())
        panelHost()(request);
}

// A default request has no panel and replace off, which asks the host to close just the top panel.
void closeReaderPanel() { showReaderPanel(ReaderPanelRequest {}); }

std::optional<double> readerPanelDefaultSize(bool atBottom)
{
    return atBottom ? std::optional<double>(640) : std::nullopt;
}

std::optional<double> readerFirstPanelSize(const QWidget *context, bool atBottom)
{
    // On a compact window a panel that is not at the bottom gets no size; on a wider one it is 400
    // in either position.
    return matchesBreakpoint(compactWidth, context) ? readerPanelDefaultSize(atBottom) : std::optional<double>(400);
}

std::optional<double> readerSecondPanelSize(const QWidget *context, bool atBottom)
{
    return matchesBreakpoint(compactWidth, context) ? readerPanelDefaultSize(atBottom) : std::optional<double>(350);
}
