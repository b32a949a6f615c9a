/*
 * Shows a log file as a list of tiles, newest first, reading it backwards in chunks as the user
 * scrolls down. Loaded entries of every level stay in m_entries, and the filter only chooses which
 * of them get a tile, so changing it needs no new read. Loading adds tiles at the end through
 * append, while a filter change or the empty state goes through rebuild. Both schedule onScroll
 * after placing tiles, which loads more while the end of the list is near.
 */
#include "settings/ui/log_viewer_page.h"

#include "app/core/app_folders.h"
#include "app/core/logger.h"
#include "theme/kit_theme.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/icons.h"
#include "view/widgets/page_header.h"
#include "view/widgets/settings_tiles.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace {
// Also the filter behind ALL, so an entry whose level is not one of these four is not shown under
// any chip.
const QSet<QString> kAllLevels { QStringLiteral("INFO"), QStringLiteral("ERROR"), QStringLiteral("WARNING"),
                                 QStringLiteral("DEBUG") };

// Translates a chip's label into entry levels, which differ for WARN and WARNING. ALL and unknown
// labels give the full set, and DEBUG entries are visible only there.
QSet<QString> chipFilter(const QString &chip)
{
    if (chip == QStringLiteral("INFO"))
        return { QStringLiteral("INFO") };
    if (chip == QStringLiteral("ERROR"))
        return { QStringLiteral("ERROR") };
    if (chip == QStringLiteral("WARN"))
        return { QStringLiteral("WARNING") };
    return kAllLevels;
}
} // namespace

// INFO and unknown levels share the last icon, so a new level still gets a valid one.
QString LogEntryTile::levelIcon(const QString &level)
{
    if (level == QStringLiteral("ERROR"))
        return QStringLiteral("error");
    if (level == QStringLiteral("WARNING"))
        return QStringLiteral("warning");
    if (level == QStringLiteral("DEBUG"))
        return QStringLiteral("bug_report");
    return QStringLiteral("info");
}

LogEntryTile::LogEntryTile(const LogEntry &entry, QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("LogEntryTile"));
    setFrameShape(QFrame::StyledPanel);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 4, 8, 4);
    column->setSpacing(8);
    auto *top = new QHBoxLayout;
    auto *icon = new IconLabel(levelIcon(entry.level), 16);
    const KitColorScheme &colors = currentAppTheme().colors;
    if (entry.level == QStringLiteral("ERROR"))
        icon->setColor(colors.destructive);
    top->addWidget(icon);
    top->addStretch();
    auto *time = new QLabel(entry.time);
    time->setTextFormat(Qt::PlainText);
    top->addWidget(time);
    column->addLayout(top);
    auto *message = new QLabel(entry.message);
    // Log messages can contain angle brackets, which Qt's automatic detection might take for rich
    // text.
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(message);
}

// An empty path means the program's own app.log. The list and scroll area must exist before
// setFilter, which rebuilds them; that first rebuild shows the empty state, and the load after it
// replaces it if entries are found.
LogViewerPage::LogViewerPage(QString path, QWidget *parent)
    : QWidget(parent), m_path(path.isEmpty() ? AppFolders::current().logs() + QStringLiteral("/app.log") : path),
      m_filter(kAllLevels)
{
    setObjectName(QStringLiteral("LogViewerPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    PageHeader::Options header;
    header.title = QStringLiteral("系统日志"); // the same in both languages
    outer->addWidget(new PageHeader(header));
    auto *chips = new QHBoxLayout;
    chips->setContentsMargins(16, 0, 16, 0);
    chips->setSpacing(10);
    for (const QString &chip : { QStringLiteral("ALL"), QStringLiteral("INFO"), QStringLiteral("ERROR"),
                                 QStringLiteral("WARN") }) {
        auto *button = secondaryButton(chip);
        button->setCheckable(true);
        button->setProperty("chip", chip);
        connect(button, &QPushButton::clicked, this, [this, chip] { setFilter(chip); });
        chips->addWidget(button);
        m_chips << button;
    }
    chips->addStretch();
    outer->addLayout(chips);
    m_scroll = new QScrollArea;
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_body = new QWidget;
    m_list = new QVBoxLayout(m_body);
    m_list->setContentsMargins(16, 16, 16, 16);
    m_list->setSpacing(8);
    m_scroll->setWidget(m_body);
    outer->addWidget(m_scroll, 1);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &LogViewerPage::onScroll);
    // The range changes when tiles are added or the window is resized, which can bring the end of
    // the list near without any scrolling.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, &LogViewerPage::onScroll);
    setFilter(QStringLiteral("ALL"));
    loadMoreLogEntries();
}

void LogViewerPage::setFilter(const QString &chip)
{
    m_filter = chipFilter(chip);
    for (QPushButton *b : m_chips) {
        // Compares the filters, not the labels, so an unknown chip name marks ALL as selected.
        const bool selected = chipFilter(b->property("chip").toString()) == m_filter;
        // A click has already toggled the checkable button, so the state is set explicitly;
        // clicking the active chip leaves it checked.
        b->setChecked(selected);
        b->setProperty("variant", selected ? QStringLiteral("primary") : QStringLiteral("secondary"));
        // Qt does not re-evaluate style sheet rules when a dynamic property changes, so the style
        // is applied afresh to show the new variant.
        b->style()->unpolish(b);
        b->style()->polish(b);
    }
    rebuild();
}

QList<LogEntry> LogViewerPage::shownEntries() const
{
    QList<LogEntry> out;
    for (const LogEntry &e : m_entries)
        if (m_filter.contains(e.level))
            out << e;
    return out;
}

bool LogViewerPage::showsEmptyState() const { return m_empty != nullptr; }

// Fetches the next older stretch of the log. m_loading keeps a scroll signal from starting a
// nested load, and m_more turns false at the start of the file, for a missing file or after an
// error, which ends loading for this page.
void LogViewerPage::loadMoreLogEntries()
{
    if (m_loading || !m_more)
        return;
    m_loading = true;
    if (!QFileInfo::exists(m_path)) {
        m_more = false;
        m_loading = false;
        rebuild();
        return;
    }
    try {
        // Chunks without entries (a long trace) are passed over until one has some.
        QList<LogEntry> found;
        // A negative m_nextEnd means nothing was read yet, so reading starts at the file's current
        // end. Later calls go on where the last chunk began: if a chunk read up to 5000 starts at
        // 3000, the next one ends at 3000. An empty file skips the loop.
        qint64 end = m_nextEnd < 0 ? QFileInfo(m_path).size() : m_nextEnd;
        bool atStart = end == 0;
        while (found.isEmpty() && !atStart) {
            const LogChunk chunk = readLogChunk(m_path, end);
            found = chunk.entries;
            end = chunk.start;
            atStart = chunk.atFileStart;
        }
        m_nextEnd = end;
        // Chunks are read from the end of the file towards its start, so each is reversed to keep
        // the whole list running from newest to oldest.
        std::reverse(found.begin(), found.end());
        // Stored before append is called, because append may rebuild the list from m_entries.
        m_entries += found;
        if (atStart)
            m_more = false;
        m_loading = false;
        append(found);
        return;
    } catch (const std::exception &e) {
        // A chunk that cannot be read is not tried again and again.
        std::fprintf(stderr, "Error loading logs: %s\n", e.what());
        m_more = false;
    }
    m_loading = false;
    rebuild();
}

// Adds tiles without recreating the existing ones, which keeps the scroll position. The empty
// state has no closing stretch to insert before, so that case is rebuilt from m_entries, which
// must already hold the new entries.
void LogViewerPage::append(const QList<LogEntry> &entries)
{
    if (m_empty) {
        rebuild();
        return;
    }
    // The tiles go before the closing stretch.
    int at = m_list->count() - 1;
    for (const LogEntry &e : entries)
        if (m_filter.contains(e.level))
            m_list->insertWidget(at++, new LogEntryTile(e));
    // Runs once control is back in the event loop. If the filter let no new tile through, the
    // scroll range does not change, and this call is what looks for more.
    QTimer::singleShot(0, this, &LogViewerPage::onScroll);
}

void LogViewerPage::rebuild()
{
    while (QLayoutItem *item = m_list->takeAt(0)) {
        // The stretch has no widget, and deleting null is harmless. The widget goes first because
        // it is reached through the item.
        delete item->widget();
        delete item;
    }
    // The old empty state was just deleted with the other widgets, so the pointer must be cleared
    // before showsEmptyState or append looks at it.
    m_empty = nullptr;
    const QList<LogEntry> shown = shownEntries();
    if (shown.isEmpty()) {
        m_empty = new EmptyState(QStringLiteral("没有日志"), QStringLiteral("article"), 40, 13);
        m_list->addWidget(m_empty, 1);
        return;
    }
    for (const LogEntry &e : shown)
        m_list->addWidget(new LogEntryTile(e));
    m_list->addStretch();
    QTimer::singleShot(0, this, &LogViewerPage::onScroll);
}

// Loads when fewer than 500 pixels remain below the view: with a maximum of 2000, a value of 1600
// leaves 400 and triggers it. A list shorter than the view has a maximum of 0, so it also asks for
// more.
void LogViewerPage::onScroll()
{
    const QScrollBar *bar = m_scroll->verticalScrollBar();
    if (m_more && !m_loading && bar->maximum() - bar->value() < 500)
        loadMoreLogEntries();
}
