#pragma once

#include "data/database/rows.h"

#include <QString>

#include <gtest/gtest.h>

#include <memory>

class ReaderScreen;
class ReaderController;

namespace readertest {

// A fresh database and reading configuration for each test; the open book's objects go after it.
class ReaderDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// A TXT book of `chapters` chapters, each of `paragraphs` paragraphs of Chinese text, written
// under the test's temporary folder; the marker keeps the files of two books apart.
QString writeTxtBook(const QString &name, int chapters, int paragraphs, const QString &marker);
// Imports the file into the current data root and gives its book row.
BookEntry importBook(const QString &path);
// The stored row of a book.
BookEntry bookRow(const QString &bookId);

// Opens a reader screen of 800 x 600 on the book and waits until the book shows.
std::unique_ptr<ReaderScreen> openScreen(const BookEntry &book, int width = 800, int height = 600);
ReaderController &openController();
// Waits until the open book's current page is laid out (or has failed) and no layout of its
// section runs or waits: the relayouts after opening and after a notes or rule change are
// deferred and replace the page objects a test holds. False when it never settles.
bool waitUntilSettled(int timeoutMs = 10000);
// A restart of the stores: database and boxes closed and opened again, measuring caches emptied.
void restartStores();
// Sets the window size that layout and painting read.
void setWindowSize(double width, double height);

} // namespace readertest
