#pragma once

#include <QPointer>
#include <QStringList>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>

class ImportQueue;
class QLabel;
class QVBoxLayout;

// ---- the add menu's import actions ----

// The file and folder dialogs behind the actions; tests put their own answers in.
struct ImportDialogs {
    // "Select Book Files": any type, several files; empty when cancelled.
    std::function<QStringList(QWidget *parent)> pickBookFiles;
    // "Select Folder to Import Books"; empty when cancelled.
    std::function<QString(QWidget *parent)> pickFolder;
};
ImportDialogs &importDialogs();

// Shows the file dialog and queues the chosen files with the tag; nothing when cancelled.
void pickAndImportBooks(QWidget *parent, const std::optional<QString> &tagId, ImportQueue &queue);
// Folder dialog, then the supported files below the folder are queued with the tag; a cancelled
// dialog or a folder without such files does nothing visible.
void scanFolderForBooks(QWidget *parent, const std::optional<QString> &tagId, ImportQueue &queue);

// ---- the import sheet ----

// "导入记录" / "Import Record": every file queued in this run with its status.
class ImportRecordList : public QWidget {
    Q_OBJECT
public:
    explicit ImportRecordList(ImportQueue &queue, QWidget *parent = nullptr);
    // "2 Success, 1 Failed, 1 Importing, 3 Waiting"
    QString countsText() const;
    int rowCount() const;
    // The row of the queue's item at that place.
    QWidget *row(int index) const;

private:
    void rebuild();
    ImportQueue &m_queue;
    QLabel *m_counts;
    QVBoxLayout *m_rows;
};

// Opens the sheet over the window, at most one at a time; returns the open one.
ImportRecordList *showImportSheetDialog(QWidget *context, ImportQueue &queue);
// Lets the queue open the sheet by itself when it queues something (over the active window).
void connectImportSheet(ImportQueue &queue);

// The header button that opens the sheet; hidden until the queue holds an item.
class ImportRecordButton : public QToolButton {
    Q_OBJECT
public:
    explicit ImportRecordButton(ImportQueue &queue, QWidget *parent = nullptr);

private:
    void follow();
    ImportQueue &m_queue;
};

// ---- drag and drop ----

// Wraps the window's content: files dragged over it show an overlay naming what can be
// imported; dropped files are queued with the tag the shelf shows ("bookshelf.tagCode").
class ImportDropZone : public QWidget {
    Q_OBJECT
public:
    ImportDropZone(QWidget *child, ImportQueue &queue, QWidget *parent = nullptr);
    bool dragging() const { return m_dragging; }
    // The overlay shown while files are dragged over the window, made on first use.
    QWidget *overlay();

    // The overlay's lines below its title.
    static QString bookLine();
    static QString imageLine();
    static QString fontLine();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void setDragging(bool dragging);
    ImportQueue &m_queue;
    QWidget *m_overlay = nullptr;
    bool m_dragging = false;
};
