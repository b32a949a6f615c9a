#pragma once

#include "data/database/dao/book_dao.h"

#include <gtest/gtest.h>

#include <optional>

// A fresh data root with the settings store and the library database, the built-in tags seeded,
// the shelf settings at their defaults.
class ShelfDbTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    BookDao &books();
    AppDatabase &db();

    // A book row; the id is the MD5 of the title (a book id), times in seconds since the epoch.
    struct NewBook {
        QString title;
        std::optional<QString> author;
        std::optional<QString> type;
        qint64 createdSecs = 1'700'000'000;
        std::optional<qint64> lastReadSecs;
        std::optional<qint64> rating;
        std::optional<bool> pin;
        bool isPrivate = false;
        std::optional<QString> coverUrl;
        std::optional<QString> coverThumb;
        bool finished = false;
    };
    QString addBook(const NewBook &book);
    QString addTag(const QString &name, bool isPrivate = false, std::optional<qint64> sortIndex = std::nullopt);
};

// A book detail made in memory.
BookDetail detailOf(const QString &title, const std::optional<QString> &author = std::nullopt,
                    const std::optional<QString> &type = std::nullopt, const QStringList &tagIds = {});
QStringList titlesOf(const ShelfBookList &books);
// Runs the event loop until the predicate holds or the wait gives up (no timing in the checks).
bool waitUntil(const std::function<bool()> &done, int maxMs = 10000);
