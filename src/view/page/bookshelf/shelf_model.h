#pragma once

#include "data/database/dao/book_dao.h"

#include <QAbstractListModel>
#include <QHash>
#include <QSet>
#include <QStringList>

// The shown books of the shelf as a list model: one row per book, in shelf order. The views
// paint from detailAt(); the roles serve tests and accessibility.
class ShelfBookModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { BookIdRole = Qt::UserRole + 1, AuthorRole, ProgressRole, SelectedRole, TypeRole };

    explicit ShelfBookModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Replaces the books; an equal list changes nothing.
    void setBooks(const ShelfBookList &books);
    const ShelfBookList &books() const { return m_books; }
    const BookDetail &detailAt(int row) const { return m_books.at(row); }
    // The row of a book id, or -1.
    int rowOf(const QString &bookId) const;

    void setSelection(bool selecting, const QStringList &selectedIds);
    bool selecting() const { return m_selecting; }
    bool isSelected(const QString &bookId) const { return m_selected.contains(bookId); }

    // While loading, every item is drawn as a skeleton.
    void setLoading(bool loading);
    bool loading() const { return m_loading; }

    // Repaints one book's row (its cover or download state arrived).
    void refreshBook(const QString &bookId);
    // Repaints every row (a layout option changed).
    void refreshAll();

private:
    ShelfBookList m_books;
    mutable QHash<QString, int> m_rows;
    mutable bool m_rowsMade = false;
    QSet<QString> m_selected;
    bool m_selecting = false;
    bool m_loading = false;
};
