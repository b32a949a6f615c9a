#pragma once

#include "app/core/service_locator.h"
#include "data/database/rows.h"

#include <QFuture>

#include <memory>
#include <optional>

class PageController;
class ReaderController;

// One opening of a book: the "reader" scope it pushed and whether it has been closed. Closing
// pops exactly that scope, so closing one book never disposes another book's objects.
struct ReaderSession {
    QString bookId;
    ServiceLocator::ScopeHandle scope = 0;
    bool closed = false;
    // Finishes when the book shows at its position; fails with the error of the opening.
    QFuture<void> opened;
};

// openEpubReader: closes a reader that is still open, sets the reader-open flag, pushes the
// "reader" scope with the book's objects (repaint notifier, controller, reading-time tracker,
// layout manager, replacement rules, page pictures, gestures), loads the book's structure,
// moves to the last reading position (or the bookmark) and binds the page-turn animation.
std::shared_ptr<ReaderSession> openEpubReader(const BookEntry &book, const std::optional<BookNotes> &bookmark,
                                              PageController *pageController);

// The shared start of an opening of either reader: closes a reader that is still open, sets the
// reader-open flag and pushes the "reader" scope for the book. The caller fills the scope.
std::shared_ptr<ReaderSession> beginReaderSession(const QString &bookId);

// closeReader: clears the reader-open flag, releases the wake lock, writes a pending reading
// position, pops the session's scope (disposing its objects), restores the main window and asks
// for an immediate metadata sync.
// Closing a session twice, or one that a later opening already closed, does nothing.
void closeReader(const std::shared_ptr<ReaderSession> &session);
// Closes whichever book is open.
void closeReader();
std::shared_ptr<ReaderSession> currentReaderSession();

// Puts the main window back to its saved geometry (not when full screen; nothing for 0 x 0).
void restoreMainWindow();
