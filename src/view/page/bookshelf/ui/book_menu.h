#pragma once

#include "view/page/bookshelf/book_actions.h"
#include "view/widgets/app_dialog.h"

#include <QPoint>

#include <functional>
#include <optional>

class QMenu;
class QPushButton;

// One entry of the book menu: the Material glyph in front of the label.
struct BookMenuItem {
    QString label;
    // The name of the glyph in the system's Material icon font.
    QString icon;
    std::function<void(QWidget *context)> action;
    bool dividerAfter = false;
};

// The views the menu opens that live with other screens; an unset one does nothing.
struct BookMenuViews {
    std::function<QWidget *(const QString &bookId)> infoSheet;
    std::function<QWidget *(const BookDetail &detail)> editPage;
    // The tag manager picking one tag for the books (it links them and toasts).
    std::function<QWidget *(const QStringList &bookIds)> tagPicker;
};
BookMenuViews &bookMenuViews();

// The eight entries for the book as the shelf last delivered it.
QList<BookMenuItem> bookContextMenu(QWidget *context, const BookDetail &detail, const BookTag &currentTag);
// The entries as a menu (separators after the divider entries); the caller owns it.
QMenu *buildBookContextMenu(QWidget *context, const BookDetail &detail, const BookTag &currentTag);
void showBookContextMenu(QWidget *context, const BookDetail &detail, const BookTag &currentTag,
                         const std::optional<QPoint> &globalPos = std::nullopt);

// The platform's save dialog; none when cancelled, then nothing is written.
std::optional<QString> saveFileAs(const FileData &data, const QString &suggestedName, const QString &title = QString(),
                                  const QStringList &extensions = {});
// Tests answer the save dialog through this (a path, or none for cancel).
void setSaveFileDialog(std::function<std::optional<QString>(const QString &suggestedName)> dialog);
// Saves a copy of books/<id>/<id>; "Not Downloaded" when it is missing.
void exportBookFile(QWidget *context, const BookDetail &detail);

// The removal confirmation over deleteBooks.
class RemoveBooksDialog : public AppDialog {
    Q_OBJECT
public:
    RemoveBooksDialog(const QList<BookDetail> &books, const BookTag &currentTag, QWidget *parent = nullptr);
    bool busy() const { return m_busy; }
    QPushButton *removeDownloadButton() const { return m_removeDownload; }
    QPushButton *removeFromTagButton() const { return m_removeFromTag; }
    QPushButton *deleteAllButton() const { return m_deleteAll; }
    QPushButton *cancelButton() const { return m_cancel; }

private:
    RemoveBooksDialog(const QList<BookDetail> &books, const BookTag &currentTag, const QList<QPushButton *> &buttons,
                      QWidget *parent);
    void deleteAll();

    QList<BookDetail> m_books;
    BookTag m_tag;
    QPushButton *m_removeDownload = nullptr;
    QPushButton *m_removeFromTag = nullptr;
    QPushButton *m_deleteAll = nullptr;
    QPushButton *m_cancel = nullptr;
    bool m_busy = false;
};

// Sets shelfHooks().bookContextMenu and the info sheet of the menu.
void installBookMenu();
