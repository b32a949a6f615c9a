#pragma once

#include <QDateTime>
#include <QPointer>
#include <QTransform>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;

// A quote poster's texts.
struct NotePoster {
    QString title;
    QString author;
    QString chapter;
    QString quote;
    std::optional<QString> comment;
    std::optional<QDateTime> date; // none: now
};

// The poster card's content for a quote: avatar, name, date line, comment, quote, source,
// chapter, divider and footer on the dark card colours.
QWidget *buildNotePosterContent(const NotePoster &poster);
// The name a saved quote poster is offered under: the book's title and the poster's date
// ("River 2024-05-01.png"), made safe for a file name.
QString notePosterFileName(const NotePoster &poster);

// Shows a poster card (content at a width) with Save, Share, Copy and Cancel under it; each of
// the first three renders exactly the card to cache "share"/"share.png" at pixel ratio 3.
class PosterSheet : public QWidget {
    Q_OBJECT
public:
    static constexpr double kPixelRatio = 3.0;
    PosterSheet(QWidget *content, int width, QWidget *parent = nullptr);
    QWidget *card() const { return m_card; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *copyButton() const { return m_copy; }
    QPushButton *shareButton() const { return m_share; }
    QPushButton *cancelButton() const { return m_cancel; }
    // The name Save suggests ("images.png" unless set).
    const QString &saveName() const { return m_saveName; }
    void setSaveName(const QString &name) { m_saveName = name; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString m_saveName = QStringLiteral("images.png");
    bool m_areaPressed = false;
    QWidget *m_card;
    QPushButton *m_save;
    QPushButton *m_share;
    QPushButton *m_copy;
    QPushButton *m_cancel;
};

// Renders the card at pixel ratio 3 into cache "share"/"share.png" (replacing it); returns the
// path. Throws AppError when the card cannot be drawn or written.
QString capturePosterPng(QWidget *card);
// Shows a poster sheet in a dialog over a 50 % black barrier that a tap outside closes.
void showPoster(QWidget *sheet, QWidget *context);
void showNotePoster(const NotePoster &poster, QWidget *context);

// Asks for a target ("Save Image", the suggested name) and copies the file there with its own
// bytes; toasts "保存成功" / "Save successfully" or "保存失败" / "Save failed"; a cancelled dialog
// says nothing. The dialog can be replaced in tests.
void saveImageAs(const QString &path, QWidget *context = nullptr, const QString &suggestedName = QStringLiteral("images.png"));
using SaveFileAsker = std::function<QString(QWidget *context, const QString &title, const QString &suggested)>;
void setSaveFileAsker(SaveFileAsker asker);

// The page of "PreviewImageRoute": one image of a book on black, panned and zoomed; a tap on
// the image closes, a double click zooms twice about the point (and back) in 300 ms.
class ImagePreviewDialog : public QWidget {
    Q_OBJECT
public:
    explicit ImagePreviewDialog(const QString &path, std::function<void()> close, QWidget *parent = nullptr);
    ~ImagePreviewDialog() override;
    const QTransform &transform() const { return m_transform; }
    // Where the image is drawn (before the transform): on the way between the reader's copy
    // (flight 0) and its fitted place (flight 1).
    QRectF imageRect() const;
    double flight() const { return m_flight; }
    // Flies the image back to the reader's copy when there is one, then closes.
    void requestClose();
    QPushButton *saveButton() const { return m_save; }
    QPushButton *closeButton() const { return m_closeButton; }
    bool hasImage() const { return !m_image.isNull(); }
    // The zoom of a double click at a point: identity -> x2 about it; anything else -> identity.
    static QTransform doubleTapTarget(const QTransform &current, QPointF point);
    void doubleTapAt(QPointF point);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QRectF fittedRect() const;
    // The reader's copy of this image in this page's coordinates; empty when there is none.
    QRectF sourceRect() const;
    QString m_path;
    QImage m_image;
    QTransform m_transform;
    QVariantAnimation m_animation;
    QVariantAnimation m_flightAnimation;
    double m_flight = 1;
    bool m_flown = false;
    bool m_closing = false;
    std::function<void()> m_close;
    QPushButton *m_save;
    QPushButton *m_closeButton;
    QWidget *m_panel;
    QPointF m_pressPos;
    QTransform m_pressTransform;
    bool m_dragged = false;
    bool m_pressed = false;
};

// Installs the poster and preview views: the reader's Share and picture hooks, and the route.
void installPosterAndPreview();
