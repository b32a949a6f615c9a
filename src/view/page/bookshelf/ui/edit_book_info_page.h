#pragma once

#include "data/database/stream.h"
#include "view/page/bookshelf/book_info_edit.h"

#include <QNetworkReply>
#include <QPointer>
#include <QWidget>

class BookCover;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QMenu;
class QNetworkAccessManager;
class QPlainTextEdit;
class QPushButton;
class QTimer;

// Downloads an image into the target path: http and https only, at most 20 MiB, within 15 s in
// all (a server that trickles bytes cannot hold the download longer), kept only when it decodes.
// Closes with the target path.
class NetworkCoverDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kMaxBytes = 20ll * 1024 * 1024;
    static constexpr int kTimeoutMs = 15000;
    explicit NetworkCoverDialog(const QString &targetPath, QWidget *parent = nullptr);
    QLineEdit *urlField() const { return m_url; }
    QPushButton *downloadButton() const { return m_download; }
    bool downloading() const { return m_reply != nullptr; }
    // The whole download's deadline and the longest wait for a byte (both kTimeoutMs).
    void setTimeouts(int totalMs, int idleMs);

Q_SIGNALS:
    // The file is written (also when the dialog is not shown in one).
    void downloaded(const QString &path);

private:
    enum class Stop { none, tooLarge, deadline };
    void start();
    // Logs why and shows the toast: a plain failure, or one that says the image was too large or
    // the download took too long.
    void fail(const QString &why, Stop stop = Stop::none);

    QString m_target;
    QLineEdit *m_url;
    QPushButton *m_download;
    QNetworkAccessManager *m_network;
    QPointer<QNetworkReply> m_reply;
    QTimer *m_deadline;
    Stop m_stop = Stop::none; // why the running download was stopped by this dialog
};

// The "Edit Info" form of one book. Save closes the form and then writes.
class EditBookInfoPage : public QWidget {
    Q_OBJECT
public:
    explicit EditBookInfoPage(const BookDetail &detail, QWidget *parent = nullptr);
    ~EditBookInfoPage() override;

    const BookInfoEdits &edits() const { return m_edits; }
    QLineEdit *titleField() const { return m_title; }
    QLineEdit *authorField() const { return m_author; }
    QPlainTextEdit *descriptionField() const { return m_description; }
    QCheckBox *privateSwitch() const { return m_private; }
    QCheckBox *finishedSwitch() const { return m_finished; }
    QComboBox *ratingChoice() const { return m_rating; }
    QLineEdit *tagSearch() const { return m_tagSearch; }
    QListWidget *tagList() const { return m_tagList; }
    QPushButton *saveButton() const { return m_save; }
    // The chips of the chosen tags, as shown.
    QStringList chipTexts() const;
    BookCover *coverView() const { return m_cover; }
    // The cover's context menu: "Network Image", "Local Image", "Default Cover".
    QMenu *buildCoverMenu();

    // The three cover entries.
    void chooseLocalImage();
    NetworkCoverDialog *chooseNetworkImage();
    void chooseDefaultCover();
    // Tests answer the image file dialog through this.
    static void setImageFilePicker(std::function<QString()> picker);

    void save();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setCover(const std::optional<QString> &path);
    void fillTags();
    void fillChips();

    BookDetail m_opened;
    BookInfoEdits m_edits;
    QList<BookTag> m_options;
    QStringList m_staged;
    QLineEdit *m_title;
    QLineEdit *m_author;
    QPlainTextEdit *m_description;
    QCheckBox *m_private;
    QCheckBox *m_finished;
    QComboBox *m_rating;
    QLineEdit *m_tagSearch;
    QListWidget *m_tagList;
    QWidget *m_chips = nullptr;
    BookCover *m_cover;
    QPushButton *m_save;
    Subscription m_tagsWatch;
};
