/*
 * Builds the reader's side panel: a pin button, a stack with the contents view and the notes list,
 * and two buttons that switch between them. The notes come from BookNotesNotifier, and each change
 * signal fills the list again from the notifier's value. The pin state is kept in the reader
 * configuration, not here: a click writes it, and configChanged brings it back to the button.
 */
#include "view/page/reader/ui/reader_sidebar.h"

#include "app/core/service_locator.h"
#include "theme/kit_theme.h"
#include "i18n/paired_text.h"
#include "view/page/notes/note_operations.h"
#include "view/page/notes/notes_list_model.h"
#include "view/page/notes/ui/notes_views.h"
#include "view/page/reader/book_notes_notifier.h"
#include "view/page/reader/note_view_controller.h"
#include "view/page/reader/reader_config_store.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/ui/reader_contents_panel.h"
#include "view/page/reader/ui/reader_top_bar.h"
#include "view/widgets/icons.h"
#include "view/widgets/page_scaffold.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// The icon is a glyph name set as text in the material icon font. Without a focus policy a click
// leaves the keyboard focus where it was.
QToolButton *iconButton(const QString &name, const QString &icon, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(icon);
    b->setFont(materialIconFont(22));
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}
} // namespace

// Finds the note by id and starts the note view at its index in the notifier's list. Null entries
// are skipped but still count: with ids 7, null, 9, note 9 gives index 2.
void startNoteViewAtNote(const BookNotes &note)
{
    ServiceLocator &locator = ServiceLocator::instance();
    NoteViewController *controller = locator.tryGet<NoteViewController>();
    BookNotesNotifier *notes = locator.tryGet<BookNotesNotifier>();
    if (!controller || !notes)
        return;
    int at = -1;
    for (int i = 0; i < int(notes->value().size()); ++i)
        if (notes->value()[std::size_t(i)] && notes->value()[std::size_t(i)]->id == note.id)
            at = i;
    controller->startNoteView(at);
    showReaderPanel({});
}


// The contents view and the notes tab are created without a parent; adding them to the stack makes
// it their owner.
ReaderSidebar::ReaderSidebar(QWidget *parent)
    : QWidget(parent), m_pin(new QToolButton(this)), m_stack(new QStackedWidget(this)),
      m_contents(new ReaderContentsView), m_filter(nullptr), m_notes(nullptr)
{
    setObjectName(QStringLiteral("ReaderSidebar"));
    ServiceLocator &locator = ServiceLocator::instance();
    ReaderController *controller = locator.tryGet<ReaderController>();
    // The callbacks look up their services when they run, not now, so a removal with no NotesDao
    // registered does nothing.
    m_filter = new ReaderNotesFilter(
        [](const QStringList &ids) {
            if (NotesDao *dao = ServiceLocator::instance().tryGet<NotesDao>())
                removeNotes(*dao, ids);
        },
        [](const BookNotes &note) { startNoteViewAtNote(note); }, this);
    BookNotesList::Options options;
    if (controller)
        options.book = controller->bookDetail().book;
    options.filter = m_filter;
    options.noun = pairedText("笔记", "Notes");
    // The tab's title bar: the panel has no title of its own, so it reads "Notes".
    auto *title = new QLabel(options.noun);
    title->setObjectName(QStringLiteral("NotesTabTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPixelSize(16);
    title->setFont(bold);
    title->setContentsMargins(0, 8, 0, 0);
    options.header = title;
    m_notes = new BookNotesList(options);
    // Both readers inset the notes panel by 16 on either side.
    auto *notesTab = new QWidget;
    auto *notesColumn = new QVBoxLayout(notesTab);
    notesColumn->setContentsMargins(16, 0, 16, 0);
    notesColumn->addWidget(m_notes);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *top = new QHBoxLayout;
    top->setContentsMargins(8, 4, 8, 0);
    top->addStretch(1);
    m_pin->setObjectName(QStringLiteral("pinSidebar"));
    m_pin->setAutoRaise(true);
    m_pin->setFocusPolicy(Qt::NoFocus);
    m_pin->setCursor(Qt::PointingHandCursor);
    top->addWidget(m_pin);
    column->addLayout(top);
    m_stack->addWidget(m_contents);
    m_stack->addWidget(notesTab);
    column->addWidget(m_stack, 1);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    column->addWidget(divider);
    auto *switcher = new QHBoxLayout;
    switcher->setContentsMargins(8, 4, 8, 4);
    m_tabs[0] = iconButton(QStringLiteral("contentsTab"), QStringLiteral("toc"), this);
    m_tabs[1] = iconButton(QStringLiteral("notesTab"), QStringLiteral("edit_note"), this);
    m_tabs[0]->setToolTip(pairedText("目录", "Contents"));
    m_tabs[1]->setToolTip(pairedText("笔记", "Notes"));
    for (int i = 0; i < 2; ++i) {
        m_tabs[i]->setCheckable(true);
        switcher->addWidget(m_tabs[i], 1);
        connect(m_tabs[i], &QToolButton::clicked, this, [this, i] { setTab(i); });
    }
    column->addLayout(switcher);
    // The click does not redraw the button itself; that happens when the changed configuration
    // comes back through configChanged below.
    connect(m_pin, &QToolButton::clicked, this, [] {
        updateReaderConfig(togglePinSidebar);
        showReaderPanel({ .durationMs = 0 });
    });
    connect(&ReaderConfigStore::instance(), &ReaderConfigStore::configChanged, this,
            [this](const ReaderConfig &previous, const ReaderConfig &next) {
                if (previous.pinSidebar != next.pinSidebar)
                    refreshPin();
            });
    if (BookNotesNotifier *notes = locator.tryGet<BookNotesNotifier>())
        connect(notes, &BookNotesNotifier::changed, this, &ReaderSidebar::refreshNotes);
    // The connections report only later changes, so the state that already exists is read once
    // here. setTab comes after m_tabs is filled, since it checks both buttons.
    refreshNotes();
    refreshPin();
    setTab(0);
}

int ReaderSidebar::tab() const { return m_stack->currentIndex(); }

// Any value but 1 selects the contents, so setTab(5) shows tab 0; tabButton follows the same rule.
void ReaderSidebar::setTab(int tab)
{
    m_stack->setCurrentIndex(tab == 1 ? 1 : 0);
    // A click has already flipped the checkable button, so both are set from the stack: clicking
    // the current tab would uncheck it, and this checks it again.
    for (int i = 0; i < 2; ++i)
        m_tabs[i]->setChecked(i == m_stack->currentIndex());
}

QToolButton *ReaderSidebar::tabButton(int tab) const { return tab == 1 ? m_tabs[1] : m_tabs[0]; }

// Hands over a complete new list, which is empty when there is no notifier. Null entries are
// dropped, so positions can differ from the notifier's: of A, null, B, the last is row 1 here but
// index 2 there. This is why startNoteViewAtNote searches by id.
void ReaderSidebar::refreshNotes()
{
    QList<BookNotes> rows;
    if (BookNotesNotifier *notes = ServiceLocator::instance().tryGet<BookNotesNotifier>())
        for (const BookNotePtr &note : notes->value())
            if (note)
                rows << *note;
    m_notes->setNotes(rows);
}

// The foreground colour is drawn into the icon, so a theme change needs a new icon and not just a
// repaint. The tooltip names what a click will do, not the current state: a pinned panel offers
// "Unpin".
void ReaderSidebar::refreshPin()
{
    const bool pinned = currentReaderConfig().pinSidebar;
    m_pin->setIcon(pinIcon(pinned, themeOf(this).colors.foreground));
    m_pin->setToolTip(pinned ? pairedText("取消固定", "Unpin") : pairedText("固定", "Pin"));
}

void ReaderSidebar::changeEvent(QEvent *event)
{
    // The pin is a picture in the colour of the moment: built before the panel is placed in the
    // reader, it is drawn again once the reader's colours arrive.
    if (event->type() == QEvent::PaletteChange)
        refreshPin();
    QWidget::changeEvent(event);
}

// The border takes the last pixel column, x = 239 at a width of 240, on the side where the page
// lies when the panel is pinned. It is drawn second because the background fill covers the whole
// rectangle.
void ReaderSidebar::paintEvent(QPaintEvent *)
{
    const KitColorScheme &colors = themeOf(this).colors;
    QPainter p(this);
    p.fillRect(rect(), colors.background);
    p.fillRect(QRect(width() - 1, 0, 1, height()), colors.border);
}
