#pragma once

#include "data/database/rows.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QListWidget;

// Picks the book the statistics narrow to, or all data; a search field filters the titles. The
// books are read on a worker; private ones are left out while they are hidden.
class BookPickerDialog : public QWidget {
    Q_OBJECT
public:
    using Pick = std::function<void(const std::optional<BookEntry> &book)>;
    explicit BookPickerDialog(Pick onPick, QWidget *parent = nullptr);

    QLineEdit *searchField() const { return m_search; }
    QListWidget *list() const { return m_list; }
    bool loaded() const { return m_loaded; }
    // Row 0 is all data, then the shown books.
    void pickRow(int row);

private:
    void refill();

    Pick m_onPick;
    QList<BookEntry> m_books;
    QList<BookEntry> m_shown;
    QLineEdit *m_search;
    QListWidget *m_list;
    bool m_loaded = false;
};
