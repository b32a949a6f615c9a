/*
 * Presents the shown books as rows and tells the views what to repaint. A new list resets the
 * model; a changed selection or loading state only sends dataChanged for the rows. The table from
 * id to row is derived from the list, dropped with it and rebuilt by the next lookup.
 */
#include "view/page/bookshelf/shelf_model.h"

#include "view/page/bookshelf/shelf_filters.h"

ShelfBookModel::ShelfBookModel(QObject *parent) : QAbstractListModel(parent) {}

int ShelfBookModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_books.size()); }

QVariant ShelfBookModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_books.size())
        return {};
    const BookEntry &book = m_books.at(index.row()).book;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: return book.title;
    case BookIdRole: return book.id;
    case AuthorRole: return book.author.value_or(QString());
    case ProgressRole: return bookProgressLabel(book);
    case SelectedRole: return m_selected.contains(book.id);
    case TypeRole: return book.type.value_or(QString());
    default: return {};
    }
}

QHash<int, QByteArray> ShelfBookModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(BookIdRole, "bookId");
    names.insert(AuthorRole, "author");
    names.insert(ProgressRole, "progress");
    names.insert(SelectedRole, "selected");
    names.insert(TypeRole, "type");
    return names;
}

void ShelfBookModel::setBooks(const ShelfBookList &books)
{
    // A reset makes views drop their current index and selection, so an equal list is not worth
    // one.
    if (books == m_books)
        return;
    beginResetModel();
    m_books = books;
    m_rows.clear();
    m_rowsMade = false;
    endResetModel();
}

int ShelfBookModel::rowOf(const QString &bookId) const
{
    // Made when first asked, not on every new list: a sort or filter paints before any lookup.
    if (!m_rowsMade) {
        m_rows.reserve(m_books.size());
        // Should an id occur twice, the later row wins.
        for (int i = 0; i < m_books.size(); ++i)
            m_rows.insert(m_books.at(i).book.id, i);
        m_rowsMade = true;
    }
    return m_rows.value(bookId, -1);
}

void ShelfBookModel::setSelection(bool selecting, const QStringList &selectedIds)
{
    // Compared as sets, so a new order of the same ids repaints nothing.
    QSet<QString> selected(selectedIds.begin(), selectedIds.end());
    if (selecting == m_selecting && selected == m_selected)
        return;
    m_selecting = selecting;
    m_selected = std::move(selected);
    refreshAll();
}

void ShelfBookModel::setLoading(bool loading)
{
    if (loading == m_loading)
        return;
    m_loading = loading;
    refreshAll();
}

void ShelfBookModel::refreshBook(const QString &bookId)
{
    // An id that is not among the shown books gives -1, and the request is simply dropped.
    const int row = rowOf(bookId);
    if (row >= 0)
        Q_EMIT dataChanged(index(row), index(row));
}

void ShelfBookModel::refreshAll()
{
    // An empty list has no first or last row to name in the signal.
    if (!m_books.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_books.size()) - 1));
}
