/*
 * Turns a note or a quoted passage into a poster card that can be saved, shared or copied as a
 * PNG, and shows single images full screen with zoom, drag and a flight from and back to the
 * reader's copy. A poster goes from its content widget into a PosterSheet, which an overlay
 * displays; the save, share and copy buttons render the card to a file before closing the sheet
 * and then work from that file's path alone. The viewer paints from two pieces of state, a flight
 * value that places the picture and a transform on top of it for zoom and drag. Both halves save
 * through saveImageAs, which asks for the target with one replaceable function.
 * installPosterAndPreview connects the poster to the selection hook and the viewer to its route.
 */
#include "view/page/notes/ui/posters.h"

#include "app/core/app_error.h"
#include "app/core/app_folders.h"
#include "app/core/logger.h"
#include "app/router/app_router.h"
#include "app/router/route_args.h"
#include "app/ui/route_pages.h"
#include "i18n/locale_settings.h"
#include "i18n/paired_text.h"
#include "layout/source/stored_files.h"
#include "settings/profile.h"
#include "settings/setting_entry.h"
#include "settings/ui/avatar_image.h"
#include "theme/kit_theme.h"
#include "view/page/bookshelf/book_actions.h"
#include "view/page/notes/image_files.h"
#include "view/page/reader/reader_gestures.h"
#include "view/page/reader/selection/ui/selection_menus.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/breakpoints.h"
#include "view/widgets/icons.h"
#include "view/widgets/platform_links.h"
#include "view/widgets/toast.h"
#include "view/widgets/wrapping_label.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// Used both as the card's palette background and as the fill of the captured image, so the two
// have to stay the same colour.
const QColor kCard(0x1B, 0x1C, 0x20);
const QColor kGold(0xE2, 0xC7, 0x92);
const QColor kGrey(0x8E, 0x8E, 0x8E);

// A lineHeight of 0 gives an ordinary QLabel, a positive one a WrappingLabel with that line
// height. The plain text format matters: by default QLabel guesses the format, so a quote
// containing tags could be drawn as markup instead of literally.
QLabel *posterText(const QString &text, int size, QColor colour, double spacing, int weight = 300, double lineHeight = 0)
{
    QLabel *label = lineHeight > 0 ? new WrappingLabel(QString(), lineHeight) : new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPixelSize(size);
    f.setWeight(QFont::Weight(weight));
    f.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    label->setFont(f);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    label->setText(text);
    return label;
}

QColor withAlpha(QColor c, int alpha)
{
    c.setAlpha(alpha);
    return c;
}

// Holds the one function that asks for a save path. It returns a reference, so setSaveFileAsker
// replaces the stored function in place. An empty answer means the user cancelled.
SaveFileAsker &saveAsker()
{
    static SaveFileAsker asker = [](QWidget *context, const QString &title, const QString &suggested) {
        return QFileDialog::getSaveFileName(context, title, suggested);
    };
    return asker;
}

QPushButton *roundAction(const QString &icon, const QString &label)
{
    auto *b = new QPushButton;
    b->setProperty("variant", QStringLiteral("ghost"));
    auto *column = new QVBoxLayout(b);
    column->setContentsMargins(4, 4, 4, 4);
    auto *glyph = new IconLabel(icon, 22, b);
    glyph->setAlignment(Qt::AlignCenter);
    column->addWidget(glyph);
    auto *text = new QLabel(label, b);
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    // QPushButton works out its size hint from its own text and icon, both unset here, so the
    // minimum size is what makes room for the two child labels. For the same reason the accessible
    // name has to be set by hand.
    b->setMinimumSize(64, 60);
    b->setAccessibleName(label);
    return b;
}
} // namespace

// Returns a widget without a parent; the sheet takes it over by adding it to the card's layout.
// Text is fixed at build time, so a later change of profile or language does not reach a poster
// already open.
QWidget *buildNotePosterContent(const NotePoster &poster)
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const Profile profile = profileSetting().state();
    column->addWidget(new AvatarImage(32, profile.avatar), 0, Qt::AlignLeft);
    column->addSpacing(16);
    column->addWidget(posterText(profile.name, 18, kGold, 1.0));
    column->addSpacing(8);
    // A comment of spaces alone counts as none. It then gets no paragraph of its own, the date
    // line says "excerpted" rather than "written", and the quote takes the prominent style: 16 px,
    // full gold, line height 1.6. With a real comment that style goes to the comment, and the
    // quote drops to 15 px in gold at alpha 0xB3, about 70 percent.
    const bool hasComment = poster.comment && !poster.comment->trimmed().isEmpty();
    const QDateTime when = poster.date.value_or(QDateTime::currentDateTime());
    const TextArgs date { { "date", formatDateTime(when) } };
    column->addWidget(posterText(currentTranslations()->keyText(hasComment ? "notes_poster_written_at" : "notes_poster_excerpted_at", date),
                                 14, kGrey, 1.0));
    column->addSpacing(24);
    if (hasComment) {
        column->addWidget(posterText(*poster.comment, 16, kGold, 1.2, 300, 1.6));
        column->addSpacing(24);
        column->addWidget(posterText(QStringLiteral("“"), 40, kGrey, 0, 700));
    }
    const QColor quoteColour = hasComment ? withAlpha(kGold, 0xB3) : kGold;
    const int quoteSize = hasComment ? 15 : 16;
    column->addWidget(posterText(poster.quote, quoteSize, quoteColour, hasComment ? 1.0 : 1.2, 300, hasComment ? 0 : 1.6));
    column->addSpacing(24);
    QString source = QStringLiteral("/ ") + poster.title;
    if (!poster.author.isEmpty())
        source += QStringLiteral(" · ") + poster.author;
    column->addWidget(posterText(source, quoteSize, quoteColour, 1.0));
    if (!poster.chapter.isEmpty()) {
        column->addSpacing(8);
        column->addWidget(posterText(poster.chapter, 14, quoteColour, 1.0));
    }
    auto *divider = new QWidget;
    divider->setFixedHeight(48);
    auto *line = new QFrame(divider);
    // The rule is placed by hand, with no layout: y 24 is the middle of the 48 px divider, and the
    // 2000 px width is clipped by the divider, so the line spans the card whatever its width.
    line->setGeometry(0, 24, 2000, 1);
    line->setStyleSheet(QStringLiteral("background: rgba(226, 199, 146, 77);"));
    column->addWidget(divider);
    column->addWidget(posterText(currentTranslations()->keyText("notes_poster_from") + QStringLiteral(" Folimo"), 12, kGold, 1.0));
    return content;
}

PosterSheet::PosterSheet(QWidget *content, int width, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PosterSheet"));
    // The 48 extra pixels are the holder's margins, 24 on each side: a card 360 wide asks for 408.
    setProperty("dialogMaxWidth", double(width + 48));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    auto *holder = new QWidget;
    // eventFilter recognises the tap area by this object name, so the two strings must match.
    holder->setObjectName(QStringLiteral("PosterArea"));
    // A tap anywhere above the actions closes the sheet (the card included).
    holder->installEventFilter(this);
    auto *centre = new QVBoxLayout(holder);
    centre->setContentsMargins(24, 24, 24, 24); // room for the card's shadow
    // The shadow sits on a frame around the card, so that the capture of the card has none.
    auto *frame = new QWidget;
    frame->setObjectName(QStringLiteral("PosterCardFrame"));
    auto *frameColumn = new QVBoxLayout(frame);
    frameColumn->setContentsMargins(0, 0, 0, 0);
    auto *shadow = new QGraphicsDropShadowEffect(frame);
    shadow->setColor(QColor(0, 0, 0, 51));
    shadow->setOffset(0, 4);
    shadow->setBlurRadius(20);
    frame->setGraphicsEffect(shadow);
    m_card = new QWidget;
    m_card->setObjectName(QStringLiteral("PosterCard"));
    m_card->setFixedWidth(width);
    m_card->setAutoFillBackground(true);
    QPalette p = m_card->palette();
    p.setColor(QPalette::Window, kCard);
    m_card->setPalette(p);
    auto *cardColumn = new QVBoxLayout(m_card);
    cardColumn->setContentsMargins(24, 24, 24, 24);
    cardColumn->addWidget(content);
    frameColumn->addWidget(m_card);
    centre->addWidget(frame, 0, Qt::AlignHCenter);
    scroll->setWidget(holder);
    // The sheet is as tall as the card (up to most of a window), so the actions sit under it.
    m_card->adjustSize();
    // The 48 is again the holder's top and bottom margin. A card hint of 500 gives 548; a hint of
    // 700 would give 748 and is cut to 640, after which the card scrolls inside the area.
    scroll->setMinimumHeight(std::min(m_card->sizeHint().height() + 48, 640));
    column->addWidget(scroll, 1);
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("PosterActions"));
    bar->setAutoFillBackground(true);
    auto *row = new QHBoxLayout(bar);
    const std::shared_ptr<const Translations> tr = currentTranslations();
    m_save = roundAction(QStringLiteral("save_alt"), tr->keyText("poster_save"));
    m_share = roundAction(QStringLiteral("share"), tr->keyText("poster_share"));
    m_copy = roundAction(QStringLiteral("content_copy"), tr->keyText("poster_copy"));
    m_cancel = roundAction(QStringLiteral("close"), tr->keyText("poster_cancel"));
    for (QPushButton *b : { m_save, m_share, m_copy, m_cancel })
        row->addWidget(b);
    column->addWidget(bar);
    // The card is rendered before the sheet closes: a closing widget may already be hidden.
    auto capture = [this]() -> QString {
        // Qt does not support exceptions leaving a slot, so a failed capture ends here: it is
        // logged and toasted, and the empty path tells the buttons to do nothing more than close
        // the sheet.
        try {
            return capturePosterPng(m_card);
        } catch (const std::exception &e) {
            Logger::get(QStringLiteral("PosterSheet")).error(QStringLiteral("capturing the poster failed"), e);
            showToast(pairedText("保存失败", "Save failed"));
            return QString();
        }
    };
    connect(m_save, &QPushButton::clicked, this, [this, capture] {
        const QString path = capture();
        QWidget *context = window();
        // The path, window and name are taken into locals first, because nothing of the sheet is
        // used once closeDialog has been called.
        const QString name = m_saveName;
        closeDialog(this);
        if (!path.isEmpty())
            saveImageAs(path, context, name);
    });
    connect(m_share, &QPushButton::clicked, this, [this, capture] {
        const QString path = capture();
        closeDialog(this);
        // Sharing here: the file's folder opens, where the picture can be taken from.
        if (!path.isEmpty())
            openLocalPath(QFileInfo(path).absolutePath());
    });
    connect(m_copy, &QPushButton::clicked, this, [this, capture] {
        const QString path = capture();
        closeDialog(this);
        if (path.isEmpty())
            return;
        auto *data = new QMimeData;
        // The clipboard gets both forms: the file URL for programs that paste files, and the
        // decoded picture for those that paste pixels. The clipboard takes ownership of the mime
        // data.
        data->setUrls({ QUrl::fromLocalFile(path) });
        data->setImageData(QImage(path));
        QApplication::clipboard()->setMimeData(data);
        // setMimeData reports no result, so the clipboard is read back to choose between the
        // success and failure toasts.
        if (QApplication::clipboard()->mimeData() && QApplication::clipboard()->mimeData()->hasUrls())
            showToast(currentTranslations()->keyText("poster_copied"));
        else
            showToast(pairedText("复制失败", "Copy failed"));
    });
    connect(m_cancel, &QPushButton::clicked, this, [this] { closeDialog(this); });
}

// Closes the sheet on a left click in the poster area. Plain widgets and labels ignore mouse
// presses, which then travel up to their parent, so a click on the card's text reaches the holder
// as well. The release counts only after a press seen here, and both are consumed. The action bar
// lies outside the holder, so its buttons do not come through this branch.
bool PosterSheet::eventFilter(QObject *watched, QEvent *event)
{
    const bool press = event->type() == QEvent::MouseButtonPress;
    const bool release = event->type() == QEvent::MouseButtonRelease;
    if ((press || release) && watched->objectName() == QLatin1String("PosterArea")) {
        // Only a press or release is a mouse event: the area also gets child and paint events.
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (press && mouse->button() == Qt::LeftButton) {
            m_areaPressed = true;
            return true;
        }
        if (release && mouse->button() == Qt::LeftButton && m_areaPressed) {
            m_areaPressed = false;
            closeDialog(this);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Joins the title and the day, using today for a poster without a date. Year-month-day order makes
// posters with the same title sort by date.
QString notePosterFileName(const NotePoster &poster)
{
    const QDateTime when = poster.date.value_or(QDateTime::currentDateTime());
    return safeFileName(poster.title + QLatin1Char(' ') + when.toString(QStringLiteral("yyyy-MM-dd")), QStringLiteral(".png"));
}

// Renders the card and returns the path of the stored PNG. It throws AppError when there is no
// card or encoding fails, so callers need a handler.
QString capturePosterPng(QWidget *card)
{
    if (!card)
        throw AppError(QStringLiteral("no poster card"));
    // Polishing comes first because it can change fonts and with them the size hints; activating
    // the layout then puts the children in their places before the size is read.
    card->ensurePolished();
    if (QLayout *l = card->layout())
        l->activate();
    // A height of 0 or 1 is taken as a card not laid out yet, and its size hint is used instead.
    const QSize size = card->size().isValid() && card->height() > 1 ? card->size() : card->sizeHint();
    // The image is allocated in physical pixels and told its ratio, so that render can keep
    // working in the card's logical coordinates. At a ratio of 2, for example, a 360 x 500 card
    // would give 720 x 1000 pixels. A new QImage holds undefined pixels, hence the fill before
    // rendering.
    QImage image(size * PosterSheet::kPixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(PosterSheet::kPixelRatio);
    image.fill(kCard);
    card->render(&image, QPoint(), QRegion(), QWidget::DrawChildren | QWidget::DrawWindowBackground);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Encoding goes to memory first, so a failure here leaves nothing written to the cache folder.
    if (!image.save(&buffer, "PNG"))
        throw AppError(QStringLiteral("the poster could not be encoded"));
    return writeStoredBytes(CacheFolder(QStringLiteral("share")), QStringLiteral("share.png"), png);
}

void showPoster(QWidget *sheet, QWidget *context)
{
    DialogOverlay::Options o;
    o.kind = DialogOverlay::Kind::dialog;
    o.dismissible = true;
    o.maxWidth = dialogViewMaxWidth(sheet);
    o.backdrop = QColor(0, 0, 0, 128);
    // Without a context widget the overlay goes on the application's active window.
    QWidget *window = context ? context->window() : QApplication::activeWindow();
    auto *overlay = new DialogOverlay(window, sheet, o, {});
    overlay->show();
}

void showNotePoster(const NotePoster &poster, QWidget *context)
{
    // The card is 360 wide, which leaves 312 for the text inside its 24 px margins. The save name
    // can be set after construction because the Save button reads it only when clicked.
    auto *sheet = new PosterSheet(buildNotePosterContent(poster), 360);
    sheet->setSaveName(notePosterFileName(poster));
    showPoster(sheet, context);
}

// An empty function restores the file dialog. The stored function is therefore never empty, and
// saveImageAs can call it without a test.
void setSaveFileAsker(SaveFileAsker asker)
{
    saveAsker() = asker ? std::move(asker) : [](QWidget *context, const QString &title, const QString &suggested) {
        return QFileDialog::getSaveFileName(context, title, suggested);
    };
}

// Cancelling the dialog ends silently; the other outcomes show a toast. The handler covers the
// asker as well as the copy, so an exception from either becomes the failure toast.
void saveImageAs(const QString &path, QWidget *context, const QString &suggestedName)
{
    try {
        const QString target = saveAsker()(context, QStringLiteral("Save Image"), suggestedName);
        if (target.isEmpty())
            return;
        // Checked after the dialog, since the source may disappear while the user is still
        // choosing a name.
        if (!QFileInfo::exists(path)) {
            showToast(pairedText("保存失败", "Save failed"));
            return;
        }
        copyFileTo(path, target);
        showToast(pairedText("保存成功", "Save successfully"));
    } catch (const std::exception &e) {
        Logger::get(QStringLiteral("ImagePreview")).warning(QStringLiteral("saving the image failed"), e);
        showToast(pairedText("保存失败", "Save failed"));
    }
}

// The close function is what actually removes the dialog; requestClose decides when to call it.
// m_animation drives the zoom transform, and m_flightAnimation drives the flight value in both
// directions.
ImagePreviewDialog::ImagePreviewDialog(const QString &path, std::function<void()> close, QWidget *parent)
    : QWidget(parent), m_path(path), m_close(std::move(close))
{
    setObjectName(QStringLiteral("ImagePreviewDialog"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    // For a path that is not previewable, or a failed load, the image stays null. The dialog then
    // shows only black and its buttons, and closing skips the flight.
    if (isPreviewablePath(path))
        m_image.load(path);
    m_panel = new QWidget(this);
    m_panel->setStyleSheet(QStringLiteral("background: rgba(0, 0, 0, 128); border-top-left-radius: 8px; border-bottom-left-radius: 8px;"));
    auto *column = new QVBoxLayout(m_panel);
    m_closeButton = roundAction(QStringLiteral("close"), pairedText("关闭", "Close"));
    m_save = roundAction(QStringLiteral("save"), pairedText("保存", "Save"));
    for (QPushButton *b : { m_closeButton, m_save })
        b->setStyleSheet(QStringLiteral("color: white;"));
    column->addWidget(m_closeButton);
    column->addSpacing(16);
    column->addWidget(m_save);
    connect(m_closeButton, &QPushButton::clicked, this, &ImagePreviewDialog::requestClose);
    connect(m_save, &QPushButton::clicked, this, [this] { saveImageAs(m_path, this); });
    m_animation.setDuration(300);
    m_animation.setEasingCurve(QEasingCurve::InOutCubic);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        const QTransform t = v.value<QTransform>();
        if (t != m_transform) {
            m_transform = t;
            update();
        }
    });
    m_flightAnimation.setDuration(300);
    m_flightAnimation.setEasingCurve(QEasingCurve::InOutCubic);
    connect(&m_flightAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_flight = v.toDouble();
        update();
    });
    // This fires after the opening flight too, and m_closing tells the two apart. Stopping an
    // animation midway does not emit finished, so the stop in requestClose cannot close the dialog
    // early.
    connect(&m_flightAnimation, &QVariantAnimation::finished, this, [this] {
        if (m_closing && m_close)
            m_close();
    });
}

ImagePreviewDialog::~ImagePreviewDialog()
{
    // The reader keeps drawing its copy until the flight back has surely ended.
    QTimer::singleShot(150, qApp, [] { previewImageRect().reset(); });
}

// The place of the reader's copy in this widget's coordinates, or an empty rectangle when none is
// recorded or it belongs to another path. An empty result switches the flight off in imageRect,
// showEvent and requestClose. The recorded rectangle is in global coordinates, so only its corner
// needs mapping.
QRectF ImagePreviewDialog::sourceRect() const
{
    const PreviewImageRect &source = previewImageRect();
    if (source.rect().isEmpty() || source.path() != m_path)
        return {};
    return QRectF(mapFromGlobal(source.rect().topLeft()), source.rect().size());
}

QRectF ImagePreviewDialog::imageRect() const
{
    const QRectF to = fittedRect();
    const QRectF from = sourceRect();
    if (from.isEmpty() || m_flight >= 1)
        return to;
    // Position and size are mixed separately. Halfway from left 100, width 80 to left 0, width
    // 400, the picture has left 50 and width 240.
    const double t = std::clamp(m_flight, 0.0, 1.0);
    auto mix = [t](double a, double b) { return a + (b - a) * t; };
    return QRectF(QPointF(mix(from.left(), to.left()), mix(from.top(), to.top())),
                  QSizeF(mix(from.width(), to.width()), mix(from.height(), to.height())));
}

void ImagePreviewDialog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Show events can come again, for example when a minimised window is restored, so m_flown
    // limits the opening flight to one.
    if (m_flown || m_image.isNull() || sourceRect().isEmpty())
        return;
    m_flown = true;
    m_flightAnimation.setStartValue(0.0);
    m_flightAnimation.setEndValue(1.0);
    m_flight = 0;
    m_flightAnimation.start();
}

// m_closing makes repeated requests harmless: the close function is called once at most. With no
// image, no reader's copy or a hidden dialog there is no flight to show, so it is called at once.
void ImagePreviewDialog::requestClose()
{
    if (m_closing)
        return;
    m_closing = true;
    if (m_image.isNull() || sourceRect().isEmpty() || !isVisible()) {
        if (m_close)
            m_close();
        return;
    }
    // Back to the reader's copy, unzoomed.
    m_animation.stop();
    m_transform = QTransform();
    m_flightAnimation.stop();
    // Starts from the current value, so closing during the opening flight, say at 0.4, turns back
    // from there without a jump.
    m_flightAnimation.setStartValue(m_flight);
    m_flightAnimation.setEndValue(0.0);
    m_flightAnimation.start();
}

// From the unzoomed state this doubles the picture around the point, which itself stays put: for
// (100, 50), x becomes 2 * 100 - 100 = 100 and y becomes 2 * 50 - 50 = 50. Any other state,
// whether zoomed or only dragged, goes back to identity.
QTransform ImagePreviewDialog::doubleTapTarget(const QTransform &current, QPointF point)
{
    if (current.isIdentity())
        return QTransform(2, 0, 0, 2, -point.x(), -point.y()); // p -> 2p - (x, y)
    return QTransform();
}

void ImagePreviewDialog::doubleTapAt(QPointF point)
{
    // Reads the transform as it stands, even in the middle of an animation, so a new double tap
    // continues from what is on screen.
    const QTransform from = m_transform;
    const QTransform to = doubleTapTarget(m_transform, point);
    m_animation.stop();
    m_animation.setStartValue(QVariant::fromValue(from));
    m_animation.setEndValue(QVariant::fromValue(to));
    m_animation.start();
}

// The picture centred at its largest size that fits, but not enlarged. In an 800 x 800 window, a
// 2000 x 1000 image becomes 800 x 400 at (0, 200). A 400 x 300 image would scale to 800 x 600, so
// it falls back to its own size at (200, 250).
QRectF ImagePreviewDialog::fittedRect() const
{
    if (m_image.isNull())
        return {};
    QSizeF s = m_image.size();
    s.scale(size(), Qt::KeepAspectRatio);
    if (s.width() > m_image.width())
        s = m_image.size(); // scale 1 at most
    return QRectF(QPointF((width() - s.width()) / 2, (height() - s.height()) / 2), s);
}

void ImagePreviewDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Filled before the transform is set, so the black covers the whole window however the picture
    // is moved.
    painter.fillRect(rect(), Qt::black);
    if (m_image.isNull())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setTransform(m_transform);
    painter.drawImage(imageRect(), m_image);
}

void ImagePreviewDialog::mousePressEvent(QMouseEvent *event)
{
    m_pressed = true;
    m_dragged = false;
    m_pressPos = event->position();
    // Moves are measured from this copy rather than added step by step, so the picture follows the
    // pointer exactly.
    m_pressTransform = m_transform;
}

void ImagePreviewDialog::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed)
        return;
    const QPointF d = event->position() - m_pressPos;
    // Small jitter still counts as a tap: a move of (3, 1) sums to 4 and is ignored, (3, 2) sums
    // to 5 and starts a drag. Once set, the flag stays until the next press, even if the pointer
    // returns.
    if (d.manhattanLength() > 4)
        m_dragged = true;
    if (m_dragged) {
        // The translation is multiplied on the right, so it applies after the zoom and the drag is
        // in window pixels at any scale.
        m_transform = m_pressTransform * QTransform::fromTranslate(d.x(), d.y());
        update();
    }
}

void ImagePreviewDialog::mouseReleaseEvent(QMouseEvent *event)
{
    const bool tap = m_pressed && !m_dragged;
    m_pressed = false;
    // The click is mapped back through the inverse transform because fittedRect knows nothing of
    // zoom. After doubling around (100, 50), a click at x 120 tests x (120 + 100) / 2 = 110.
    // Clicks beside the picture do nothing.
    if (tap && event->button() == Qt::LeftButton && fittedRect().contains(m_transform.inverted().map(event->position()))) {
        // A second click of a double click must not close: wait for the double-click time.
        QPointer<ImagePreviewDialog> self(this);
        const QTransform before = m_transform;
        QTimer::singleShot(QApplication::doubleClickInterval(), this, [self, before] {
            // A double click, a wheel turn or a drag in the meantime changes the transform or
            // leaves the animation running, and either cancels the close.
            if (self && self->m_transform == before && self->m_animation.state() != QAbstractAnimation::Running)
                self->requestClose();
        });
    }
}

// m_pressed is not set here, so the release that ends a double click is not taken for a tap and
// starts no second closing timer.
void ImagePreviewDialog::mouseDoubleClickEvent(QMouseEvent *event)
{
    doubleTapAt(event->position());
}

// Zooms around the pointer by moving it to the origin, scaling and moving back. With the pointer
// at x 100, a point at 200 goes to 100, 110 and then 210, while the point under the pointer stays.
// The two factors are inverses, so one step up and one down cancel out.
void ImagePreviewDialog::wheelEvent(QWheelEvent *event)
{
    const double factor = event->angleDelta().y() > 0 ? 1.1 : 1 / 1.1;
    const QPointF at = event->position();
    m_transform = m_transform * QTransform::fromTranslate(-at.x(), -at.y()) * QTransform::fromScale(factor, factor)
        * QTransform::fromTranslate(at.x(), at.y());
    update();
}

// The button panel is in no layout, so it is sized and placed here: against the right edge and 5
// px above the middle. A 190 px panel in a height of 700 lands at y 250.
void ImagePreviewDialog::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_panel->adjustSize();
    m_panel->move(width() - m_panel->width(), (height() - 10 - m_panel->height()) / 2);
}

void installPosterAndPreview()
{
    // A selection supplies neither comment nor date, so its poster uses the excerpt form and the
    // current time.
    selectionhooks::setSharePosterHook([](QWidget *context, const selectionhooks::PosterQuote &q) {
        showNotePoster(NotePoster { q.bookTitle, q.author, q.sectionTitle, q.quote, std::nullopt, std::nullopt }, context);
    });
    registerRoutePage(routes::PreviewImageRoute, [](const RouteData &route, AppRouter &router) -> QWidget * {
        const PreviewImageRouteArgs &args = routeArgs<PreviewImageRouteArgs>(route);
        // The router is captured by reference and has to outlive the dialog, which asks it to pop
        // the route when closing.
        return new ImagePreviewDialog(args.path, [&router] { router.maybePop(); });
    });
}
