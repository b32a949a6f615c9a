/*
 * Keeps book rows, tag pairs and recorded creations in plain public containers, so a test can run
 * a whole import and then read or change what it stored.
 */
#pragma once

#include "book/import/import_library.h"

#include <QMap>
#include <QSet>

// The library database as the import sees it, in memory.
class FakeImportLibrary : public ImportLibrary {
public:
    QMap<QString, ImportedBookRow> rows;
    QSet<QPair<QString, QString>> tagRelations; // (book, tag)
    QStringList created;                        // ids whose creation was recorded

    bool bookRowExists(const QString &id) override { return rows.contains(id); }
    qint64 maxSortIndex() override
    {
        qint64 max = 0;
        // Counting from 0 makes an empty library report 0; with rows at 1 and 42 the result is 42.
        for (const ImportedBookRow &row : rows)
            max = std::max(max, row.sortIndex);
        return max;
    }
    void insertBookRow(const ImportedBookRow &row) override
    {
        rows.insert(row.id, row);
        created << row.id;
    }
    void addBooksToTag(const QStringList &ids, const QString &tagId) override
    {
        for (const QString &id : ids)
            tagRelations.insert({id, tagId});
    }
    void removeImportedBook(const QString &id) override
    {
        rows.remove(id);
        // erase returns the iterator after the removed pair, so only the other branch advances.
        for (auto it = tagRelations.begin(); it != tagRelations.end();)
            it = it->first == id ? tagRelations.erase(it) : std::next(it);
    }
};
