#pragma once

#include "data/database/rows.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class PageController;
class QStackedLayout;
struct ReaderSession;
#include "view/page/reader/ui/reader_route_page.h"

// The readers' loading spinner: a turning arc of the theme's primary colour, 50 px.
QWidget *newReaderSpinner(QWidget *parent);

// The view of "ReaderRoute": opens the book once, shows a spinner and a back button until it is
// open, then the reader page; on failure the error with the back button. Leaving the screen
// closes the reader it opened (and only that one).
class ReaderScreen : public QWidget {
    Q_OBJECT
public:
    ReaderScreen(const BookEntry &book, const std::optional<BookNotes> &bookmark, QWidget *parent = nullptr);
    ~ReaderScreen() override;

    const std::shared_ptr<ReaderSession> &session() const { return m_session; }
    ReaderIndex *readerIndex() const { return m_index; }
    // The loading view's spinner shows.
    bool isLoading() const;
    QString errorText() const { return m_error; }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void showOpened();
    void showFailed(const std::exception_ptr &error);
    // The back action: closes the top reader panel while one is open, else leaves the reader.
    void back();

    std::shared_ptr<ReaderSession> m_session;
    QPointer<PageController> m_pageController;
    QStackedLayout *m_stack;
    QWidget *m_loading;
    QPointer<ReaderIndex> m_index;
    QString m_error;
};
