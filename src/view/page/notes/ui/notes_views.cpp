/*
 * Shows a reader's notes: the books that have notes, and the notes of one book. NotesPage queries
 * one summary per book and feeds NoteBooksList; from 840 pixels of width it also places a
 * NotesBookPage beside it, below that a tap pushes a route. NotesBookPage listens to the book's
 * notes and totals and hands them to a BookNotesList, which sorts, filters and keeps one row per
 * note. The controls write to a shared ReaderNotesFilter, whose changed() makes the views refresh,
 * so the filter must outlive them. Deleted rows leave the screen through the database streams.
 */
#include "view/page/notes/ui/notes_views.h"

#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "app/router/app_router.h"
#include "app/router/route_args.h"
#include "app/ui/route_pages.h"
#include "data/database/dao/book_dao.h"
#include "data/database/dao/notes_dao.h"
#include "i18n/locale_settings.h"
#include "i18n/paired_text.h"
#include "settings/private_books.h"
#include "statistics/statistics_format.h"
#include "theme/kit_theme.h"
#include "view/page/bookshelf/cover_cache.h"
#include "view/page/bookshelf/ui/book_cover.h"
#include "view/page/bookshelf/ui/book_detail_views.h"
#include "view/page/bookshelf/ui/bookshelf_page.h"
#include "view/page/notes/note_operations.h"
#include "view/page/notes/ui/posters.h"
#include "view/painting/line_painter.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/breakpoints.h"
#include "view/widgets/confirm_dialog.h"
#include "view/widgets/expandable_text.h"
#include "view/widgets/flow_layout.h"
#include "view/widgets/icons.h"
#include "view/widgets/platform_links.h"
#include "view/widgets/note_styled_text.h"
#include "view/widgets/page_header.h"
#include "view/widgets/settings_tiles.h"
#include "view/widgets/toast.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

namespace {
const Logger &notesLog() { return Logger::get(QStringLiteral("NotesPage")); }

// Note texts, titles and chapter names go through here. Plain text format matters: a QLabel left
// to guess would render a note such as "<b>x</b>" as markup instead of showing it as written.
QLabel *plain(const QString &text, QWidget *parent = nullptr)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// The icon is the name of a glyph ("close", "delete"), which the material icon font draws as a
// picture; with another font the button would show the word itself.
QPushButton *iconButton(const QString &icon, const QString &tip)
{
    auto *b = ghostButton(icon);
    b->setProperty("iconButton", true);
    b->setFont(materialIconFont(20));
    b->setFixedSize(32, 32);
    b->setToolTip(tip);
    return b;
}

NotesDao &notesDao() { return ServiceLocator::instance().get<NotesDao>(); }

// Logs a failure and throws it on, so that the caller can tell it from success:
// confirmDeleteSelectedNotes shows its failure toast only because the exception reaches it.
void deleteNoteRows(const QStringList &ids)
{
    try {
        notesDao().deleteNotes(ids);
    } catch (const std::exception &e) {
        notesLog().error(QStringLiteral("deleting notes failed"), e);
        throw;
    }
}
} // namespace

// Ids whose notes are not in the given list are left out, so a selection made up only of such ids
// counts as empty and asks the user to select notes.
void copyNotesToClipboard(const QStringList &ids, const QList<BookNotes> &notes)
{
    const QList<BookNotes> present = notesWithIds(ids, notes);
    if (present.isEmpty()) {
        showToast(pairedText("请选择笔记", "Please select notes"));
        return;
    }
    const QString text = notesToCsv(ids, notes);
    QClipboard *clipboard = QApplication::clipboard();
    clipboard->setText(text);
    // setText reports no result, so the clipboard is read back and compared to learn whether the
    // copy took.
    if (clipboard->text() == text)
        showToast(pairedText("复制成功", "Copied successfully"));
    else
        showToast(pairedText("复制失败", "Copy failed"));
}

// Opens the folder that holds the file, not the file itself.
void openExportFolder(const QString &path)
{
    openLocalPath(QFileInfo(path).absolutePath());
}

// Writes the chosen notes to a file the user picks. The text and the suggested name are made
// before the save dialog opens; the dialog runs its own event loop, in which the caller's list can
// be rebuilt, so nothing after it reads ids, book or notes again.
void exportNotesToFile(const QStringList &ids, const BookEntry &book, const QList<BookNotes> &notes, QWidget *context)
{
    if (notesWithIds(ids, notes).isEmpty()) {
        showToast(pairedText("请选择笔记", "Please select notes"));
        return;
    }
    const QString text = notesToCsv(ids, notes);
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString path = QFileDialog::getSaveFileName(context, pairedText("导出笔记", "Export Notes"),
                                                      QDir(folder).filePath(notesExportFileName(book.title)),
                                                      QStringLiteral("CSV (*.csv *.txt)"));
    // An empty path means that the dialog was cancelled: no file and no toast.
    if (path.isEmpty())
        return;
    // QSaveFile writes to a temporary file and puts it in place on commit(). If opening, writing
    // or committing fails, a file that already had this name keeps its old content.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(notesExportBytes(text)) < 0 || !file.commit()) {
        notesLog().error(QStringLiteral("exporting notes failed: ") + file.errorString());
        showToast(pairedText("导出失败", "Export failed"));
        return;
    }
    notesLog().info(pairedText("导出笔记文件到: ", "Export notes to: ") + path);
    showToast(pairedText("导出成功", "Exported successfully"), pairedText("打开", "Open"), [path] { openExportFolder(path); });
}

// Asks first, then deletes through the filter's own delete function, so each host decides what
// deleting does. No row is removed from the list here: the list changes when its host hands it the
// new notes.
void confirmDeleteSelectedNotes(ReaderNotesFilter &filter, QWidget *context)
{
    // A copy, taken before the question is shown: the number in the message and the notes deleted
    // on confirming stay the same even if the selection changes while the dialog is open.
    const QStringList ids = filter.selectedIds();
    if (ids.isEmpty()) {
        showToast(pairedText("请选择笔记", "Please select notes"));
        return;
    }
    ConfirmDialog::Options o;
    o.title = pairedText("确定删除吗", "Confirm Delete");
    o.message = pairedText("删除后不可恢复，确定删除选中的 %1 条笔记吗？", "This operation cannot be undone. Are you sure you want to delete %1 notes?")
                    .arg(ids.size());
    o.destructive = true;
    // The dialog can outlive the page that owns the filter. The guarded pointer turns null then,
    // and confirming does nothing.
    QPointer<ReaderNotesFilter> guard(&filter);
    o.onConfirm = [guard, ids] {
        if (!guard)
            return;
        // Selection mode ends only after the delete has returned. If it throws, the mode and the
        // selected ids stay as they were, so the user can try again.
        try {
            guard->deleteNotes(ids);
            guard->setSelecting(false);
            showToast(pairedText("删除成功", "Deleted successfully"));
        } catch (...) {
            showToast(pairedText("删除失败", "Delete failed"));
        }
    };
    showAppDialog(context, new ConfirmDialog(o));
}

// ---- NoteListItem ----

NoteListItem::NoteListItem(const BookNotes &note, bool selecting, bool selected, QWidget *parent) : QFrame(parent), m_note(note)
{
    setObjectName(QStringLiteral("NoteListItem"));
    setFrameShape(QFrame::StyledPanel);
    auto *row = new QHBoxLayout(this);
    m_row = row;
    row->setContentsMargins(12, 10, 12, 10);
    // Measures how long the button is held. Its timeout is the long press, and whether it still
    // runs at release tells a tap from a hold.
    m_hold = new QTimer(this);
    m_hold->setSingleShot(true);
    m_hold->setInterval(kHoldMs);
    connect(m_hold, &QTimer::timeout, this, &NoteListItem::longPressed);
    auto *column = new QVBoxLayout;
    column->setSpacing(5);
    const QString comment = note.comment.value_or(QString()).trimmed();
    const QString description = note.description.value_or(QString()).trimmed();
    if (comment.isEmpty() && description.isEmpty()) {
        column->addWidget(plain(noteChapterLabel(note), this));
    } else if (note.type == NoteType::bookmark) {
        auto *text = plain(description, this);
        // Caps the text at six lines, with 4 pixels to spare: at a line spacing of 16 that is 16 *
        // 6 + 4 = 100 pixels.
        text->setMaximumHeight(text->fontMetrics().lineSpacing() * 6 + 4);
        column->addWidget(text);
    } else if (!comment.isEmpty()) {
        ExpandableText::Options o;
        o.text = comment;
        column->addWidget(new ExpandableText(o, this));
        auto *quote = new QWidget(this);
        auto *quoteRow = new QHBoxLayout(quote);
        quoteRow->setContentsMargins(0, 0, 0, 0);
        // Exists only for a note with a comment, and applyTheme relies on that: a set m_quoteBar
        // also means that the styled text is a quotation and has to be faded.
        m_quoteBar = new QFrame(quote);
        m_quoteBar->setFixedWidth(2);
        quoteRow->addWidget(m_quoteBar);
        // Made with an invalid colour, since the real one depends on the theme; applyTheme fills
        // it in.
        m_styledText = new NoteStyledText(description, QColor(), decorationStyleOf(note.styleType), QFont(), quote);
        quoteRow->addWidget(m_styledText, 1);
        column->addWidget(quote);
    } else {
        m_styledText = new NoteStyledText(description, QColor(), decorationStyleOf(note.styleType), QFont(), this);
        column->addWidget(m_styledText);
    }
    auto *footer = new QHBoxLayout;
    // The bookmark test comes first, so a bookmark that also has a comment still gets the bookmark
    // icon.
    const QString icon = note.type == NoteType::bookmark ? QStringLiteral("bookmark")
        : !comment.isEmpty()                            ? QStringLiteral("comment")
                                                        : QStringLiteral("border_color");
    footer->addWidget(new IconLabel(icon, 14, this));
    footer->addWidget(plain(relativeTimeText(QDateTime::fromMSecsSinceEpoch(note.createAt.millis())), this));
    footer->addStretch(1);
    auto *chapter = plain(noteChapterLabel(note), this);
    chapter->setAlignment(Qt::AlignRight);
    chapter->setMaximumHeight(chapter->fontMetrics().lineSpacing() * 4 + 2);
    footer->addWidget(chapter, 1);
    column->addSpacing(5);
    column->addLayout(footer);
    row->addLayout(column, 1);
    setSelection(selecting, selected);
    // The colours come from the theme of the moment: a theme switch paints them again.
    followAppTheme(this, [this] { applyTheme(); });
}

// Sets the colours that hang on the theme: the quote bar, the styled text and the background of a
// selected row. The first two are null in some layouts, hence the checks.
void NoteListItem::applyTheme()
{
    const AppTheme &theme = currentAppTheme();
    if (m_quoteBar)
        m_quoteBar->setStyleSheet(QStringLiteral("background: %1;").arg(theme.colors.mutedForeground.name()));
    if (m_styledText) {
        QColor colour = noteDisplayColor(m_note.styleColorType, theme.colors.primary);
        // Under a comment the quoted text is faded.
        if (m_quoteBar)
            colour.setAlphaF(0.5);
        m_styledText->setNote(m_note.description.value_or(QString()).trimmed(), colour, decorationStyleOf(m_note.styleType));
    }
    // markSelection returns early when the mark already matches, so a selected row would keep the
    // old theme's colour. Forgetting the mark forces it to paint again. An unselected row has an
    // empty style sheet with no colour in it and needs nothing.
    if (m_marked.value_or(false)) {
        m_marked.reset();
        markSelection();
    }
}

// Sets the style sheet only when the selection has really changed, as rebuild() calls setSelection
// on each row for every change of the filter. m_marked is empty at first, which equals neither
// true nor false, so the first call goes through.
void NoteListItem::markSelection()
{
    if (m_marked == m_selected)
        return;
    m_marked = m_selected;
    // The selector names this object, so the background does not spread to the labels and frames
    // inside the row.
    setStyleSheet(m_selected ? QStringLiteral("QFrame#NoteListItem { background: %1; }").arg(currentAppTheme().colors.secondary.name())
                             : QString());
}

// Brings the row in line with the filter. The check box is made the first time selection mode
// needs it and only hidden afterwards. Outside selection mode the row counts as unselected,
// whatever the second argument says.
void NoteListItem::setSelection(bool selecting, bool selected)
{
    // Runs from inside this row's own events (its check box, its tap, its long press): nothing
    // here may delete the row or its check box.
    if (selecting && !m_check) {
        m_check = new QCheckBox(this);
        m_check->setObjectName(QStringLiteral("NoteCheck"));
        connect(m_check, &QCheckBox::toggled, this, &NoteListItem::checked);
        m_row->insertWidget(0, m_check, 0, Qt::AlignTop);
    }
    if (m_check) {
        // Without the blocker setChecked would emit toggled, which goes on as checked() to the
        // filter's toggleSelected, and a refresh of the row would change the selection it is meant
        // to show.
        const QSignalBlocker quiet(m_check);
        m_check->setChecked(selecting && selected);
        m_check->setVisible(selecting);
    }
    m_selected = selecting && selected;
    markSelection();
}

// A press starts the hold timer, and one of three things follows: release before the timeout is a
// tap, the timeout is a long press, and moving too far first makes it neither.
void NoteListItem::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        m_pressPos = event->position().toPoint();
        m_hold->start();
    }
    QFrame::mousePressEvent(event);
}

void NoteListItem::mouseMoveEvent(QMouseEvent *event)
{
    // Past the system's drag distance the press is no longer a tap or a hold. Stopping the timer
    // rules out both, since the release handler takes a stopped timer for "not a tap".
    if (m_hold->isActive() && (event->position().toPoint() - m_pressPos).manhattanLength() > QApplication::startDragDistance())
        m_hold->stop();
    QFrame::mouseMoveEvent(event);
}

void NoteListItem::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_pressed) {
        m_pressed = false;
        // Has to be read before stop(), which would make it false in every case. After a long
        // press the timer has already run out, so letting go does not also send a tap that would
        // unselect the note just selected.
        const bool tap = m_hold->isActive();
        m_hold->stop();
        // Releasing outside the row calls the tap off, as with a button.
        if (tap && rect().contains(event->position().toPoint()))
            Q_EMIT tapped();
    }
    QFrame::mouseReleaseEvent(event);
}

// ---- NoteFilterSheet ----

NoteFilterSheet::NoteFilterSheet(ReaderNotesFilter &filter, QWidget *parent) : QWidget(parent), m_filter(filter)
{
    setObjectName(QStringLiteral("NoteFilterSheet"));
    auto *column = new QVBoxLayout(this);
    column->addWidget(plain(currentTranslations()->keyText("notes_filter_title")));
    auto *types = new QHBoxLayout;
    // The order is fixed: refresh() addresses these buttons by position, 0 for all, 1 for bookmark
    // and 2 for underline. A choice added or moved here needs the same change there.
    const QList<std::pair<QString, std::optional<NoteType>>> typeChoices {
        { currentTranslations()->keyText("notes_filter_all"), std::nullopt },
        { currentTranslations()->keyText("notes_filter_bookmark"), NoteType::bookmark },
        { currentTranslations()->keyText("notes_filter_highlight"), NoteType::underline },
    };
    for (const auto &[label, type] : typeChoices) {
        auto *b = secondaryButton(label);
        b->setCheckable(true);
        const std::optional<NoteType> value = type;
        connect(b, &QPushButton::clicked, this, [this, value] { m_filter.setType(value); });
        types->addWidget(b);
        m_types << b;
    }
    column->addLayout(types);
    column->addSpacing(20);
    column->addWidget(plain(currentTranslations()->keyText("notes_filter_color")));
    auto *colours = new QHBoxLayout;
    colours->setSpacing(8);
    // The buttons are added in the order of names(), and refresh() finds the colour of button i by
    // taking name i again. The styles below follow the same rule.
    for (const QString &name : EnumInfo<NoteStyleColor>::names()) {
        const NoteStyleColor c = *enumByName<NoteStyleColor>(name);
        auto *b = new QPushButton(this);
        b->setFixedSize(20, 20);
        b->setCheckable(true);
        // A radius of 10 on a button of 20 x 20 makes it a full circle.
        b->setStyleSheet(QStringLiteral("QPushButton { background: %1; border-radius: 10px; color: white; border: none; }")
                             .arg(noteStyleColorValue(c).name()));
        // Icon font, because refresh() sets the text "check" on a chosen colour, to be drawn as a
        // tick.
        b->setFont(materialIconFont(12));
        connect(b, &QPushButton::clicked, this, [this, c] { m_filter.toggleColour(c); });
        colours->addWidget(b);
        m_colours << b;
    }
    colours->addStretch(1);
    column->addLayout(colours);
    column->addSpacing(20);
    column->addWidget(plain(currentTranslations()->keyText("notes_filter_style")));
    // Tiles of 50 x 50: the style's icon over its label in small type, wrapping onto more runs.
    auto *styleBox = new QWidget(this);
    auto *styles = new FlowLayout(styleBox, 8, 8);
    for (const QString &name : EnumInfo<NoteStyleType>::names()) {
        const NoteStyleType s = *enumByName<NoteStyleType>(name);
        auto *b = new QPushButton(styleBox);
        b->setObjectName(QStringLiteral("NoteStyleTile"));
        b->setCheckable(true);
        b->setFixedSize(50, 50);
        b->setAccessibleName(noteStyleLabel(s));
        auto *tile = new QVBoxLayout(b);
        tile->setContentsMargins(2, 4, 2, 4);
        tile->setSpacing(2);
        auto *icon = new IconLabel(noteStyleIconName(s), 20, b);
        icon->setAlignment(Qt::AlignCenter);
        auto *label = new QLabel(noteStyleLabel(s), b);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        QFont small = label->font();
        small.setPixelSize(10);
        label->setFont(small);
        for (QWidget *part : { static_cast<QWidget *>(icon), static_cast<QWidget *>(label) }) {
            // The icon and the label lie on top of the button. Without this they could take the
            // mouse events, and a click on them might not reach the tile.
            part->setAttribute(Qt::WA_TransparentForMouseEvents);
            tile->addWidget(part, 0, Qt::AlignHCenter);
        }
        connect(b, &QPushButton::clicked, this, [this, s] { m_filter.toggleStyle(s); });
        styles->addWidget(b);
        m_styles << b;
    }
    column->addWidget(styleBox);
    column->addSpacing(20);
    auto *reset = primaryButton(pairedText("重置", "Reset"));
    connect(reset, &QPushButton::clicked, this, [this] {
        m_filter.reset();
        closeDialog(this);
    });
    column->addWidget(reset);
    connect(&m_filter, &ReaderNotesFilter::changed, this, &NoteFilterSheet::refresh);
    followAppTheme(this, [this] { refresh(); });
}

// Sets every button from the filter. This also corrects the buttons themselves: a checkable button
// flips on each click, so clicking the type already chosen would leave it unchecked until
// changed() brings it back here. setChecked does not emit clicked, so nothing is written to the
// filter from here.
void NoteFilterSheet::refresh()
{
    const std::optional<NoteType> type = m_filter.type();
    m_types[0]->setChecked(!type);
    m_types[1]->setChecked(type == NoteType::bookmark);
    m_types[2]->setChecked(type == NoteType::underline);
    const QStringList colourNames = EnumInfo<NoteStyleColor>::names();
    for (int i = 0; i < m_colours.size(); ++i) {
        const bool on = m_filter.colours().contains(*enumByName<NoteStyleColor>(colourNames[i]));
        m_colours[i]->setChecked(on);
        m_colours[i]->setText(on ? QStringLiteral("check") : QString());
    }
    const QStringList styleNames = EnumInfo<NoteStyleType>::names();
    const AppTheme &theme = currentAppTheme();
    for (int i = 0; i < m_styles.size(); ++i) {
        const bool on = m_filter.styles().contains(*enumByName<NoteStyleType>(styleNames[i]));
        m_styles[i]->setChecked(on);
        // A chosen tile is filled with the primary colour, its icon and label in its foreground.
        m_styles[i]->setStyleSheet(on ? QStringLiteral("QPushButton { background: %1; border: none; border-radius: 6px; }")
                                            .arg(theme.colors.primary.name())
                                      : QStringLiteral("QPushButton { background: %1; border: none; border-radius: 6px; }")
                                            .arg(theme.colors.secondary.name()));
        const QColor ink = on ? theme.colors.primaryForeground : theme.colors.foreground;
        // The tile's own style sheet is limited to QPushButton and gives the labels no colour, so
        // they are styled one by one.
        for (QLabel *part : m_styles[i]->findChildren<QLabel *>())
            part->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(ink.name()));
    }
}

void openNoteFilterSheet(ReaderNotesFilter &filter, QWidget *context)
{
    showAdaptiveDialog(context, new NoteFilterSheet(filter));
}

// ---- BookNotesList ----

BookNotesList::BookNotesList(Options options, QWidget *parent) : QWidget(parent), m_options(std::move(options))
{
    setObjectName(QStringLiteral("BookNotesList"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    if (m_options.header)
        column->addWidget(m_options.header);
    // The buttons keep their width and wrap onto a second run in a narrow host (the reader's side
    // panel): scrolled sideways the fourth one was cut at the panel's edge.
    auto *strip = new QWidget(this);
    strip->setObjectName(QStringLiteral("NotesListToolbar"));
    auto *bar = new FlowLayout(strip, 8, 8);
    bar->setContentsMargins(0, 0, 0, 0);
    m_filterButton = secondaryButton(currentTranslations()->keyText("notes_list_filter"));
    m_search = secondaryButton(currentTranslations()->keyText("notes_list_search"));
    m_order = secondaryButton(QString());
    m_select = secondaryButton(currentTranslations()->keyText("notes_list_select"));
    m_filterButton->setVisible(m_options.offerFilter);
    m_search->setVisible(m_options.offerSearch);
    for (QPushButton *b : { m_filterButton, m_search, m_order, m_select }) {
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        bar->addWidget(b);
    }
    QWidget *toolbar = strip;
    m_toolbar = toolbar;
    column->addWidget(m_toolbar);
    m_searchField = new QLineEdit(this);
    m_searchField->setPlaceholderText(currentTranslations()->keyText("notes_list_search_placeholder"));
    m_searchField->setClearButtonEnabled(true);
    m_searchField->hide();
    column->addWidget(m_searchField);

    m_selectionBar = new QWidget(this);
    auto *sel = new QHBoxLayout(m_selectionBar);
    sel->setContentsMargins(0, 0, 0, 0);
    auto *close = iconButton(QStringLiteral("close"), pairedText("取消", "Cancel"));
    m_selectionTitle = plain(QString(), m_selectionBar);
    m_delete = iconButton(QStringLiteral("delete"), pairedText("删除", "Delete"));
    m_menu = iconButton(QStringLiteral("more_vert"), QString());
    sel->addWidget(close);
    sel->addWidget(m_selectionTitle, 1);
    sel->addWidget(m_delete);
    sel->addWidget(m_menu);
    m_selectionBar->hide();
    column->addWidget(m_selectionBar);

    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    auto *inner = new QWidget;
    m_rows = new QVBoxLayout(inner);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(6);
    // The stretch stays last and keeps a short list at the top; rebuild() inserts the rows at 0,
    // 1, 2 and so on, in front of it.
    m_rows->addStretch(1);
    m_scroll->setWidget(inner);
    column->addWidget(m_scroll, 1);
    m_empty = new EmptyState(currentTranslations()->keyText("notes_page_no_notes"));
    column->addWidget(m_empty, 1);

    ReaderNotesFilter *filter = m_options.filter;
    connect(m_filterButton, &QPushButton::clicked, this, [this, filter] { openNoteFilterSheet(*filter, this); });
    // Closing the field also ends the search, otherwise the list would stay narrowed with nothing
    // on screen to show why. clear() reaches the filter only if the field held text; the call
    // after it covers a search text that was set elsewhere.
    connect(m_search, &QPushButton::clicked, this, [this, filter] {
        const bool show = !m_searchField->isVisible();
        m_searchField->setVisible(show);
        if (show)
            m_searchField->setFocus();
        if (!show) {
            m_searchField->clear();
            filter->setSearchText(QString());
        }
    });
    connect(m_searchField, &QLineEdit::textChanged, this, [filter](const QString &text) { filter->setSearchText(text); });
    // Switches between the two orders and stores the choice. The list is not sorted here: the
    // setting's changed signal leads to rebuild(), in every open list alike, because they share
    // this one setting.
    connect(m_order, &QPushButton::clicked, this, [] {
        const SortType next = noteSortTypeSetting().state() == SortType::time ? SortType::chapter : SortType::time;
        noteSortTypeSetting().setPersistedSetting(next);
    });
    connect(&noteSortTypeSetting(), &SettingEntryBase::changed, this, &BookNotesList::rebuild);
    connect(m_select, &QPushButton::clicked, this, [filter] { filter->setSelecting(true); });
    connect(close, &QPushButton::clicked, this, [filter] { filter->setSelecting(false); });
    connect(m_delete, &QPushButton::clicked, this, [this, filter] { confirmDeleteSelectedNotes(*filter, this); });
    connect(m_menu, &QPushButton::clicked, this, [this, filter] {
        QMenu menu(this);
        // The menu is made anew at each click, so the counts behind the enabled states are those
        // of this moment. With 3 of 10 shown notes selected, share is disabled (it takes exactly
        // one), while select all, deselect all, copy and delete are enabled.
        const int selected = int(notesWithIds(filter->selectedIds(), m_shown).size());
        menu.addAction(currentTranslations()->keyText("notes_list_export"), this, &BookNotesList::exportSelected);
        menu.addAction(currentTranslations()->keyText("notes_list_share"), this, [this, filter] {
            const QList<BookNotes> chosen = notesWithIds(filter->selectedIds(), m_shown);
            if (chosen.isEmpty())
                return;
            const BookNotes &n = chosen.first();
            showNotePoster(NotePoster { m_options.book.title, m_options.book.author.value_or(QString()), n.sectionName.value_or(QString()),
                                        n.description.value_or(QString()), n.comment,
                                        QDateTime::fromMSecsSinceEpoch(n.createAt.millis()) },
                           this);
        })->setEnabled(selected == 1);
        menu.addAction(currentTranslations()->keyText("notes_list_copy"), this, &BookNotesList::copySelected)->setEnabled(selected > 0);
        menu.addSeparator();
        menu.addAction(currentTranslations()->keyText("notes_list_select_all"), this, &BookNotesList::selectAllShown)->setEnabled(selected < m_shown.size());
        menu.addAction(currentTranslations()->keyText("notes_list_deselect_all"), this, &BookNotesList::deselectAll)->setEnabled(selected > 0);
        menu.addSeparator();
        menu.addAction(pairedText("删除", "Delete"), this, [this, filter] { confirmDeleteSelectedNotes(*filter, this); })
            ->setEnabled(selected > 0);
        menu.exec(m_menu->mapToGlobal(QPoint(0, m_menu->height())));
    });
    connect(filter, &ReaderNotesFilter::changed, this, &BookNotesList::rebuild);
    rebuild();
}

// Takes the full, unfiltered notes of the book. Sorting and filtering happen in rebuild(), so the
// host can pass them in whatever order it has.
void BookNotesList::setNotes(QList<BookNotes> notes)
{
    m_notes = std::move(notes);
    rebuild();
}

QList<NoteListItem *> BookNotesList::rows() const { return m_items; }

void BookNotesList::selectAllShown()
{
    // Only the notes the filter shows: a delete must never reach notes the user cannot see.
    QStringList ids;
    for (const BookNotes &n : m_shown)
        ids << n.id;
    m_options.filter->setSelectedIds(ids);
}

// Empties the selection but leaves selection mode on; the close button is what ends the mode.
void BookNotesList::deselectAll() { m_options.filter->setSelectedIds({}); }

void BookNotesList::copySelected() { copyNotesToClipboard(m_options.filter->selectedIds(), m_shown); }

void BookNotesList::exportSelected() { exportNotesToFile(m_options.filter->selectedIds(), m_options.book, m_shown, this); }

// Derives all that is shown from m_notes, the sort setting and the filter. It runs on new notes,
// on a changed sort order and on every change of the filter, so it has to give the same result
// when repeated. m_shown is set first, because the menu, copy, export and select all work on it.
void BookNotesList::rebuild()
{
    ReaderNotesFilter &filter = *m_options.filter;
    QList<BookNotes> sorted = m_notes;
    sortNotes(sorted, noteSortTypeSetting().state());
    m_shown = filterNotes(filter, sorted);
    // Selected ids whose notes are no longer shown drop out.
    QStringList kept;
    for (const QString &id : filter.selectedIds())
        if (!notesWithIds({ id }, m_shown).isEmpty())
            kept << id;
    // Example: a, b and c are selected and a new colour filter hides b. kept is a, c, the filter
    // is told, and its changed() enters this method again, now with nothing to drop. Going on here
    // after that would repeat the work on the rows.
    if (kept != filter.selectedIds()) {
        filter.setSelectedIds(kept);
        return; // changed() rebuilds
    }
    // Rows stay and change in place: this runs from inside a row's own tap, check box toggle or
    // long press, and that row must outlive its event. Only rows whose note is gone or changed
    // are replaced, and those are deleted once the event is over.
    QHash<QString, NoteListItem *> previous;
    for (NoteListItem *item : std::as_const(m_items))
        previous.insert(item->note().id, item);
    QList<NoteListItem *> next;
    for (const BookNotes &n : std::as_const(m_shown)) {
        // take() removes each reused row from the map, so what is left after the loop is what has
        // to go. A row whose note has changed is put back for that reason and a new one is made:
        // with notes a and b, editing b keeps the row of a and replaces that of b.
        NoteListItem *item = previous.take(n.id);
        if (item && !(item->note() == n)) {
            previous.insert(n.id, item);
            item = nullptr;
        }
        if (!item)
            item = makeRow(n);
        item->setSelection(filter.selecting(), filter.selectedIds().contains(n.id));
        next << item;
    }
    for (NoteListItem *gone : std::as_const(previous)) {
        m_rows->removeWidget(gone);
        gone->hide();
        gone->deleteLater();
    }
    // Compares the row pointers in order. When only the selection changed they are the same, and
    // the layout is left alone.
    if (next != m_items) {
        for (NoteListItem *item : std::as_const(next))
            m_rows->removeWidget(item);
        for (int i = 0; i < next.size(); ++i)
            m_rows->insertWidget(i, next[i]);
    }
    m_items = next;
    refreshBars();
}

// Makes a row and connects it to the filter. The handlers hold copies of the id and the note;
// these do not go stale, since a changed note gets a new row. In selection mode a tap toggles the
// note, otherwise it opens it.
NoteListItem *BookNotesList::makeRow(const BookNotes &n)
{
    ReaderNotesFilter &filter = *m_options.filter;
    auto *item = new NoteListItem(n, filter.selecting(), filter.selectedIds().contains(n.id), m_scroll->widget());
    const QString id = n.id;
    const BookNotes note = n;
    connect(item, &NoteListItem::tapped, this, [&filter, id, note] {
        if (filter.selecting())
            filter.toggleSelected(id, !filter.selectedIds().contains(id));
        else
            filter.openNote(note);
    });
    connect(item, &NoteListItem::longPressed, this, [&filter, id] {
        // The order matters: switching selection mode on empties the selection, so the id has to
        // be set afterwards.
        filter.setSelecting(true);
        filter.setSelectedIds({ id });
    });
    connect(item, &NoteListItem::checked, this, [&filter, id](bool on) { filter.toggleSelected(id, on); });
    return item;
}

// Shows either the toolbar or the selection bar, and neither without notes. The empty state goes
// by all notes of the book, not by the filtered ones: if the filter hides every note, the toolbar
// stays, so that the filter can be changed back.
void BookNotesList::refreshBars()
{
    ReaderNotesFilter &filter = *m_options.filter;
    const bool any = !m_notes.isEmpty();
    m_empty->setVisible(!any);
    m_scroll->setVisible(any);
    m_toolbar->setVisible(any && !filter.selecting());
    m_selectionBar->setVisible(any && filter.selecting());
    // This line can hide the search field but not open it; opening is left to the search button.
    m_searchField->setVisible(any && !filter.selecting() && m_options.offerSearch && m_searchField->isVisible());
    // The button names the order that a click switches to, not the present one: sorted by chapter,
    // it reads "Time".
    m_order->setText(noteSortTypeSetting().state() == SortType::chapter ? pairedText("时间", "Time") : pairedText("章节", "Chapter"));
    const int count = int(filter.selectedIds().size());
    m_selectionTitle->setText(pairedText("%1 条%2", "%1 %2").arg(count).arg(m_options.noun));
    m_delete->setEnabled(count > 0);
}

// ---- NotesBookPage ----

NotesBookPage::NotesBookPage(const QString &bookId, bool showHeader, ReaderNotesFilter *filter, bool offerSearch, QWidget *parent)
    : QWidget(parent), m_bookId(bookId), m_filter(filter), m_offerSearch(offerSearch), m_showHeader(showHeader)
{
    setObjectName(QStringLiteral("NotesBookPage"));
    if (!m_filter) {
        m_ownFilter = std::make_unique<ReaderNotesFilter>(
            [](const QStringList &ids) { deleteNoteRows(ids); },
            [this](const BookNotes &note) {
                // If the book can no longer be found, opening the note does nothing.
                if (const std::optional<BookDetail> d = firstValue(ServiceLocator::instance().get<BookDao>().getBookById(note.bookId)))
                    openBook(this, d->book, note);
            });
        m_filter = m_ownFilter.get();
    }
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    QPointer<NotesBookPage> self(this);
    // Notes and totals arrive in either order. Notes that come first wait in m_latest until
    // showTotals builds the list; later ones go to the list directly.
    m_notes = notesDao().watchNotesOfBook(bookId).listen([self](const QList<BookNotes> &notes) {
        if (!self)
            return;
        self->m_latest = notes;
        if (self->m_list) {
            self->m_list->setNotes(notes);
            // The card's notes count follows the list.
            if (self->m_lastTotals)
                self->showTotals(*self->m_lastTotals);
        }
    });
    m_totals = ServiceLocator::instance().get<ReadRecordDao>().watchBookReadTotals(bookId).listen(
        [self](const std::optional<BookReadTotals> &totals) {
            if (self && totals)
                self->showTotals(*totals);
        });
}

// The order matters. Child widgets are deleted by the base class, after the members of this class
// are gone, so the list would outlive m_ownFilter, to which it holds a pointer. Deleting it here
// comes first; the streams are cancelled before that, so that they deliver nothing more.
NotesBookPage::~NotesBookPage()
{
    m_notes.cancel();
    m_totals.cancel();
    delete m_list;
}

// The first call builds the page: header if wanted, card and list. Later calls only exchange the
// card, which leaves the list with its scroll position and selection in place. m_list being set
// marks the difference, and m_card is set by then too.
void NotesBookPage::showTotals(const BookReadTotals &totals)
{
    m_lastTotals = totals;
    auto *card = new BookReadingCard({ totals, false, int(m_latest.size()), {} });
    if (m_list) {
        // The card holds no state: a new one replaces it. The old one may be handling an event
        // of its own ("Continue Reading" writes the book row), so it goes afterwards.
        QLayout *box = m_card->layout();
        // takeAt hands over the layout item but leaves the widget alive, so the two are disposed
        // of separately.
        while (QLayoutItem *item = box->takeAt(0)) {
            if (QWidget *old = item->widget()) {
                old->hide();
                old->deleteLater();
            }
            delete item;
        }
        box->addWidget(card);
        return;
    }
    auto *column = static_cast<QVBoxLayout *>(layout());
    if (m_showHeader) {
        PageHeader::Options header;
        header.title = pairedText("笔记", "Notes");
        column->addWidget(new PageHeader(header));
    }
    m_card = new QWidget;
    m_card->setObjectName(QStringLiteral("NotesBookCard"));
    auto *box = new QVBoxLayout(m_card);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(card);
    BookNotesList::Options o;
    o.book = totals.book;
    // The list puts the card into its own layout and so becomes its parent; the card goes when the
    // list is deleted.
    o.header = m_card;
    o.filter = m_filter;
    o.offerSearch = m_offerSearch;
    o.noun = pairedText("笔记", "Notes");
    m_list = new BookNotesList(o, this);
    m_list->setNotes(m_latest);
    column->addWidget(m_list, 1);
}

// ---- NoteBooksList ----

NoteBooksList::NoteBooksList(ReaderNotesFilter &filter, bool showSelection, QWidget *parent)
    : QWidget(parent), m_filter(filter), m_showSelection(showSelection), m_search(new QLineEdit), m_coverCache(new CoverImageCache(this))
{
    connect(m_coverCache, &CoverImageCache::updated, this, [this](const QString &bookId) {
        for (int i = 0; i < m_summaries.size(); ++i)
            if (m_summaries[i].book.id == bookId)
                refreshCover(i);
    });
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(16);
    m_search->setPlaceholderText(currentTranslations()->keyText("notes_list_search_placeholder"));
    m_search->setClearButtonEnabled(true);
    m_search->setText(filter.searchText().value_or(QString()));
    outer->addWidget(m_search);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *inner = new QWidget;
    m_column = new QVBoxLayout(inner);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(10);
    m_column->addStretch(1);
    scroll->setWidget(inner);
    outer->addWidget(scroll, 1);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) { m_filter.setSearchText(text); });
    connect(&m_filter, &ReaderNotesFilter::changed, this, [this] {
        const QString text = m_filter.searchText().value_or(QString());
        // Field and filter update each other. Writing only a different text ends the round, and it
        // also keeps the cursor in place while the user types, as setText would move it to the
        // end.
        if (m_search->text() != text)
            m_search->setText(text);
    });
    followAppTheme(this, [this] { restyle(); });
}

// Replaces the rows when the summaries or the loading state differ, and otherwise only restyles
// them. While loading, five disabled placeholder rows stand in for the books. rowTapped gives a
// position in the list passed here, so the owner has to keep the same list to look it up.
void NoteBooksList::setSummaries(const QList<BookNotesSummary> &summaries, std::optional<int> selected, bool loading)
{
    m_selected = selected;
    // A tap on a row selects it and comes back here from inside that row's click: unchanged rows
    // only change their look, and replaced rows go once the event is over.
    if (m_built && summaries == m_summaries && loading == m_loading) {
        restyle();
        return;
    }
    m_built = true;
    m_summaries = summaries;
    m_loading = loading;
    for (QPushButton *b : std::as_const(m_rowButtons)) {
        m_column->removeWidget(b);
        b->hide();
        b->deleteLater();
    }
    m_rowButtons.clear();
    m_rowCovers.clear();
    const int count = loading ? 5 : int(summaries.size());
    for (int i = 0; i < count; ++i) {
        auto *b = new QPushButton;
        b->setObjectName(QStringLiteral("NoteBookRow"));
        b->setMinimumHeight(94);
        auto *row = new QHBoxLayout(b);
        row->setContentsMargins(16, 8, 16, 8);
        row->setSpacing(10);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(4);
        if (!loading) {
            const BookNotesSummary &s = summaries[i];
            texts->addWidget(plain(pairedText("%1 条笔记", "%1 Notes").arg(s.notesCount)));
            auto *title = plain(s.book.title);
            QFont f = title->font();
            f.setBold(true);
            title->setFont(f);
            texts->addWidget(title);
            texts->addWidget(plain(pairedText("已读 ", "Read ") + formatDurationText(s.readSeconds, true) + QStringLiteral(" · ")
                                   + formatWordCountText(s.readWordCount)));
        }
        row->addLayout(texts, 1);
        auto *cover = new BookCover(b);
        cover->setObjectName(QStringLiteral("NoteBookCover"));
        cover->setFixedSize(60, 78);
        cover->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(cover, 0, Qt::AlignVCenter);
        b->setEnabled(!loading);
        connect(b, &QPushButton::clicked, this, [this, i] { Q_EMIT rowTapped(i); });
        // The last item of the layout is the stretch; inserting before it keeps the rows in order
        // and at the top.
        m_column->insertWidget(m_column->count() - 1, b);
        m_rowButtons << b;
        m_rowCovers << cover;
        // Comes after the cover was added to m_rowCovers, as refreshCover looks it up there by its
        // index.
        refreshCover(i);
    }
    restyle();
}

void NoteBooksList::restyle()
{
    for (int i = 0; i < m_rowButtons.size(); ++i) {
        // An empty m_selected equals no index, so no row is marked then.
        const bool isSelected = m_showSelection && m_selected == i;
        m_rowButtons[i]->setStyleSheet(
            isSelected ? QStringLiteral("QPushButton#NoteBookRow { background: %1; border: none; border-radius: 8px; text-align: left; }")
                             .arg(currentAppTheme().colors.secondary.name())
                       : QStringLiteral("QPushButton#NoteBookRow { background: transparent; border: 1px solid %1; border-radius: 8px; }")
                             .arg(currentAppTheme().colors.border.name()));
    }
}

// Also called when the cache reports a cover. The row may then show a placeholder, so the book is
// read only when the list is not loading and the index lies within the summaries.
void NoteBooksList::refreshCover(int i)
{
    if (i < 0 || i >= m_rowCovers.size())
        return;
    BookCoverSpec spec;
    spec.radius = 4;
    spec.loading = m_loading;
    if (!m_loading && i < m_summaries.size()) {
        const NotesSummaryBook &book = m_summaries[i].book;
        // Decoded on the worker pool; until then the default cover stands in.
        spec.image = m_coverCache->cover(CoverSource { book.id, book.coverUrl, book.coverThumb });
        spec.title = book.title;
        spec.type = book.type;
    }
    m_rowCovers[i]->setSpec(spec);
}

// ---- NotesPage ----

NotesPage::NotesPage(AppRouter &router, QWidget *parent)
    : QWidget(parent), m_router(router),
      m_filter(std::make_unique<ReaderNotesFilter>([](const QStringList &ids) { deleteNoteRows(ids); },
                                                   [this](const BookNotes &note) {
                                                       if (const std::optional<BookDetail> d = firstValue(
                                                               ServiceLocator::instance().get<BookDao>().getBookById(note.bookId)))
                                                           openBook(this, d->book, note);
                                                   }))
{
    setObjectName(QStringLiteral("NotesPage"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header = makeHeader(false);
    column->addWidget(m_header);
    m_split = new QSplitter(Qt::Horizontal, this);
    auto *left = new QWidget;
    auto *leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(16, 0, 16, 16);
    m_list = new NoteBooksList(*m_filter, true, left);
    leftColumn->addWidget(m_list);
    left->setMinimumWidth(220);
    m_right = new QWidget;
    auto *rightColumn = new QVBoxLayout(m_right);
    rightColumn->setContentsMargins(16, 16, 16, 16);
    m_split->addWidget(left);
    m_split->addWidget(m_right);
    m_split->setStretchFactor(1, 1);
    m_split->setSizes({ 300, 700 });
    column->addWidget(m_split, 1);
    m_empty = new QWidget;
    auto *emptyColumn = new QVBoxLayout(m_empty);
    column->addWidget(m_empty, 1);
    m_empty->hide();
    connect(m_list, &NoteBooksList::rowTapped, this, &NotesPage::select);
    connect(m_filter.get(), &ReaderNotesFilter::changed, this, [this] {
        // changed() also fires for colours, styles and selection, none of which affect the
        // summaries. Only a different search text is worth a new query.
        if (m_filter->searchText() != m_lastSearch)
            query();
    });
    connect(&PrivateBooks::instance(), &PrivateBooks::hiddenChanged, this, &NotesPage::query);
    Q_UNUSED(emptyColumn);
    query();
    // The counts follow the notes (and the books' titles and privacy) wherever they change.
    QPointer<NotesPage> self(this);
    // Watches the two tables and only signals that something changed; the reading is done by
    // query(). The flag is shared because the listener may be copied, and it is cleared on the
    // first call, before the page pointer is looked at.
    m_notesChanges = ServiceLocator::instance()
                         .get<AppDatabase>()
                         .watch<bool>({ QStringLiteral("book_notes"), QStringLiteral("book") }, [] { return true; })
                         .listen([self, first = std::make_shared<bool>(true)](bool) {
                             // The first answer comes at once: the query above has just run.
                             if (!std::exchange(*first, false) && self)
                                 self->queryLater();
                         });
}

// The book page uses m_filter, which is a member and would be destroyed before the child widgets.
// So the page is deleted here, while the filter still exists.
NotesPage::~NotesPage()
{
    m_notesChanges.cancel();
    delete m_bookPage.data();
}

QWidget *NotesPage::makeHeader(bool small)
{
    PageHeader::Options header;
    header.title = pairedText("笔记", "Notes");
    // The narrow page has no sidebar: its back button leads out of it.
    header.showBack = small;
    m_headerSmall = small;
    return new PageHeader(header);
}

// Gathers several changes into one query: of three notifications in the same turn of the event
// loop the first sets the timer and the others return. With this page as its context, the timer
// does not fire once the page is gone.
void NotesPage::queryLater()
{
    if (m_queryPending)
        return;
    m_queryPending = true;
    QTimer::singleShot(0, this, [this] {
        m_queryPending = false;
        query();
    });
}

// Reads the summaries for the present search text, takes out private books while they are hidden,
// and lays the page out again. If reading fails, it is logged and the page keeps what it shows.
// m_lastSearch is set first, so that later filter changes with the same text do not query again.
void NotesPage::query()
{
    m_lastSearch = m_filter->searchText();
    QList<BookNotesSummary> summaries;
    try {
        summaries = selectNotesSummaries(ServiceLocator::instance().get<AppDatabase>(), m_lastSearch);
    } catch (const std::exception &e) {
        notesLog().error(QStringLiteral("reading the notes summaries failed"), e);
        return;
    }
    if (privateBooksHidden()) {
        QList<BookNotesSummary> shown;
        for (const BookNotesSummary &s : summaries)
            if (!s.book.isPrivate)
                shown << s;
        summaries = shown;
    }
    m_summaries = summaries;
    m_loading = false;
    // The selection is a position in m_summaries and has to stay within it. With position 4
    // selected and three books left, it goes back to 0; with no books it is empty. layoutForWidth
    // indexes with it unchecked.
    if (m_summaries.isEmpty())
        m_selected.reset();
    else if (!m_selected || *m_selected >= m_summaries.size())
        m_selected = 0;
    layoutForWidth();
}

// On a narrow page the tap opens the book as a page of its own and the selection stays as it was;
// on a wide one it changes the right pane.
void NotesPage::select(int index)
{
    if (index < 0 || index >= m_summaries.size())
        return;
    if (width() < 840) {
        NotesBookRouteArgs args;
        args.bookId = m_summaries[index].book.id;
        m_router.push(routes::NotesBookRoute, args);
        return;
    }
    m_selected = index;
    layoutForWidth();
}

// Brings all parts in line with the width, the summaries and the selection. It runs after every
// query, selection and resize, so each step has to cope with finding nothing to change: the header
// is replaced only when its kind differs, and setSummaries merely restyles for equal input.
void NotesPage::layoutForWidth()
{
    const bool wide = width() >= 840;
    const bool empty = !m_loading && m_summaries.isEmpty();
    // This breakpoint decides only about the header; whether the right pane is shown depends on
    // the 840 pixels above.
    if (const bool small = matchesBreakpoint(smallWindow, this); small != m_headerSmall) {
        QWidget *old = m_header;
        m_header = makeHeader(small);
        static_cast<QVBoxLayout *>(layout())->insertWidget(0, m_header);
        old->hide();
        old->deleteLater();
    }
    // Only the wide page shows which book the right pane holds.
    m_list->setSummaries(m_summaries, wide ? m_selected : std::nullopt, m_loading);
    m_split->setVisible(!empty);
    m_right->setVisible(wide);
    // The empty state: a search that found nothing offers Reset.
    delete m_empty->findChild<QWidget *>(QStringLiteral("NotesEmpty"));
    m_empty->setVisible(empty);
    if (empty) {
        auto *box = new QWidget(m_empty);
        box->setObjectName(QStringLiteral("NotesEmpty"));
        auto *boxColumn = new QVBoxLayout(box);
        const bool searching = !m_filter->searchText().value_or(QString()).isEmpty();
        boxColumn->addWidget(new EmptyState(searching ? pairedText("没有找到相关内容", "No related content found") : currentTranslations()->keyText("notes_page_no_notes")));
        if (searching) {
            auto *reset = secondaryButton(pairedText("重置", "Reset"));
            connect(reset, &QPushButton::clicked, this, [this] { m_filter->setSearchText(QString()); });
            boxColumn->addWidget(reset, 0, Qt::AlignCenter);
        }
        m_empty->layout()->addWidget(box);
    }
    // The id of the book the right pane should hold, empty if it should hold none: on a narrow
    // page, while loading or without a selection.
    const QString wanted = wide && m_selected && !m_loading ? m_summaries[*m_selected].book.id : QString();
    if (m_bookPage && (wanted.isEmpty() || m_bookPage->property("bookId").toString() != wanted)) {
        // Deleted at once, not later: the guarded pointer becomes null with it, and the test below
        // relies on that to create the page for the new book in the same pass.
        delete m_bookPage.data();
    }
    if (!wanted.isEmpty() && !m_bookPage) {
        // Without a header and without a search button of its own, as the page around it already
        // has both. The id is stored as a property for the comparison above.
        m_bookPage = new NotesBookPage(wanted, false, m_filter.get(), false, m_right);
        m_bookPage->setProperty("bookId", wanted);
        m_right->layout()->addWidget(m_bookPage);
    }
}

void NotesPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutForWidth();
}

// Has to run before the router is asked for one of these routes. The wide and the narrow notes
// route share one page, which adapts to its width by itself. The page of a single book gets null
// for the filter and so makes its own, independent of the one in NotesPage.
void installNotesPages()
{
    auto notesPage = [](const RouteData &, AppRouter &router) -> QWidget * { return new NotesPage(router); };
    registerRoutePage(routes::NotesRoute, notesPage);
    registerRoutePage(routes::NotesSmall, notesPage);
    registerRoutePage(routes::NotesBookRoute, [](const RouteData &route, AppRouter &) -> QWidget * {
        const NotesBookRouteArgs &args = routeArgs<NotesBookRouteArgs>(route);
        auto *page = new NotesBookPage(args.bookId, args.showAppBar, nullptr, args.showSearch);
        page->setContentsMargins(args.padding);
        return page;
    });
}
