/*
 * Shows full-text search of the book: a query field, a list of matches that loads further results
 * as it is scrolled, and a bar that steps through the matches. Panel and bar keep no results of
 * their own but read a shared BookSearchState, which may be absent. User actions call that state,
 * and its changed signal leads back to refresh(), which brings the widgets in line. Rows match
 * results by index, so a clicked row's index can be handed straight to the state.
 */
#include "view/page/reader/ui/book_search_panel.h"

#include "app/core/service_locator.h"
#include "i18n/paired_text.h"
#include "theme/kit_theme.h"
#include "view/page/reader/book_search_state.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/reader_notices.h"
#include "view/page/reader/reader_panels.h"
#include "view/page/reader/ui/note_view_bar.h"
#include "view/widgets/expandable_text.h"
#include "view/widgets/icons.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolButton>

namespace {

// May return null, so the panel and the bar test the pointer before using it.
BookSearchState *searchState() { return ServiceLocator::instance().tryGet<BookSearchState>(); }

QToolButton *headerButton(const QString &name, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Falls back to a numbered title when there is no controller, the index is out of range or the
// section has no title. The index counts from zero: 4 gives "Section 5".
QString sectionTitleOf(int sectionIndex)
{
    ReaderController *controller = ServiceLocator::instance().tryGet<ReaderController>();
    QString title;
    if (controller && sectionIndex >= 0 && std::size_t(sectionIndex) < controller->bookSections().size())
        title = controller->bookSections()[std::size_t(sectionIndex)]->section.title.value_or(QString());
    if (title.isEmpty())
        title = pairedText("第 %1 节", "Section %1").arg(sectionIndex + 1);
    return title;
}

// Joins the spans into rich text with the hits coloured. The book's text is escaped first, so that
// a "<" in it is shown as a character and not read as markup.
QString snippetHtml(const QList<SnippetSpan> &spans, const QColor &accent)
{
    QString html;
    for (const SnippetSpan &span : spans) {
        const QString text = span.text.toHtmlEscaped();
        html += span.hit ? QStringLiteral("<span style=\"color:%1\">%2</span>").arg(accent.name(), text) : text;
    }
    return html;
}

} // namespace

SearchSnippetLabel::SearchSnippetLabel(QWidget *parent) : QLabel(parent) {}

// The same text returns early and keeps the measured heights. A new text makes them wrong, so they
// are dropped before it is set.
void SearchSnippetLabel::showText(const QString &text)
{
    if (text == this->text())
        return;
    m_heights.clear();
    setText(text);
}

// Layouts ask for this often, and measuring rich text is costly, so the latest widths are
// remembered. With four widths stored, a fifth pushes out the oldest.
int SearchSnippetLabel::heightForWidth(int width) const
{
    for (const auto &[w, h] : m_heights)
        if (w == width)
            return h;
    const int height = QLabel::heightForWidth(width);
    // A few widths: the list, its scroll bar shown or not, the row's own.
    if (m_heights.size() >= 4)
        m_heights.removeFirst();
    m_heights.append({ width, height });
    return height;
}

// A new font or style changes the line heights though the text is the same, so the stored heights
// no longer hold.
void SearchSnippetLabel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        m_heights.clear();
    QLabel::changeEvent(event);
}

// One match: a bold section title over the snippet. The index given here is what clicked()
// reports, so it must equal the match's place in the results.
SearchResultRow::SearchResultRow(int index, const QString &title, QWidget *parent)
    : QWidget(parent), m_index(index), m_title(new QLabel(title, this)), m_snippet(new SearchSnippetLabel(this))
{
    setObjectName(QStringLiteral("SearchResultRow"));
    setCursor(Qt::PointingHandCursor);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(4);
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_snippet->setTextFormat(Qt::RichText);
    m_snippet->setWordWrap(true);
    // At most six lines of the paragraph.
    m_snippet->setMaximumHeight(m_snippet->fontMetrics().lineSpacing() * 6);
    m_snippet->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(m_title);
    column->addWidget(m_snippet);
    // A rich-text label takes the mouse for its links; the whole row is the click target.
    m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_snippet->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// The matches in the blue accent of links and expandable texts: the theme's primary is close to
// the text colour.
void SearchResultRow::setHit(const SearchHit &hit)
{
    // The spans are kept because the snippet is cut anew for each width. A hit without a preview
    // is treated as having an empty paragraph.
    m_spans = searchHitSnippet(hit.preview ? *hit.preview : ElementList(), hit.ranges);
    showSnippet();
}

// Measures the plain text line by line to find where six lines end, then shows the coloured spans
// up to there. The cut always starts from the full spans, so a row made wider gets its words back.
void SearchResultRow::showSnippet()
{
    constexpr int kMaxLines = 6;
    QString plain;
    for (const SnippetSpan &span : m_spans)
        plain += span.text;
    QList<SnippetSpan> shown = m_spans;
    // Before the row has been laid out there may be no width to measure with. The full snippet is
    // set then, and resizeEvent() cuts it later.
    const int width = m_snippet->contentsRect().width();
    if (width > 0) {
        QTextLayout layout(plain, m_snippet->font());
        QTextOption option;
        // Breaks between words where it can, but also inside a run without spaces that is wider
        // than the row.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        int lines = 0;
        qsizetype cut = -1;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            // If the sixth line starts at 150 and holds 30 characters, cut becomes 180. A seventh
            // line then leads to a cut at 178.
            if (++lines == kMaxLines)
                cut = line.textStart() + line.textLength();
            // The seventh line just proves that text is left over. A snippet of exactly six lines
            // is shown whole.
            if (lines > kMaxLines)
                break;
        }
        layout.endLayout();
        // Room for the ellipsis at the end of the sixth line.
        if (lines > kMaxLines)
            shown = cutSnippet(m_spans, std::max<qsizetype>(cut - 2, 0));
    }
    m_snippet->showText(snippetHtml(shown, ExpandableText::linkColor()));
}

// A new width moves the line breaks, so the place of the cut is worked out again.
void SearchResultRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    showSnippet();
}

QString SearchResultRow::titleText() const { return m_title->text(); }

// The label holds HTML, so a text document is used to drop the tags and turn the escapes back into
// characters.
QString SearchResultRow::snippetText() const
{
    QTextDocument doc;
    doc.setHtml(m_snippet->text());
    return doc.toPlainText();
}

// Counts as a click when the left button is released inside the row, so dragging off the row
// before letting go cancels it.
void SearchResultRow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked(m_index);
    QWidget::mouseReleaseEvent(event);
}

// The hover ground goes first so that the separator stays visible on it. The separator is inset by
// 12 on both sides: in a row 300 wide it is 276 long.
void SearchResultRow::paintEvent(QPaintEvent *)
{
    const KitColorScheme &colors = themeOf(this).colors;
    QPainter p(this);
    if (m_hover)
        p.fillRect(rect(), colors.muted);
    p.fillRect(QRect(12, height() - 1, width() - 24, 1), colors.border);
}

// The flag is read in paintEvent(), so a repaint has to be asked for here and on leaving.
void SearchResultRow::enterEvent(QEnterEvent *)
{
    m_hover = true;
    update();
}

void SearchResultRow::leaveEvent(QEvent *)
{
    m_hover = false;
    update();
}

// Widgets made here without a parent get one when they are put into a layout, the stack or the
// scroll area below. The list layout starts as null because its host widget is built later.
BookSearchPanel::BookSearchPanel(QWidget *parent)
    : ReaderPanel(parent), m_state(searchState()),
      m_options(headerButton(QStringLiteral("searchOptions"), this)),
      m_stop(headerButton(QStringLiteral("stopSearch"), this)), m_progress(new QProgressBar(this)),
      m_query(new QLineEdit(this)), m_body(new QStackedWidget(this)), m_spinner(new QProgressBar), m_emptyText(new QLabel),
      m_emptyIcon(new QLabel), m_scroll(new QScrollArea), m_list(nullptr), m_footer(new QLabel)
{
    setObjectName(QStringLiteral("BookSearchPanel"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 8, 8, 8);
    auto *title = new QLabel(pairedText("全文搜索", "Full Text Search"), this);
    QFont titleFont = title->font();
    titleFont.setPixelSize(16);
    titleFont.setBold(true);
    title->setFont(titleFont);
    header->addWidget(title, 1);
    header->addWidget(m_options);
    header->addWidget(m_stop);
    column->addLayout(header);
    // A thin bar across the panel while a batch runs.
    m_progress->setRange(0, 0);
    // The range of 0 to 0 makes a QProgressBar show a busy movement instead of a share done. The
    // spinner below uses the same.
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(2);
    column->addWidget(m_progress);

    m_query->setObjectName(QStringLiteral("searchQuery"));
    m_query->setPlaceholderText(pairedText("请输入搜索内容", "Enter search content"));
    // The icon is empty for now; refreshIcons() draws it in the theme's colour at the end of the
    // constructor.
    m_searchIcon = m_query->addAction(QIcon(), QLineEdit::LeadingPosition);
    m_query->setClearButtonEnabled(true);
    // A panel opened again shows the query the state still holds.
    if (m_state)
        m_query->setText(m_state->query());
    auto *field = new QHBoxLayout;
    field->setContentsMargins(12, 4, 12, 8);
    field->addWidget(m_query);
    column->addLayout(field);

    // Pages of the result area: waiting, empty, list.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setMaximumWidth(120);
    auto *waiting = new QWidget;
    auto *waitingColumn = new QVBoxLayout(waiting);
    waitingColumn->addStretch(1);
    waitingColumn->addWidget(m_spinner, 0, Qt::AlignHCenter);
    waitingColumn->addStretch(1);
    auto *empty = new QWidget;
    auto *emptyColumn = new QVBoxLayout(empty);
    emptyColumn->addStretch(1);
    emptyColumn->addWidget(m_emptyIcon, 0, Qt::AlignHCenter);
    emptyColumn->addWidget(m_emptyText, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    auto *listHost = new QWidget;
    // The footer and the stretch go in first, and rows are later inserted in front of them. With
    // three rows the footer is item 3 and the stretch item 4.
    m_list = new QVBoxLayout(listHost);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(0);
    m_footer->setAlignment(Qt::AlignCenter);
    m_footer->setContentsMargins(0, 10, 0, 10);
    m_list->addWidget(m_footer);
    m_list->addStretch(1);
    m_scroll->setWidget(listHost);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The rows stand on the panel's ground, the reader's scheme like their text: a viewport
    // filled from the application's palette put dark text on black in a dark interface.
    m_scroll->viewport()->setAutoFillBackground(false);
    // The order gives the page numbers used elsewhere: 0 waiting, 1 empty, 2 list.
    m_body->addWidget(waiting);
    m_body->addWidget(empty);
    m_body->addWidget(m_scroll);
    column->addWidget(m_body, 1);

    // Typing alone starts nothing; a search begins on Return.
    connect(m_query, &QLineEdit::returnPressed, this, &BookSearchPanel::submit);
    connect(m_stop, &QToolButton::clicked, this, [this] {
        if (m_state)
            m_state->cancelBookSearch();
    });
    connect(m_options, &QToolButton::clicked, this, [this] {
        QMenu *menu = buildOptionsMenu();
        menu->popup(m_options->mapToGlobal(QPoint(0, m_options->height())));
    });
    // Both signals are needed: the value changes when the user scrolls, the range when rows are
    // added or the area is resized.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { maybeLoadMore(); });
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { maybeLoadMore(); });
    if (m_state)
        connect(m_state, &BookSearchState::changed, this, &BookSearchPanel::refresh);
    // The state may already hold results from before this panel was built, so they are shown
    // without waiting for a signal.
    refresh();
    refreshIcons();
    // Focus is set from the event loop, after the caller has had its chance to show the panel. The
    // field is also the timer's context, so nothing runs if it is gone by then.
    QTimer::singleShot(0, m_query, [q = m_query] { q->setFocus(Qt::OtherFocusReason); });
}

void BookSearchPanel::refreshIcons()
{
    const KitColorScheme &colors = themeOf(this).colors;
    m_options->setIcon(materialIcon(QStringLiteral("more_vert"), 20, colors.foreground));
    m_stop->setIcon(materialIcon(QStringLiteral("close"), 20, colors.foreground));
    m_searchIcon->setIcon(materialIcon(QStringLiteral("search"), 18, colors.foreground));
    m_emptyIcon->setPixmap(materialIcon(QStringLiteral("search"), 48, colors.mutedForeground).pixmap(48, 48));
}

void BookSearchPanel::changeEvent(QEvent *event)
{
    // The glyphs are pictures in the colour of the moment: built before the panel is placed in
    // the reader, they are drawn again once the reader's colours arrive.
    if (event->type() == QEvent::PaletteChange && m_searchIcon)
        refreshIcons();
    ReaderPanel::changeEvent(event);
}

// The limit depends on the side the panel is docked to; the flag passed on is true for the bottom.
std::optional<double> BookSearchPanel::maxWidth(const QWidget *context) const
{
    return readerFirstPanelSize(context, dockSide(context) == MenuViewLayoutDirection::bottom);
}

// Built anew for each opening and deleted on closing, so the check mark reflects the current
// setting.
QMenu *BookSearchPanel::buildOptionsMenu()
{
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *regex = menu->addAction(pairedText("启用正则表达式", "Enable Regular Expression"));
    regex->setObjectName(QStringLiteral("useRegex"));
    regex->setCheckable(true);
    // Set before toggled is connected, so showing the present setting does not write it back to
    // the state.
    regex->setChecked(m_state && m_state->useRegex());
    connect(regex, &QAction::toggled, this, [this](bool on) {
        if (m_state)
            m_state->setUseRegex(on);
    });
    return menu;
}

// Starts a search for the typed text. Empty text is ignored, and a running search is not replaced:
// the user gets a notice and can stop it first.
void BookSearchPanel::submit()
{
    const QString text = m_query->text();
    if (text.isEmpty() || !m_state)
        return;
    if (m_state->isSearching()) {
        readerToast(pairedText("正在搜索中，请稍后", "Searching..."));
        return;
    }
    // Set before the search starts, so that a refresh it triggers already takes the empty page to
    // mean no matches.
    m_searched = true;
    m_state->startBookSearch(text);
}

// The result is opened before the panel is dismissed, because onClose() ends the search when no
// result is current.
void BookSearchPanel::onSearchResultSelected(int index)
{
    if (!m_state)
        return;
    m_state->goToSearchResult(index);
    showReaderPanel({});
}

void BookSearchPanel::onClose()
{
    // An opened result keeps the list for the navigator.
    if (m_state && m_state->currentIndex() < 0)
        m_state->closeBookSearch();
}

// Gives the message while the empty page is showing, and an empty string otherwise.
QString BookSearchPanel::emptyText() const { return m_body->currentIndex() == 1 ? m_emptyText->text() : QString(); }

QString BookSearchPanel::footerText() const { return m_footer->isVisible() || m_body->currentIndex() == 2 ? m_footer->text() : QString(); }

// Brings buttons, page, rows and footer in line with the state. It runs on each changed signal, so
// it adds to the rows already there and does not rebuild the list every time.
void BookSearchPanel::refresh()
{
    const bool searching = m_state && m_state->isSearching();
    m_options->setVisible(!searching);
    m_stop->setVisible(searching);
    m_progress->setVisible(searching);
    // Stands in for the results when there is no state, so the code below needs no further case
    // for it.
    const QList<SearchHit> none;
    const QList<SearchHit> &results = m_state ? m_state->results() : none;
    // The waiting page is for a search without matches so far; once the first one arrives, the
    // list shows while the search goes on.
    if (searching && results.isEmpty()) {
        m_body->setCurrentIndex(0);
    } else if (results.isEmpty()) {
        // Tells a search that found nothing from a panel that has not searched yet.
        m_emptyText->setText(m_searched ? pairedText("没有找到相关内容", "No related content found")
                                        : pairedText("搜索全书内容", "Search the entire book"));
        m_body->setCurrentIndex(1);
    } else {
        m_body->setCurrentIndex(2);
    }
    // The list follows the results: new rows appended, the last one updated by merges; a new
    // search starts the list again.
    if (m_rows.size() > results.size()) {
        // Deleting a row widget also takes it out of the list layout, so the footer moves back to
        // the front.
        for (SearchResultRow *row : m_rows)
            delete row;
        m_rows.clear();
    }
    // After the check above there are never more rows than results, so the index is valid: with
    // five rows it is results[4].
    if (!m_rows.isEmpty())
        m_rows.last()->setHit(results[m_rows.size() - 1]);
    // With five rows and eight results, this adds rows 5, 6 and 7 and leaves the earlier ones as
    // they are.
    for (qsizetype i = m_rows.size(); i < results.size(); ++i) {
        auto *row = new SearchResultRow(int(i), sectionTitleOf(results[i].sectionIndex()));
        row->setHit(results[i]);
        connect(row, &SearchResultRow::clicked, this, &BookSearchPanel::onSearchResultSelected);
        m_list->insertWidget(int(i), row);
        row->show(); // counted in the list's height at once, not after the layout's own show
        m_rows.append(row);
    }
    // The list grows to hold its new rows before anything paints: a frame with the old height
    // squashed the rows into thin strips.
    if (QWidget *host = m_scroll->widget()) {
        const int w = std::max(m_scroll->viewport()->width(), 1);
        // Wrapped snippets make the height depend on the width, so the layout is asked for its
        // height at the viewport's width.
        const int wanted = host->layout()->hasHeightForWidth() ? host->layout()->totalHeightForWidth(w)
                                                                : host->sizeHint().height();
        // Never lower than the viewport, so a short list still covers the area and the stretch
        // takes up the rest.
        host->resize(w, std::max(wanted, m_scroll->viewport()->height()));
        m_list->activate();
    }
    if (searching)
        m_footer->setText(pairedText("正在搜索中...", "Processing..."));
    else if (m_state && !m_state->hasMore())
        m_footer->setText(pairedText("没有更多了", "No more"));
    else
        m_footer->clear();
    // Queued and not called directly, so this refresh is complete before another load can begin
    // and signal a change in turn.
    QTimer::singleShot(0, this, [this] { maybeLoadMore(); });
}

// Asks for the next results when the user nears the end. It does nothing during a search or
// without results, so loads do not overlap and a first search is left to submit().
void BookSearchPanel::maybeLoadMore()
{
    if (!m_state || !m_state->hasMore() || m_state->isSearching() || m_state->results().isEmpty())
        return;
    // A list not shown yet has no extent; its range change on showing asks again.
    if (!m_scroll->isVisible())
        return;
    const QScrollBar *bar = m_scroll->verticalScrollBar();
    // At 0.9 of the extent, or when the list does not fill the area and its footer shows (read
    // from the list's own height: the scroll range may not follow a new row yet).
    const bool fills = m_scroll->widget()->sizeHint().height() > m_scroll->viewport()->height();
    // With a maximum of 1000, loading starts at a value of 900. A list too short to scroll loads
    // at once, since no scrolling could ever ask for more.
    if (!fills || (bar->maximum() > 0 && bar->value() >= 0.9 * bar->maximum()))
        m_state->loadMoreSearchResults();
}

// Returns the panel after it has been handed over for showing, so the caller can go on working
// with it.
BookSearchPanel *openBookSearchPanel()
{
    auto *panel = new BookSearchPanel;
    showReaderPanel({ .panel = panel });
    return panel;
}

// Steps through the results after one has been opened from the list. Each button first closes the
// selection menu, which belongs to the page being left.
SearchNavigatorBar::SearchNavigatorBar(QWidget *parent)
    : OverlayStepBar(QStringLiteral("SearchNavigatorBar"), QStringLiteral("previousHit"), QStringLiteral("nextHit"),
                     QStringLiteral("closeSearch"), parent),
      m_state(searchState())
{
    connect(previousButton(), &QToolButton::clicked, this, [this] {
        closeSelectionMenu();
        // Stops at the first result without wrapping round to the last.
        if (m_state && m_state->currentIndex() > 0)
            m_state->goToSearchResult(m_state->currentIndex() - 1);
    });
    connect(nextButton(), &QToolButton::clicked, this, [this] {
        closeSelectionMenu();
        // Stops at the last loaded result: with 20 results, index 19 goes no further. More results
        // are not requested from here.
        if (m_state && m_state->currentIndex() < m_state->results().size() - 1)
            m_state->goToSearchResult(m_state->currentIndex() + 1);
    });
    connect(closeButton(), &QToolButton::clicked, this, [this] {
        closeSelectionMenu();
        if (m_state)
            m_state->closeBookSearch();
    });
    if (m_state)
        connect(m_state, &BookSearchState::changed, this, &SearchNavigatorBar::refresh);
    refresh();
}

// A current index below zero means that no result is open, and the bar has nothing to step
// through.
bool SearchNavigatorBar::isActive() const { return m_state && m_state->currentIndex() >= 0; }

// Passes the index as the state counts it, from zero. Without a state the bar is inactive and gets
// zeros.
void SearchNavigatorBar::refresh()
{
    showPosition(isActive(), m_state ? m_state->currentIndex() : 0, m_state ? m_state->results().size() : 0);
}
