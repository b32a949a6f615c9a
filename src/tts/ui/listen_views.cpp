/*
 * Builds the read-aloud screens: a small player bar, a floating bar over the reader, the
 * previous/play/next controls and the full listening page. The views keep almost no playback
 * state: clicks call the shared ListenController, its changed signal runs each view's refresh, and
 * refresh reads the controller again. The page holds one set of buttons and moves them between a
 * narrow and a wide arrangement as its width crosses a breakpoint. readAlong goes from listening
 * to reading at the spoken paragraph, and installListen registers the pages and shows playback
 * errors as toasts.
 */
#include "tts/ui/listen_views.h"

#include "app/router/app_router.h"
#include "app/ui/route_pages.h"
#include "i18n/locale_settings.h"
#include "i18n/paired_text.h"
#include "theme/kit_theme.h"
#include "settings/ui/settings_dialog.h"
#include "tts/http_tts_player.h"
#include "tts/listen_controller.h"
#include "tts/ui/tts_engine_page.h"
#include "tts/ui/voice_list_view.h"
#include "view/widgets/app_dialog.h"
#include "tts/voice_list.h"
#include "layout/page/page_navigation.h"
#include "layout/page/reading_position.h"
#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "data/database/dao/book_dao.h"
#include "view/page/bookshelf/cover_cache.h"
#include "view/page/bookshelf/ui/bookshelf_page.h"
#include "view/page/notes/note_operations.h"
#include "view/page/reader/reader_controller.h"
#include "layout/page/layout_manager.h"
#include "layout/page/layout_page.h"
#include "view/page/bookshelf/ui/book_cover.h"
#include "view/page/reader/ui/chapter_list_view.h"
#include "view/widgets/breakpoints.h"
#include "view/widgets/icons.h"
#include "view/widgets/route_context.h"
#include "view/widgets/toast.h"

#include <QHBoxLayout>
#include <QSpinBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

ListenController &listen() { return ListenController::instance(); }
QString key(const char *k) { return currentTranslations()->keyText(k); }

// The icon is painted once, in the foreground colour of the theme current at creation; only
// buttons that later go through setPlayIcon get a newly coloured one.
QToolButton *iconButton(const QString &icon, int size, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setIcon(materialIcon(icon, size, currentAppTheme().colors.foreground));
    b->setIconSize(QSize(size, size));
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// The icon shows what a click will do, so "pause" appears only while the status is playing and
// every other status gives the play arrow. The "playing" property carries the same state on the
// widget.
void setPlayIcon(QToolButton *b, int size)
{
    const bool playing = listen().status() == TTSStatus::playing;
    b->setIcon(materialIcon(playing ? QStringLiteral("pause") : QStringLiteral("play_arrow"), size,
                            currentAppTheme().colors.foreground));
    b->setProperty("playing", playing);
}

// `shownId` belongs to the caller and remembers which book its cover shows. The changed signal
// also comes for reasons other than a new book, and the id check keeps those from loading the
// image again. When the book goes away the id becomes empty, which differs from the stored one, so
// an empty spec replaces the old cover.
void setCoverOf(BookCover *cover, QString &shownId)
{
    const std::optional<BookEntry> &book = listen().book();
    const QString id = book ? book->id : QString();
    if (id == shownId)
        return;
    shownId = id;
    BookCoverSpec spec;
    if (book) {
        spec.image = loadCoverImage(CoverSource::of(*book), QSize(300, 400));
        spec.title = book->title;
        spec.type = book->type;
    }
    cover->setSpec(spec);
}

// Three significant digits without trailing zeros: 1.0 gives "1", 0.5 gives "0.5" and 1.25 stays
// "1.25".
QString rateText(double rate) { return QString::number(rate, 'g', 3); }

// The time left as minutes and seconds, or the plain timer label when no time is left. 125 seconds
// give "02:05". There is no hour part: two digits are a minimum width, so 90 minutes read "90:00"
// and 600 minutes "600:00".
QString timerText()
{
    const int left = listen().sleepSecondsLeft();
    if (left <= 0)
        return key("listen_timer");
    return QStringLiteral("%1:%2").arg(left / 60, 2, 10, QLatin1Char('0')).arg(left % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

// ---- ListenPlayerBar ----

ListenPlayerBar::ListenPlayerBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ListenPlayerBar"));
    setFixedHeight(kHeight);
    setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 8, 4);
    row->setSpacing(10);
    m_cover = new BookCover(this);
    m_cover->setFixedSize(36, 48);
    row->addWidget(m_cover);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    m_chapter = new QLabel(this);
    m_chapter->setTextFormat(Qt::PlainText);
    m_chapter->setStyleSheet(QStringLiteral("color: %1;").arg(currentAppTheme().colors.mutedForeground.name()));
    texts->addWidget(m_title);
    texts->addWidget(m_chapter);
    row->addLayout(texts, 1);
    m_play = iconButton(QStringLiteral("play_arrow"), 24, this);
    m_close = iconButton(QStringLiteral("close"), 20, this);
    row->addWidget(m_play);
    row->addWidget(m_close);
    connect(m_play, &QToolButton::clicked, this, [] { listen().togglePlayback(); });
    connect(m_close, &QToolButton::clicked, this, [] { listen().shutdown(); });
    connect(&listen(), &ListenController::changed, this, &ListenPlayerBar::refresh);
    // An explicit hide is needed before the first refresh. Qt shows a child together with its
    // parent unless it was hidden explicitly, and refresh calls setVisible only on a change, so
    // without this an idle bar would appear with its window.
    setVisible(false);
    refresh();
}

// The bar shows while the controller is running and has a book. Its contents are updated only in
// that case; a hidden bar keeps its old texts until it is shown again.
void ListenPlayerBar::refresh()
{
    const bool show = !listen().isShutDown() && !listen().bookId().isEmpty();
    if (show) {
        setCoverOf(m_cover, m_coverBookId);
        m_title->setText(listen().book() ? listen().book()->title : QString());
        m_chapter->setText(listen().currentChapterTitle());
        setPlayIcon(m_play, 24);
    }
    // isHidden is the bar's own flag, while isVisible would also be false whenever a parent is
    // hidden. Comparing with the own flag makes shownChanged fire once per real change, even when
    // the window is not on screen.
    if (show != !isHidden()) {
        setVisible(show);
        Q_EMIT shownChanged();
    }
}

// A left click opens the listening page. The position is checked at release, so dragging off the
// bar before letting go cancels the click. The play and close buttons handle their own clicks,
// which do not arrive here.
void ListenPlayerBar::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        // The router of the route that contains the bar is preferred; the application's router
        // serves a bar that sits outside any route.
        const RouteContext c = routeContextOf(this);
        (c ? *c.router : appRouter()).push(routes::ListenRoute);
    }
}

void ListenPlayerBar::paintEvent(QPaintEvent *)
{
    const KitColorScheme &colors = currentAppTheme().colors;
    QPainter p(this);
    p.fillRect(rect(), colors.card);
    p.fillRect(QRect(0, 0, width(), 1), colors.border);
}

// ---- ListenFromHereBar ----

ListenFromHereBar::ListenFromHereBar(ReaderController &controller, QWidget *parent)
    : QWidget(parent), m_controller(&controller)
{
    setObjectName(QStringLiteral("ListenFromHereBar"));
    setFixedHeight(44);
    setAutoFillBackground(true);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 12, 4);
    row->addStretch();
    m_back = new QPushButton(pairedText("返回", "Back"), this);
    m_listen = new QPushButton(pairedText("从此听", "Listen from here"), this);
    m_listen->setProperty("variant", QStringLiteral("secondary"));
    row->addWidget(m_back);
    row->addWidget(m_listen);
    // Turns the reader to the page with the paragraph being spoken. Without a layout there are no
    // pages to search, and a negative search result leaves the reader where it is. The refresh
    // afterwards hides the bar once the spoken position is on view.
    connect(m_back, &QPushButton::clicked, this, [this] {
        if (!m_controller || !m_controller->layout())
            return;
        const int section = listen().currentSectionIndex();
        const int page = findPageOfParagraph(*m_controller->layout(), section, listen().currentParagraphIndex());
        if (page >= 0)
            m_controller->moveToSection(section, page);
        refresh();
    });
    connect(m_listen, &QPushButton::clicked, this, [this] {
        if (!m_controller)
            return;
        prepareListening(*m_controller);
        // Playback starts at the paragraph of the first run visible on the page. With no layout,
        // no visible run or a run without an element it stays 0, the start of the section; a
        // missing section likewise falls back to section 0.
        int paragraph = 0;
        if (LayoutManager *layout = m_controller->layout()) {
            SelectionPages pages;
            if (const RunBox *run = firstVisibleRun(*layout, pages); run && run->element)
                paragraph = run->element->paragraphIndex;
        }
        const BookSectionPtr section = m_controller->currentSection();
        listen().playChapter(section ? section->sectionIndex : 0, paragraph, true, true);
    });
    connect(&listen(), &ListenController::changed, this, &ListenFromHereBar::refresh);
    // The page listener is a plain callback, not a Qt connection, so Qt does not drop it when the
    // bar dies. The guarded pointer makes a late call harmless, and the destructor removes the
    // listener through the kept handle.
    QPointer<ListenFromHereBar> self(this);
    m_pageListener = controller.addPageChangeListener([self](int, int, int, int) {
        if (self)
            self->refresh();
    });
    // The bar floats over its parent outside any layout, so nothing moves it when the parent
    // changes size. Watching the parent's events lets it place itself again.
    if (parent)
        parent->installEventFilter(this);
    setVisible(false);
    refresh();
}

// Qt sends the resize event after the parent's geometry has been set, so place already reads the
// new size. Returning false lets the parent handle the event as usual.
bool ListenFromHereBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return false;
}

// Centres the bar with its lower edge 80 pixels above the parent's. In a parent 800 wide and 600
// high the bar is 360 wide at x = 220 and, being 44 high, y = 476. A parent narrower than 360 gets
// a bar of its own full width.
void ListenFromHereBar::place()
{
    QWidget *parent = parentWidget();
    if (!parent)
        return;
    const int w = std::min(parent->width(), 360);
    setGeometry((parent->width() - w) / 2, parent->height() - height() - 80, w, height());
    // Siblings created after the bar would otherwise be drawn over it.
    raise();
}

ListenFromHereBar::~ListenFromHereBar()
{
    if (m_controller)
        m_controller->removeListener(m_pageListener);
}

// The bar is offered only when the book being listened to is the one open in this reader and the
// reader has moved away from the spoken position. The controller pointer is tested first because
// the later terms use it. It is placed before it is shown, so that it does not appear at an
// outdated spot.
void ListenFromHereBar::refresh()
{
    const bool show = m_controller && !listen().isShutDown() && !listen().bookId().isEmpty()
        && listen().bookId() == m_controller->bookDetail().book.id && !isAtTtsPosition(*m_controller);
    if (show)
        place();
    setVisible(show);
}

// ---- ListenControls ----

ListenControls::ListenControls(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ListenControls"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    m_previous = iconButton(QStringLiteral("skip_previous"), 30, this);
    m_play = iconButton(QStringLiteral("play_arrow"), 40, this);
    m_next = iconButton(QStringLiteral("skip_next"), 30, this);
    row->addStretch();
    row->addWidget(m_previous);
    row->addWidget(m_play);
    row->addWidget(m_next);
    row->addStretch();
    // relayoutForWidth counts on this width: the wide bottom bar leaves exactly 200 for the
    // controls, and a change here must be matched there.
    setFixedWidth(200);
    connect(m_play, &QToolButton::clicked, this, [] { listen().togglePlayback(); });
    // Both skip buttons start the neighbouring section at its first paragraph. The bounds are
    // tested again on the click because the section is read anew, not taken from the last refresh.
    connect(m_previous, &QToolButton::clicked, this, [] {
        const int section = listen().currentSectionIndex();
        if (section > 0)
            listen().playChapter(section - 1, 0, false, true);
    });
    connect(m_next, &QToolButton::clicked, this, [] {
        const int section = listen().currentSectionIndex();
        if (section + 1 < listen().sectionCount())
            listen().playChapter(section + 1, 0, false, true);
    });
    connect(&listen(), &ListenController::changed, this, &ListenControls::refresh);
    refresh();
}

void ListenControls::refresh()
{
    setPlayIcon(m_play, 40);
    const int section = listen().currentSectionIndex();
    m_previous->setEnabled(section > 0);
    // Without the test for a negative section, -1 + 1 would be below the count and Next would be
    // enabled with nothing playing. In a book of 10 sections it turns off at section 9, as 9 + 1
    // is not below 10.
    m_next->setEnabled(section >= 0 && section + 1 < listen().sectionCount());
}

// ---- ListenRoutePage ----

ListenRoutePage::ListenRoutePage(AppRouter &router, QWidget *parent) : QWidget(parent), m_router(router)
{
    setObjectName(QStringLiteral("ListenRoutePage"));
    // The page must be able to hold the keyboard focus, or keyPressEvent would not receive Space
    // and Escape. A button that has the focus takes Space for itself first.
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *top = new QWidget(this);
    top->setFixedHeight(51);
    auto *topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(8, 0, 8, 0);
    QToolButton *back = iconButton(QStringLiteral("keyboard_arrow_down"), 26, top);
    back->setObjectName(QStringLiteral("back"));
    connect(back, &QToolButton::clicked, this, [this] { m_router.maybePop(); });
    topRow->addWidget(back);
    topRow->addStretch();
    QToolButton *more = iconButton(QStringLiteral("more_vert"), 22, top);
    more->setObjectName(QStringLiteral("more"));
    more->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(more);
    menu->addAction(key("listen_read_along"), this, [this] { readAlong(this, m_router); });
    menu->addAction(pairedText("关闭听书", "Stop listening"), this, [this] {
        listen().shutdown();
        m_router.maybePop();
    });
    more->setMenu(menu);
    topRow->addWidget(more);
    column->addWidget(top);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget;
    auto *bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(24, 16, 24, 16);
    bodyColumn->setSpacing(10);
    m_cover = new BookCover(body);
    m_cover->setFixedSize(150, 200);
    bodyColumn->addWidget(m_cover, 0, Qt::AlignHCenter);
    m_title = new QLabel(body);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(18);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_chapter = new QLabel(body);
    m_chapter->setTextFormat(Qt::PlainText);
    m_chapter->setAlignment(Qt::AlignCenter);
    m_chapter->setStyleSheet(QStringLiteral("color: %1;").arg(currentAppTheme().colors.mutedForeground.name()));
    m_error = new QLabel(body);
    m_error->setObjectName(QStringLiteral("error"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setStyleSheet(QStringLiteral("color: %1;").arg(currentAppTheme().colors.destructive.name()));
    m_paragraph = new QLabel(body);
    m_paragraph->setObjectName(QStringLiteral("paragraph"));
    m_paragraph->setTextFormat(Qt::PlainText);
    m_paragraph->setWordWrap(true);
    QFont paragraphFont = m_paragraph->font();
    paragraphFont.setPixelSize(16);
    m_paragraph->setFont(paragraphFont);
    bodyColumn->addWidget(m_title);
    bodyColumn->addWidget(m_chapter);
    bodyColumn->addWidget(m_error);
    bodyColumn->addWidget(m_paragraph, 1);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);

    auto button = [](const QString &icon, QWidget *parent) {
        auto *b = new QPushButton(parent);
        b->setIcon(materialIcon(icon, 18, currentAppTheme().colors.foreground));
        b->setProperty("variant", QStringLiteral("ghost"));
        b->setCursor(Qt::PointingHandCursor);
        return b;
    };
    // The tool row with the middle area, and the bottom bar, are two homes for the same four
    // buttons and one set of controls. These are created here under the page without a position;
    // relayoutForWidth, called at the end, puts them into one of the two.
    m_toolRow = new QWidget(this);
    m_toolRow->setObjectName(QStringLiteral("ListenToolRow"));
    m_bottomBar = new QWidget(this);
    m_bottomBar->setObjectName(QStringLiteral("ListenBottomBar"));
    m_bottomBar->setFixedHeight(70);
    m_middle = new QWidget(this);
    m_buttons.contents = button(QStringLiteral("toc"), this);
    m_buttons.contents->setObjectName(QStringLiteral("contents"));
    m_buttons.timer = button(QStringLiteral("timer"), this);
    m_buttons.timer->setObjectName(QStringLiteral("timer"));
    m_buttons.speed = button(QStringLiteral("speed"), this);
    m_buttons.speed->setObjectName(QStringLiteral("speed"));
    m_buttons.voice = button(QStringLiteral("record_voice_over"), this);
    m_buttons.voice->setObjectName(QStringLiteral("voice"));
    m_controls = new ListenControls(this);
    auto *middleColumn = new QVBoxLayout(m_middle);
    middleColumn->setContentsMargins(0, 8, 0, 12);
    column->addWidget(m_middle);
    column->addWidget(m_bottomBar);

    connect(m_buttons.contents, &QPushButton::clicked, this, &ListenRoutePage::openContents);
    connect(m_buttons.timer, &QPushButton::clicked, this, &ListenRoutePage::showTimerMenu);
    connect(m_buttons.speed, &QPushButton::clicked, this, &ListenRoutePage::showSpeedMenu);
    connect(m_buttons.voice, &QPushButton::clicked, this, &ListenRoutePage::showVoiceMenu);
    connect(&listen(), &ListenController::changed, this, &ListenRoutePage::refresh);
    // Between changed signals this timer rewrites only the countdown label. It is started and
    // stopped by refresh, so it does not run while no sleep timer is set.
    m_tick = new QTimer(this);
    m_tick->setInterval(1000);
    connect(m_tick, &QTimer::timeout, this, [this] { m_buttons.timer->setText(timerText()); });
    relayoutForWidth();
    refresh();
}

// Brings every text on the page in line with the controller. It also runs once from the
// constructor, so it must cope with no book, no paragraph and no voice.
void ListenRoutePage::refresh()
{
    setCoverOf(m_cover, m_coverBookId);
    m_title->setText(listen().book() ? listen().book()->title : QString());
    m_chapter->setText(listen().currentChapterTitle());
    // The position can lie outside the paragraph list, for instance before anything has been read.
    // Both ends are checked before indexing, and the label is then empty.
    const int position = listen().currentPosition();
    const auto &paragraphs = listen().paragraphs();
    m_paragraph->setText(position >= 0 && std::size_t(position) < paragraphs.size() ? paragraphs[std::size_t(position)].text
                                                                                    : QString());
    m_error->setText(listen().errorText());
    // An empty label would still take its place and spacing in the column, so it is hidden when
    // there is no error.
    m_error->setVisible(!listen().errorText().isEmpty());
    m_buttons.contents->setText(key("listen_toc"));
    m_buttons.timer->setText(timerText());
    if (listen().sleepSecondsLeft() > 0)
        m_tick->start();
    else
        m_tick->stop();
    m_buttons.speed->setText(currentTranslations()->keyText("listen_speed", { { "speed", rateText(listen().rate()) } }));
    // A null voice means none is chosen or known, and the button then shows its general label.
    const TTSVoice *voice = listen().currentVoice();
    m_buttons.voice->setText(voice ? voice->name : key("listen_voice"));
}

// Runs on every resize but rebuilds only when the width crosses the breakpoint. The "small"
// property keeps the last arrangement. It is unset on the first call, and the isValid test is what
// lets a wide first layout through, since an unset value would read as false and look already
// done.
void ListenRoutePage::relayoutForWidth()
{
    const bool small = matchesBreakpoint(smallWindow, this);
    if (property("small").isValid() && property("small").toBool() == small)
        return;
    QList<QPushButton *> all{ m_buttons.contents, m_buttons.timer, m_buttons.speed, m_buttons.voice };
    // A widget can have only one layout, so the old ones must go before new ones are made.
    // Deleting a layout leaves its widgets alive under their parents, and deleting a null one, as
    // on the first pass, does nothing.
    delete m_toolRow->layout();
    delete m_bottomBar->layout();
    delete m_middle->layout();
    auto *middle = new QVBoxLayout(m_middle);
    middle->setContentsMargins(0, 8, 0, 12);
    middle->setSpacing(8);
    if (small) {
        auto *row = new QHBoxLayout(m_toolRow);
        row->setContentsMargins(8, 0, 8, 0);
        row->setSpacing(0);
        for (QPushButton *b : all) {
            // Changing the parent hides a widget, hence the show call below. The move also takes
            // the buttons out of the side groups of a former wide layout; those groups are deleted
            // later, and a button still inside would be deleted with them.
            b->setParent(m_toolRow);
            // Expanding with equal stretch gives the four buttons equal shares of the row,
            // whatever the length of their texts.
            b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            row->addWidget(b, 1);
            b->show();
        }
        m_toolRow->setParent(m_middle);
        m_controls->setParent(m_middle);
        middle->addWidget(m_toolRow);
        middle->addWidget(m_controls, 0, Qt::AlignHCenter);
        m_toolRow->show();
        m_controls->show();
        m_middle->show();
        m_bottomBar->hide();
    } else {
        // Side groups of (width - 240) / 2, 20 from the edges; 200 left for the controls.
        auto *row = new QHBoxLayout(m_bottomBar);
        // The margins of 20 on both sides and the 200 of the controls make up the 240. At a width
        // of 1000 each side group gets (1000 - 240) / 2 = 380.
        row->setContentsMargins(20, 1, 20, 0);
        row->setSpacing(0);
        auto *left = new QWidget(m_bottomBar);
        auto *right = new QWidget(m_bottomBar);
        // With the Ignored policy the groups' own size hints do not count and the equal stretch
        // alone decides. Otherwise a long voice name would widen the right group and push the
        // controls off centre.
        for (QWidget *group : { left, right })
            group->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        auto *leftRow = new QHBoxLayout(left);
        leftRow->setContentsMargins(0, 0, 0, 0);
        leftRow->setSpacing(16);
        auto *rightRow = new QHBoxLayout(right);
        rightRow->setContentsMargins(0, 0, 0, 0);
        rightRow->setSpacing(16);
        for (QPushButton *b : { m_buttons.contents, m_buttons.timer }) {
            b->setParent(left);
            b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
            leftRow->addWidget(b);
            b->show();
        }
        // The stretch comes last on the left and first on the right, so the buttons keep to the
        // outer edges and the free space lies beside the controls.
        leftRow->addStretch();
        rightRow->addStretch();
        for (QPushButton *b : { m_buttons.speed, m_buttons.voice }) {
            b->setParent(right);
            b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
            rightRow->addWidget(b);
            b->show();
        }
        // Overrides the Preferred policy set in the loop: Maximum keeps this button from growing
        // beyond its size hint.
        m_buttons.voice->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        m_controls->setParent(m_bottomBar);
        row->addWidget(left, 1);
        row->addWidget(m_controls);
        row->addWidget(right, 1);
        m_controls->show();
        m_toolRow->hide();
        m_middle->hide();
        m_bottomBar->show();
        // The groups of an earlier width go.
        for (QObject *child : m_bottomBar->children())
            if (auto *w = qobject_cast<QWidget *>(child); w && w != left && w != right && w != m_controls)
                w->deleteLater();
    }
    // Stored last, as the next call compares against it to decide whether there is anything to do.
    setProperty("small", small);
}

// The open drawer got a fixed geometry for the earlier size, so it is closed rather than
// stretched.
void ListenRoutePage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayoutForWidth();
    if (m_drawer)
        closeContents();
}

// The dividing line is drawn only in the wide arrangement, where the bottom bar is visible.
void ListenRoutePage::paintEvent(QPaintEvent *)
{
    const KitColorScheme &colors = currentAppTheme().colors;
    QPainter p(this);
    p.fillRect(rect(), colors.background);
    if (m_bottomBar->isVisible())
        p.fillRect(QRect(0, m_bottomBar->y(), width(), 1), colors.border);
}

// Space toggles playback once per press: repeats from a held key are left out, or playback would
// flicker on and off. After a shutdown Space is still consumed but does nothing. Escape closes the
// contents drawer if it is open; otherwise it goes to the base class, so that a parent can act on
// it.
void ListenRoutePage::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
        if (!listen().isShutDown())
            listen().togglePlayback();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape && m_drawer) {
        closeContents();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Lays a chapter list over the left side of the page. It is a plain child outside the layout, at
// most 300 wide, and in the wide arrangement it starts 41 pixels down. A second call while it is
// open does nothing.
void ListenRoutePage::openContents()
{
    if (m_drawer)
        return;
    const bool small = matchesBreakpoint(smallWindow, this);
    const int top = small ? 0 : 41;
    m_drawer = new QWidget(this);
    m_drawer->setObjectName(QStringLiteral("ListenContentsDrawer"));
    m_drawer->setAutoFillBackground(true);
    m_drawer->setGeometry(0, top, std::min(300, width()), height() - top);
    auto *column = new QVBoxLayout(m_drawer);
    column->setContentsMargins(0, 0, 0, 0);
    const int current = listen().currentSectionIndex();
    // The last chapter that starts at or before the current section is marked. With chapters at
    // sections 0, 3 and 7 and section 5 playing, index 1 wins. This relies on chapters being in
    // section order; if none qualifies, nothing is selected.
    std::optional<int> selected;
    const QList<Chapter> &chapters = listen().chapters();
    for (int i = 0; i < chapters.size(); ++i)
        if (chapters[i].sectionIndex <= current)
            selected = i;
    m_drawerList = new TreeView(TreeView::Options{ chapterTreeNodes(chapters), selected,
                                                   [this](const QVariant &value) {
                                                       const int section = value.toInt();
                                                       closeContents();
                                                       listen().playChapter(section, 0, false, true);
                                                   },
                                                   nullptr, true, true },
                                m_drawer);
    column->addWidget(m_drawerList);
    m_drawer->show();
    m_drawer->raise();
}

// A choice in the list calls this from the list's own callback, so the drawer is only hidden now
// and deleted once control is back in the event loop. Deleting it at once would destroy the list
// while its code is running. Clearing the pointers immediately lets openContents build a new
// drawer.
void ListenRoutePage::closeContents()
{
    if (!m_drawer)
        return;
    m_drawer->hide();
    m_drawer->deleteLater();
    m_drawer = nullptr;
    m_drawerList = nullptr;
}

void ListenRoutePage::showTimerMenu()
{
    QMenu menu(this);
    // The minutes serve only the menu labels; the controller is given the type.
    const struct {
        DelayPauseType type;
        int minutes;
    } kinds[] = { { DelayPauseType::minute_10, 10 }, { DelayPauseType::minute_20, 20 }, { DelayPauseType::minute_30, 30 },
                  { DelayPauseType::minute_60, 60 }, { DelayPauseType::minute_90, 90 } };
    QAction *off = menu.addAction(key("listen_timer_none"));
    connect(off, &QAction::triggered, this, [] { listen().cancelSleepTimer(); });
    for (const auto &kind : kinds) {
        QAction *a = menu.addAction(currentTranslations()->keyText("listen_timer_minute", { { "count", qint64(kind.minutes) } }));
        a->setCheckable(true);
        a->setChecked(listen().sleepTimerType() == kind.type);
        connect(a, &QAction::triggered, this, [type = kind.type] { listen().setSleepTimer(type); });
    }
    QAction *custom = menu.addAction(key("listen_timer_custom"));
    connect(custom, &QAction::triggered, this, &ListenRoutePage::showCustomTimer);
    // Opens the menu upwards, with its lower edge at the top of the button, because the buttons
    // sit near the bottom of the page. A button at y = 700 and a menu 200 high put the menu at
    // 500.
    menu.exec(m_buttons.timer->mapToGlobal(QPoint(0, 0)) - QPoint(0, menu.sizeHint().height()));
}

// Asks for a number of minutes from 1 to 600 in a dialog that does not block. The returned spin
// box lets a caller reach the field; the timer is set only when the confirm button is clicked.
QSpinBox *ListenRoutePage::showCustomTimer()
{
    // The minutes, with their unit after the number.
    auto *minutes = new QSpinBox;
    minutes->setObjectName(QStringLiteral("CustomTimerMinutes"));
    minutes->setRange(1, 600);
    minutes->setValue(15);
    const QString unit = currentTranslations()->keyText("listen_timer_minute", { { "count", qint64(15) } });
    // Takes the unit from the translated phrase by formatting it with 15 and keeping what follows
    // those two digits: "15 minutes" would leave " minutes". The translation must therefore
    // contain the number as plain digits.
    minutes->setSuffix(unit.mid(unit.indexOf(QStringLiteral("15")) + 2));
    auto *confirm = primaryButton(key("listen_timer_confirm"));
    confirm->setObjectName(QStringLiteral("CustomTimerConfirm"));
    auto *dialog = new AppDialog(dialogTitle(key("listen_timer_customs")), minutes, { confirm }, 300);
    connect(confirm, &QPushButton::clicked, dialog, [minutes, dialog] {
        // The value is read before the dialog closes, since the spin box is part of its content.
        listen().setSleepTimer(DelayPauseType::custom, minutes->value());
        closeDialog(dialog);
    });
    showAdaptiveDialog(this, dialog);
    return minutes;
}

void ListenRoutePage::showSpeedMenu()
{
    QMenu menu(this);
    for (const double rate : { 0.5, 0.75, 1.0, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0 }) {
        QAction *a = menu.addAction(QStringLiteral("x") + rateText(rate));
        a->setCheckable(true);
        // Rates are floating-point numbers, so they are compared with a tolerance. A rate that is
        // not one of the listed steps leaves all entries unchecked.
        a->setChecked(qFuzzyCompare(rate, listen().rate()));
        connect(a, &QAction::triggered, this, [rate] { listen().setSpeechRate(rate); });
    }
    menu.exec(m_buttons.speed->mapToGlobal(QPoint(0, 0)) - QPoint(0, menu.sizeHint().height()));
}

VoicePicker *ListenRoutePage::voicePicker() const { return m_voicePicker.data(); }

void ListenRoutePage::showVoiceMenu()
{
    // Comes first because the voice list read below is to include what the engines offer.
    listen().initTtsEngines();
    // Engines may list thousands of voices: a list view in a dialog, not a menu of actions.
    auto *picker = new VoicePicker(listen().voiceList().voices(), listen().voice(), [](const QString &id) {
        // The status is read when a voice is picked, not when the dialog opened, so playback that
        // was paused in the meantime is passed on as not playing.
        listen().switchVoice(id, listen().status() == TTSStatus::playing);
    });
    // Six tenths of the window height, kept between 200 and 420: a window 600 high gives 360, one
    // of 300 gives 200 instead of 180, and one of 1000 gives 420 instead of 600.
    picker->view()->setMinimumHeight(std::clamp(window()->height() * 6 / 10, 200, 420));
    m_voicePicker = picker;
    showAdaptiveDialog(this, new AppDialog(dialogTitle(key("listen_voice_picker_title")), picker, {}, 360));
}

// Goes from listening to the text of the same book. If a reader for it is already open, leaving
// the current route is enough; otherwise the book is loaded and opened at the spoken paragraph.
// Without a book, or when it cannot be loaded, the current page stays.
void readAlong(QWidget *context, AppRouter &router)
{
    const QString bookId = listen().bookId();
    if (bookId.isEmpty())
        return;
    // The open reader of that book already follows the spoken paragraph.
    if (ReaderController *reader = ServiceLocator::instance().tryGet<ReaderController>();
        reader && reader->bookDetail().book.id == bookId) {
        router.maybePop();
        return;
    }
    std::optional<BookDetail> detail;
    // A database error is logged and ends the attempt here, so it does not escape into the Qt
    // event handler that made the call. A missing BookDao leaves `detail` empty, which the check
    // below catches.
    try {
        if (BookDao *dao = ServiceLocator::instance().tryGet<BookDao>())
            detail = firstValue(dao->getBookById(bookId));
    } catch (const std::exception &e) {
        Logger::get(QStringLiteral("ListenRoute")).error(QStringLiteral("read along failed"), e);
        return;
    }
    if (!detail)
        return;
    // An unsaved bookmark at the paragraph being read opens the reader there.
    BookNotes mark;
    mark.id = QString();
    mark.createAt = mark.updateAt = Timestamp::nowLocal();
    mark.bookId = bookId;
    // The controller's indexes can be negative before anything has been read; the bookmark then
    // points at the very beginning.
    mark.sectionIndex = std::max(0, listen().currentSectionIndex());
    mark.paragraphIndex = std::max(0, listen().currentParagraphIndex());
    mark.startIndex = 0;
    mark.type = NoteType::bookmark;
    mark.styleType = NoteStyleType::background;
    // The reader takes the listening page's place.
    openBook(context, detail->book, mark, true);
}

void installListen()
{
    // A failure of read-aloud shows once wherever it was started (reader, player or page).
    static QString shownError;
    // Runs on each changed signal, because the HTTP engine may come into being after this call.
    // The cast gives null for any other engine, and a callback already set is kept.
    QObject::connect(&listen(), &ListenController::changed, &listen(), [] {
        // An HTTP voice may have come by sync: its first use names the host the text goes to.
        if (auto *http = dynamic_cast<HttpTtsPlayer *>(listen().httpEngine()); http && !http->onFirstUse)
            http->onFirstUse = [](const QString &host) {
                showToast(pairedText("朗读文字将发送到 %1", "Text to read is sent to %1").arg(host));
            };
        const QString &error = listen().errorText();
        // The changed signal repeats while an error stands, so only a different text raises a
        // toast. An emptied error is remembered too, which lets the same failure show again when
        // it returns later.
        if (error != shownError) {
            shownError = error;
            if (!error.isEmpty())
                showToast(error);
        }
    });
    // The engine page can be reached as a route and as a settings section; each makes its own new
    // instance.
    registerRoutePage(routes::TtsEngineRoute, [](const RouteData &, AppRouter &) -> QWidget * { return new TtsEnginePage; });
    registerSettingsSection(SettingPageType::ttsEngine, [] { return new TtsEnginePage; });
    registerRoutePage(routes::ListenRoute,
                      [](const RouteData &, AppRouter &router) -> QWidget * { return new ListenRoutePage(router); });
}
