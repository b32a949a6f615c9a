#pragma once

#include "view/page/reader/book_search_state.h"
#include "view/page/reader/ui/note_view_bar.h"
#include "view/page/reader/ui/reader_panel_host.h"

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QWidget>

class BookSearchState;
class QAction;
class QLineEdit;
class QProgressBar;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
struct SearchHit;

// The snippet of a result: a rich-text label that keeps its height for a width until its text
// or font changes. The results list asks every row for its height at each new result: laying
// every snippet out again each time grew with the square of the results and held the window
// for seconds.
class SearchSnippetLabel : public QLabel {
public:
    explicit SearchSnippetLabel(QWidget *parent = nullptr);
    // Shows the text; the same text again changes nothing.
    void showText(const QString &text);
    int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent *event) override;

private:
    mutable QList<std::pair<int, int>> m_heights; // (width, height), the newest last
};

// One result: the section's title above the snippet of the hit's paragraph; a click opens it.
class SearchResultRow : public QWidget {
    Q_OBJECT
public:
    SearchResultRow(int index, const QString &title, QWidget *parent = nullptr);
    void setHit(const SearchHit &hit);
    QString titleText() const;
    QString snippetText() const;

Q_SIGNALS:
    void clicked(int index);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The snippet at the label's width: at most six lines, the sixth ending in an ellipsis.
    void showSnippet();

    int m_index;
    QList<SnippetSpan> m_spans;
    QLabel *m_title;
    SearchSnippetLabel *m_snippet;
    bool m_hover = false;
};

// "全文搜索": the query field, the regular-expression option or the stop button, and the results
// of the open book's search, loading more when scrolled near their end.
class BookSearchPanel : public ReaderPanel {
    Q_OBJECT
public:
    explicit BookSearchPanel(QWidget *parent = nullptr);
    std::optional<double> maxWidth(const QWidget *context) const override;
    void onClose() override;

    QLineEdit *queryField() const { return m_query; }
    QToolButton *optionsButton() const { return m_options; }
    QToolButton *stopButton() const { return m_stop; }
    QProgressBar *progressBar() const { return m_progress; }
    QScrollArea *resultArea() const { return m_scroll; }
    // The empty-state text shown when there is no result list, else empty.
    QString emptyText() const;
    QString footerText() const;
    QList<SearchResultRow *> rows() const { return m_rows; }
    // The options menu with its one checkable entry.
    QMenu *buildOptionsMenu();

    void submit();
    void onSearchResultSelected(int index);

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void refreshIcons();
    void maybeLoadMore();

    QPointer<BookSearchState> m_state;
    bool m_searched = false;
    QToolButton *m_options;
    QToolButton *m_stop;
    QProgressBar *m_progress;
    QLineEdit *m_query;
    QAction *m_searchIcon = nullptr;
    QStackedWidget *m_body;
    QProgressBar *m_spinner;
    QLabel *m_emptyText;
    QLabel *m_emptyIcon;
    QScrollArea *m_scroll;
    QVBoxLayout *m_list;
    QLabel *m_footer;
    QList<SearchResultRow *> m_rows;
};

// The search panel over the reader.
BookSearchPanel *openBookSearchPanel();

// Prev, "k / n", next and close over the hits of the last search; hidden while no hit is open.
class SearchNavigatorBar : public OverlayStepBar {
    Q_OBJECT
public:
    explicit SearchNavigatorBar(QWidget *parent = nullptr);
    bool isActive() const;

private:
    void refresh();

    QPointer<BookSearchState> m_state;
};
