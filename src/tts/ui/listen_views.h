#pragma once

#include <QPointer>
#include <QWidget>

class AppRouter;
class BookCover;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimer;
class QToolButton;
class TreeView;
class VoicePicker;

// The read-aloud mini player: cover, title, chapter, play/pause and close (read-aloud off). It
// shows itself only while read-aloud is not shut down; a click elsewhere opens "ListenRoute".
class ListenPlayerBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 56;
    explicit ListenPlayerBar(QWidget *parent = nullptr);
    QToolButton *playButton() const { return m_play; }
    QToolButton *closeButton() const { return m_close; }

Q_SIGNALS:
    // Shown or hidden by read-aloud's state.
    void shownChanged();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    BookCover *m_cover;
    QLabel *m_title;
    QLabel *m_chapter;
    QToolButton *m_play;
    QToolButton *m_close;
    QString m_coverBookId;
};

class ReaderController;

// The reader's bar while read-aloud runs elsewhere in the open book: "Back" turns to the page of
// the paragraph being read, "Listen from here" reads from the shown page. Hidden while read-aloud
// is shut down, reads another book, or the reader shows its page. It stands over the foot of its
// parent, the reader page, and follows the parent's size itself.
class ListenFromHereBar : public QWidget {
    Q_OBJECT
public:
    explicit ListenFromHereBar(ReaderController &controller, QWidget *parent = nullptr);
    ~ListenFromHereBar() override;
    QPushButton *backButton() const { return m_back; }
    QPushButton *listenButton() const { return m_listen; }
    void refresh();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();
    QPointer<ReaderController> m_controller;
    QPushButton *m_back;
    QPushButton *m_listen;
    int m_pageListener = 0;
};

// Previous chapter, play/pause, next chapter.
class ListenControls : public QWidget {
    Q_OBJECT
public:
    explicit ListenControls(QWidget *parent = nullptr);
    QToolButton *playButton() const { return m_play; }
    void refresh();

private:
    QToolButton *m_previous;
    QToolButton *m_play;
    QToolButton *m_next;
};

// The four buttons of the listening page: contents, sleep timer, speed, voice.
struct ListenButtons {
    QPushButton *contents = nullptr;
    QPushButton *timer = nullptr;
    QPushButton *speed = nullptr;
    QPushButton *voice = nullptr;
};

// The listening page: top bar with back, the cover, title, chapter and the paragraph being read;
// `ListenBottomBar` at its foot on a wide window, `ListenToolRow` and the controls below it on a
// small one. Space toggles playback unless read-aloud is shut down.
class ListenRoutePage : public QWidget {
    Q_OBJECT
public:
    explicit ListenRoutePage(AppRouter &router, QWidget *parent = nullptr);
    const ListenButtons &buttons() const { return m_buttons; }
    // The voice picker shown by the voice button, while it is open.
    VoicePicker *voicePicker() const;
    ListenControls *controls() const { return m_controls; }
    QWidget *bottomBar() const { return m_bottomBar; }
    QWidget *toolRow() const { return m_toolRow; }
    QLabel *paragraphLabel() const { return m_paragraph; }
    QLabel *errorLabel() const { return m_error; }
    // The contents drawer while open.
    TreeView *contentsDrawer() const { return m_drawerList; }

    void openContents();
    void closeContents();
    // The custom sleep-timer input (minutes, with their unit); gives its spin box.
    QSpinBox *showCustomTimer();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    void relayoutForWidth();
    void showTimerMenu();
    void showSpeedMenu();
    void showVoiceMenu();

    AppRouter &m_router;
    BookCover *m_cover;
    QLabel *m_title;
    QLabel *m_chapter;
    QLabel *m_paragraph;
    QLabel *m_error;
    ListenButtons m_buttons;
    QPointer<VoicePicker> m_voicePicker;
    ListenControls *m_controls;
    QWidget *m_bottomBar;
    QWidget *m_toolRow;
    QWidget *m_middle;
    QWidget *m_drawer = nullptr;
    TreeView *m_drawerList = nullptr;
    QTimer *m_tick;
    QString m_coverBookId;
};

// The "Read Along" entry of the listening page: back to the open reader of the book being read,
// else the book opens (replacing the route) at the paragraph being read.
void readAlong(QWidget *context, AppRouter &router);

// The listening page on "ListenRoute" and the speech-engine page on "TtsEngineRoute".
void installListen();
