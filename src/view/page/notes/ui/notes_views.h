#pragma once

#include "data/database/dao/notes_dao.h"
#include "view/page/notes/notes_list_model.h"

#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <memory>

class AppRouter;
class BookCover;
class CoverImageCache;
class NoteStyledText;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// Puts the text on the clipboard and toasts "复制成功" / "Copied successfully" (an error toast
// when the clipboard did not take it); with no id "请选择笔记" / "Please select notes".
void copyNotesToClipboard(const QStringList &ids, const QList<BookNotes> &notes);
// Saves the text to a file the user picks ("导出笔记" / "Export Notes", csv filter, suggested
// name), toasting "导出成功" / "Exported successfully" with "打开" / "Open".
void exportNotesToFile(const QStringList &ids, const BookEntry &book, const QList<BookNotes> &notes, QWidget *context);
// Opens the folder holding the file.
void openExportFolder(const QString &path);
// Asks, then deletes the selected notes shown; toasts once the deletion has ended.
void confirmDeleteSelectedNotes(ReaderNotesFilter &filter, QWidget *context);

// One note in a list: the body by kind (bookmark text; comment with its quoted text; styled
// text), and a footer with icon, relative time and chapter label. A press held for 500 ms is a
// long press (reported while still held); a shorter one is a tap.
class NoteListItem : public QFrame {
    Q_OBJECT
public:
    static constexpr int kHoldMs = 500;
    NoteListItem(const BookNotes &note, bool selecting, bool selected, QWidget *parent = nullptr);
    const BookNotes &note() const { return m_note; }
    // The check box while selecting (null or hidden otherwise).
    QCheckBox *checkBox() const { return m_check; }
    bool isSelected() const { return m_selected; }
    // Shows or hides the check box and marks the row, in place.
    void setSelection(bool selecting, bool selected);

Q_SIGNALS:
    void tapped();
    void longPressed();
    void checked(bool on);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void applyTheme();
    void markSelection();
    BookNotes m_note;
    QCheckBox *m_check = nullptr;
    QFrame *m_quoteBar = nullptr;
    NoteStyledText *m_styledText = nullptr;
    QHBoxLayout *m_row = nullptr;
    class QTimer *m_hold = nullptr;
    QPoint m_pressPos;
    bool m_pressed = false;
    bool m_selected = false;
    std::optional<bool> m_marked; // the background drawn for m_selected
};

// The filter sheet: type, highlight colours, highlight styles, Reset.
class NoteFilterSheet : public QWidget {
    Q_OBJECT
public:
    explicit NoteFilterSheet(ReaderNotesFilter &filter, QWidget *parent = nullptr);

private:
    void refresh();
    ReaderNotesFilter &m_filter;
    QList<QPushButton *> m_types;
    QList<QPushButton *> m_colours;
    QList<QPushButton *> m_styles;
};
void openNoteFilterSheet(ReaderNotesFilter &filter, QWidget *context);

// The notes of one book: toolbar (filter, search, order, select), the rows, and the selection
// bar (delete, export, share, copy, select all, deselect all).
class BookNotesList : public QWidget {
    Q_OBJECT
public:
    struct Options {
        BookEntry book;
        QWidget *header = nullptr;
        ReaderNotesFilter *filter = nullptr;
        bool offerFilter = true;
        bool offerSearch = true;
        QString noun;
    };
    explicit BookNotesList(Options options, QWidget *parent = nullptr);

    void setNotes(QList<BookNotes> notes);
    const QList<BookNotes> &notes() const { return m_notes; }
    // The rows shown: sorted and filtered.
    const QList<BookNotes> &shownNotes() const { return m_shown; }
    QList<NoteListItem *> rows() const;
    QPushButton *orderButton() const { return m_order; }
    QPushButton *selectButton() const { return m_select; }
    QPushButton *searchButton() const { return m_search; }
    QLineEdit *searchField() const { return m_searchField; }
    QLabel *selectionTitle() const { return m_selectionTitle; }
    QPushButton *deleteButton() const { return m_delete; }
    // The selection bar's menu actions, for tests.
    void selectAllShown();
    void deselectAll();
    void copySelected();
    void exportSelected();

private:
    void rebuild();
    void refreshBars();
    NoteListItem *makeRow(const BookNotes &note);

    Options m_options;
    QList<BookNotes> m_notes;
    QList<BookNotes> m_shown;
    // The rows in shown order (rows on their way out are not in it).
    QList<NoteListItem *> m_items;
    QWidget *m_toolbar;
    QWidget *m_selectionBar;
    QPushButton *m_filterButton;
    QPushButton *m_search;
    QPushButton *m_order;
    QPushButton *m_select;
    QLineEdit *m_searchField;
    QLabel *m_selectionTitle;
    QPushButton *m_delete;
    QPushButton *m_menu;
    QScrollArea *m_scroll;
    QVBoxLayout *m_rows;
    QWidget *m_empty;
};

// NotesBookPage: the book's notes (newest first, following the database) under a card with its
// reading totals and the notes count.
class NotesBookPage : public QWidget {
    Q_OBJECT
public:
    NotesBookPage(const QString &bookId, bool showHeader, ReaderNotesFilter *filter, bool offerSearch, QWidget *parent = nullptr);
    ~NotesBookPage() override;
    BookNotesList *list() const { return m_list; }

private:
    void showTotals(const BookReadTotals &totals);
    QString m_bookId;
    std::optional<BookReadTotals> m_lastTotals;
    QPointer<ReaderNotesFilter> m_filter;
    std::unique_ptr<ReaderNotesFilter> m_ownFilter;
    BookNotesList *m_list = nullptr;
    QWidget *m_card = nullptr;
    Subscription m_notes;
    Subscription m_totals;
    QList<BookNotes> m_latest;
    bool m_offerSearch;
    bool m_showHeader;
};

// The books that have notes, with a search field. Each row: the notes count, title and reading
// totals, and the book's cover at its right.
class NoteBooksList : public QWidget {
    Q_OBJECT
public:
    NoteBooksList(ReaderNotesFilter &filter, bool showSelection, QWidget *parent = nullptr);
    void setSummaries(const QList<BookNotesSummary> &summaries, std::optional<int> selected, bool loading);
    QLineEdit *searchField() const { return m_search; }
    QList<QPushButton *> rows() const { return m_rowButtons; }
    // The cover of each row, in row order.
    QList<BookCover *> covers() const { return m_rowCovers; }

Q_SIGNALS:
    void rowTapped(int index);

private:
    void restyle();
    void refreshCover(int row);

    ReaderNotesFilter &m_filter;
    bool m_showSelection;
    QLineEdit *m_search;
    QVBoxLayout *m_column;
    CoverImageCache *m_coverCache;
    QList<BookNotesSummary> m_summaries;
    std::optional<int> m_selected;
    bool m_loading = false;
    bool m_built = false;
    QList<QPushButton *> m_rowButtons;
    QList<BookCover *> m_rowCovers;
};

// The notes page: every book with notes; beside the list on a wide window, a route of its own
// on a narrow one.
class NotesPage : public QWidget {
    Q_OBJECT
public:
    explicit NotesPage(AppRouter &router, QWidget *parent = nullptr);
    ~NotesPage() override;
    const QList<BookNotesSummary> &summaries() const { return m_summaries; }
    std::optional<int> selectedIndex() const { return m_selected; }
    ReaderNotesFilter &filter() const { return *m_filter; }
    NoteBooksList *booksList() const { return m_list; }
    NotesBookPage *bookPage() const { return m_bookPage; }
    QWidget *emptyState() const { return m_empty; }
    void select(int index);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void query();
    // Runs the query once the current event is over (many writes in one go run it once).
    void queryLater();
    void layoutForWidth();
    QWidget *makeHeader(bool small);

    AppRouter &m_router;
    std::unique_ptr<ReaderNotesFilter> m_filter;
    QList<BookNotesSummary> m_summaries;
    std::optional<int> m_selected;
    bool m_loading = true;
    std::optional<QString> m_lastSearch;
    bool m_queried = false;
    bool m_queryPending = false;
    Subscription m_notesChanges;
    NoteBooksList *m_list;
    QPointer<NotesBookPage> m_bookPage;
    QWidget *m_right;
    QWidget *m_empty;
    QWidget *m_header;
    bool m_headerSmall = false;
    class QSplitter *m_split;
};

// Puts the notes pages on their routes.
void installNotesPages();
