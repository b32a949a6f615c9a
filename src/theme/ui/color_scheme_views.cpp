/*
 * Paints and runs the reader's colour scheme controls: a strip of scheme tiles and the panel that
 * edits one scheme. The picker rebuilds its strip from the rows the database watch delivers;
 * tapping a tile applies its scheme, a long press opens a custom one in the editor. There each
 * edit changes a copy of the current entry and goes through save, which stores it at once and
 * takes over the stored entry, so no separate confirming step exists. Image files are read and
 * decoded on a worker, and thumbnails are shared through one process-wide cache.
 */
#include "theme/ui/color_scheme_views.h"

#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "data/database/dao/other_daos.h"
#include "i18n/paired_text.h"
#include "app/core/background.h"
#include "theme/bg_image_manager.h"
#include "theme/color_scheme.h"
#include "theme/kit_theme.h"
#include "view/page/reader/config/scheme_images.h"
#include "view/page/reader/reader_config_store.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/confirm_dialog.h"
#include "view/widgets/icons.h"
#include "view/widgets/page_scaffold.h"
#include "view/widgets/toast.h"

#include <QBuffer>
#include <QColorDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

const Logger &log() { return Logger::get(QStringLiteral("ColorSchemeEditor")); }

ColorSchemaDao &schemeDao() { return ServiceLocator::instance().get<ColorSchemaDao>(); }

// A small decode for the swatches and tiles: scaled down to cover the box.
QImage thumbnailOf(const QString &name, QSize box)
{
    const std::optional<QByteArray> bytes = BgImageManager::readBackgroundImageBytes(name);
    if (!bytes)
        return QImage();
    QBuffer buffer;
    buffer.setData(*bytes);
    QImageReader reader(&buffer);
    // Asks for the size ahead of decoding, so an image beyond 10000 in either direction is refused
    // before memory is spent on its pixels; exactly 10000 still passes.
    const QSize full = reader.size();
    if (!full.isValid() || full.width() > 10000 || full.height() > 10000)
        return QImage();
    // Covers twice the box: for 120 x 160 the goal is 240 x 320, so a 3000 x 2000 photo is decoded
    // at 480 x 320.
    const QSize target = full.scaled(box * 2, Qt::KeepAspectRatioByExpanding);
    if (target.width() < full.width())
        reader.setScaledSize(target);
    return reader.read();
}

QLabel *label(const QString &text, int px = 14, bool bold = false)
{
    auto *l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    QFont f = l->font();
    f.setPixelSize(px);
    if (bold)
        f.setWeight(QFont::DemiBold);
    l->setFont(f);
    return l;
}

QColor textOn(const QColor &background) { return isLightColor(background) ? QColor(0, 0, 0) : QColor(255, 255, 255); }

// One tile of the editor's image grid: the image, bordered in the primary colour when it is the
// active scheme's image.
class ImageTile : public QWidget {
public:
    ImageTile(const QString &name, QWidget *parent) : QWidget(parent), m_name(name)
    {
        setObjectName(QStringLiteral("SchemeImageTile"));
        setProperty("imageName", name);
        setFixedSize(60, 80);
        m_view = new BackgroundImageView(name, 5, this);
        // Two pixels on each side stay free for the border, leaving 56 x 76 for the image.
        m_view->setGeometry(rect().adjusted(2, 2, -2, -2));
        m_view->setAttribute(Qt::WA_TransparentForMouseEvents);
        connect(&ReaderConfigStore::instance(), &ReaderConfigStore::configChanged, this, [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const KitColorScheme &colors = themeOf(this).colors;
        // Looked up at each paint, so the repaint on a config change is enough to move the border;
        // a scheme without an image matches no tile.
        const bool active = readReaderConfigState().activeColorScheme().backgroundImageUrl == m_name;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double w = active ? 1.5 : 1;
        p.setPen(QPen(active ? colors.primary : colors.border, w));
        // Inset by half the pen width, so the stroke isn't cut at the widget's edge: 0.75 for the
        // active tile.
        p.drawRoundedRect(QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2), 5, 5);
    }

private:
    QString m_name;
    BackgroundImageView *m_view;
};

} // namespace

// ---- BackgroundImageView ---------------------------------------------------------------------

void requestBackgroundThumbnail(const QString &name, QSize box, QObject *context, std::function<void(const QImage &)> done)
{
    // A few dozen tiles of 120 x 160 at most: kept for the process, so a rebuilt grid or strip
    // shows them at once.
    static QHash<QString, QImage> decoded;
    // Box and name together form the key, as in name@120x160, because the decoded size depends on
    // the box.
    const QString key = name + QLatin1Char('@') + QString::number(box.width()) + QLatin1Char('x') + QString::number(box.height());
    // On a hit done runs before this function returns, so callers must have their state ready
    // before asking. The table has no lock and belongs to the thread of the widgets.
    if (const auto it = decoded.constFind(key); it != decoded.constEnd()) {
        done(*it);
        return;
    }
    whenDone(
        runInBackground([name, box] { return thumbnailOf(name, box); }), context,
        [key, done](const QImage &image) {
            // The table may grow to 65 entries; the next finished decode empties it and starts
            // again with one. Widgets already showing an image keep their own copy.
            if (decoded.size() > 64)
                decoded.clear();
            // A null image, from a missing or refused file, is kept as well, so that file isn't
            // read again until the table is emptied.
            decoded.insert(key, image);
            done(image);
        },
        [done](const std::exception_ptr &error) {
            log().warning(QStringLiteral("thumbnail failed"), error);
            // A failed task isn't cached, so a later request tries again; the caller still gets an
            // answer, a null image.
            done(QImage());
        });
}

BackgroundImageView::BackgroundImageView(const QString &name, double radius, QWidget *parent)
    : QWidget(parent), m_name(name), m_radius(radius)
{
    setObjectName(QStringLiteral("BackgroundImageView"));
    // Asks for the same box as the scheme tiles whatever the widget's size, so both share one
    // cached image.
    requestBackgroundThumbnail(name, QSize(120, 160), this, [this](const QImage &image) {
        m_image = image;
        m_loaded = true;
        update();
    });
}

void BackgroundImageView::paintEvent(QPaintEvent *)
{
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    p.setClipPath(clip);
    // Scaled to cover the widget and centred, with the overflow cut by the clip: a 240 x 320 image
    // in a 56 x 76 view becomes 57 x 76 and starts at x = -0.5.
    const QSizeF covered = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
    const QRectF target((width() - covered.width()) / 2, (height() - covered.height()) / 2, covered.width(), covered.height());
    p.drawImage(target, m_image);
}

// ---- ColorSchemeTile ---------------------------------------------------------------------

ColorSchemeTile::ColorSchemeTile(const ReaderColorSchemaEntry &scheme, QWidget *parent) : QWidget(parent), m_scheme(scheme)
{
    setObjectName(QStringLiteral("ColorSchemeTile"));
    setProperty("schemeId", scheme.id);
    setFixedSize(50, 60);
    setCursor(Qt::PointingHandCursor);
    if (scheme.backgroundImageUrl && BgImageManager::isBackgroundImageName(*scheme.backgroundImageUrl)) {
        // Set before the request, since a cached image is delivered inside that call and sets the
        // flag to true; the other order would leave it false.
        m_imageLoaded = false;
        requestBackgroundThumbnail(*scheme.backgroundImageUrl, QSize(120, 160), this, [this](const QImage &image) {
            m_image = image;
            m_imageLoaded = true;
            update();
        });
    }
    new PressGestures(this, [this] { tap(); }, [this] { longPress(); });
    connect(&ReaderConfigStore::instance(), &ReaderConfigStore::configChanged, this, [this] { update(); });
}

bool ColorSchemeTile::isActive() const { return readReaderConfigState().activeColorScheme().id == m_scheme.id; }

void ColorSchemeTile::tap()
{
    if (isActive())
        return;
    setReaderColorSchema(m_scheme, readReaderConfigState().useDarkMode);
}

void ColorSchemeTile::longPress()
{
    if (m_scheme.builtin)
        return;
    showReaderPanel({ new ColorSchemeEditorDialog(m_scheme) });
}

void ColorSchemeTile::paintEvent(QPaintEvent *)
{
    const KitColorScheme &colors = themeOf(this).colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the one-pixel border on whole pixels instead of blurring it across
    // two.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The swatch colour first: it shows while the image loads and where its file is missing.
    p.setPen(Qt::NoPen);
    p.setBrush(parseSchemeColor(m_scheme.backgroundColor));
    p.drawRoundedRect(box, 3, 3);
    if (!m_image.isNull()) {
        // Saved and restored so that the rounded clip holds for the image alone, not for the name,
        // strip and border drawn later.
        p.save();
        QPainterPath clip;
        clip.addRoundedRect(box, 3, 3);
        p.setClipPath(clip);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSizeF covered = QSizeF(m_image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRectF(box.center().x() - covered.width() / 2, box.center().y() - covered.height() / 2,
                           covered.width(), covered.height()),
                    m_image);
        p.restore();
    }
    // The name and the strip over the swatch and its image.
    p.setPen(parseSchemeColor(m_scheme.textColor));
    QFont f = font();
    f.setPixelSize(12);
    p.setFont(f);
    // On an active tile the text box ends 10 pixels higher, at 50 of 60, so the name is centred
    // above the strip.
    p.drawText(rect().adjusted(2, 0, -2, isActive() ? -10 : 0), Qt::AlignCenter | Qt::TextWordWrap,
               colorSchemaDisplayName(m_scheme.id, m_scheme.name));
    if (isActive()) {
        QPainterPath strip;
        strip.addRoundedRect(QRectF(0, height() - 10, width(), 10), 3, 3);
        // Squares off the strip's upper corners, leaving just the lower ones rounded. simplified
        // merges the overlapping shapes, which the path's default odd-even fill would otherwise
        // leave as a gap.
        strip.addRect(QRectF(0, height() - 10, width(), 4));
        p.fillPath(strip.simplified(), colors.primary);
        p.setPen(colors.primaryForeground);
        p.setFont(materialIconFont(10));
        p.drawText(QRectF(0, height() - 10, width(), 10), Qt::AlignCenter, QStringLiteral("check"));
    }
    p.setPen(QPen(colors.border, 1));
    // The brush still holds the swatch colour, which would otherwise fill the box over everything
    // painted so far.
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, 3, 3);
}

// ---- ColorSchemePicker -------------------------------------------------------------------

ColorSchemePicker::ColorSchemePicker(QWidget *parent)
    : QWidget(parent), m_strip(new QWidget), m_scroll(new QScrollArea), m_mode(themeIconButton(QString(), 22))
{
    setObjectName(QStringLiteral("ColorSchemePicker"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *header = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(label(pairedText("配色方案", "Color Scheme"), 15, true));
    auto *hint = label(pairedText("长按自定义配色编辑", "Long press to edit"), 12);
    hint->setObjectName(QStringLiteral("muted"));
    titles->addWidget(hint);
    header->addLayout(titles, 1);
    m_mode->setObjectName(QStringLiteral("SchemeModeButton"));
    header->addWidget(m_mode);
    column->addLayout(header);
    m_scroll->setWidget(m_strip);
    m_scroll->setWidgetResizable(false);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setFixedHeight(60);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral("background: transparent;"));
    column->addWidget(m_scroll);
    connect(m_mode, &QPushButton::clicked, this, [] { toggleDarkMode(); });
    auto refreshMode = [this] {
        // The icon names the mode a click leads to, not the one in use.
        m_mode->setText(readReaderConfigState().useDarkMode ? QStringLiteral("light_mode") : QStringLiteral("dark_mode"));
    };
    refreshMode();
    connect(&ReaderConfigStore::instance(), &ReaderConfigStore::configChanged, this,
            [this, refreshMode](const ReaderConfig &previous, const ReaderConfig &next) {
                // After a switch of brightness the strip is laid out again from the remembered
                // rows, as the offered and active schemes are read anew; other changes only need
                // the tiles' own repaint.
                if (previous.useDarkMode != next.useDarkMode)
                    rebuild(m_rows);
                refreshMode();
            });
    // Without a registered database the strip still appears, built from an empty list of rows.
    if (ColorSchemaDao *dao = ServiceLocator::instance().tryGet<ColorSchemaDao>())
        m_watch = dao->watchAllColorSchemas().listen([this](const QList<ReaderColorSchemaEntry> &rows) { rebuild(rows); });
    else
        rebuild({});
}

void ColorSchemePicker::rebuild(const QList<ReaderColorSchemaEntry> &rows)
{
    // Kept for the rebuild on a brightness change, where rows is m_rows itself and the assignment
    // changes nothing.
    m_rows = rows;
    discardChildren(m_strip);
    m_tiles.clear();
    const QList<ReaderColorSchemaEntry> offered = offeredColorSchemas(rows);
    const QString activeId = readReaderConfigState().activeColorScheme().id;
    m_initialIndex = -1;
    int x = 0;
    for (int i = 0; i < offered.size(); ++i) {
        auto *tile = new ColorSchemeTile(offered.at(i), m_strip);
        tile->move(x, 0);
        // The strip has no layout and may already be visible; a child added then stays hidden
        // until shown.
        tile->show();
        m_tiles << tile;
        // Keeps the first match; -1 stays when the active scheme isn't among the offered ones, and
        // the strip isn't scrolled.
        if (m_initialIndex < 0 && offered.at(i).id == activeId)
            m_initialIndex = i;
        // A tile 50 wide plus a gap of 16; with five tiles the add button stands at 330 and the
        // strip is 380 wide.
        x += 66;
    }
    m_add = themeIconButton(QStringLiteral("add"), 30, m_strip);
    m_add->setObjectName(QStringLiteral("SchemeAddButton"));
    m_add->setFixedSize(50, 60);
    m_add->move(x, 0);
    m_add->show();
    connect(m_add, &QPushButton::clicked, this, [] { openSchemeEditor(); });
    m_strip->setFixedSize(x + 50, 60);
    if (m_initialIndex >= 0)
        m_scroll->horizontalScrollBar()->setValue(m_initialIndex * 66);
}

// ---- SchemeColorInput --------------------------------------------------------------------

SchemeColorInput::SchemeColorInput(const QColor &initial, std::function<void(const QColor &)> onChosen, QWidget *parent)
    : QWidget(parent), m_color(initial), m_onChosen(std::move(onChosen))
{
    setObjectName(QStringLiteral("SchemeColorInput"));
    setFixedHeight(32);
    setCursor(Qt::PointingHandCursor);
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(10);
    // m_color is read when the timer fires, so of several quick reports only the last colour
    // reaches the callback.
    connect(&m_debounce, &QTimer::timeout, this, [this] {
        if (m_onChosen)
            m_onChosen(m_color);
    });
}

void SchemeColorInput::report(const QColor &color)
{
    m_color = color;
    update();
    // Restarts a running timer: during a drag the callback waits until no new colour has come for
    // 10 ms.
    m_debounce.start();
}

// Changes the display without starting the timer, so save can update an input without setting off
// another save.
void SchemeColorInput::showColor(const QColor &color)
{
    m_color = color;
    update();
}

void SchemeColorInput::openDialog()
{
    // One dialog at a time; as it deletes itself on closing, m_dialog must not keep the old
    // address.
    if (m_dialog)
        return;
    m_dialog = new QColorDialog(m_color, this);
    m_dialog->setWindowTitle(pairedText("选择颜色", "Select Color"));
    m_dialog->setOption(QColorDialog::DontUseNativeDialog);
    m_dialog->setOption(QColorDialog::ShowAlphaChannel, false);
    m_dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Reports while the user is still choosing, so the scheme follows live; colorSelected repeats
    // the final colour on acceptance.
    connect(m_dialog, &QColorDialog::currentColorChanged, this, [this](const QColor &c) { report(c); });
    connect(m_dialog, &QColorDialog::colorSelected, this, [this](const QColor &c) { report(c); });
    m_dialog->open();
}

void SchemeColorInput::paintEvent(QPaintEvent *)
{
    const KitColorScheme &colors = themeOf(this).colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(colors.border, 1));
    p.setBrush(colors.background);
    p.drawRoundedRect(box, 6, 6);
    p.setPen(Qt::NoPen);
    p.setBrush(m_color);
    p.drawRoundedRect(QRectF(6, 6, height() - 12, height() - 12), 3, 3);
    p.setPen(colors.foreground);
    p.drawText(QRectF(height(), 0, width() - height(), height()), Qt::AlignVCenter | Qt::AlignLeft, colorToHex(m_color));
}

void SchemeColorInput::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        openDialog();
}

// ---- ColorSchemeEditorDialog -------------------------------------------------------------

std::function<QStringList()> &backgroundImagePicker()
{
    // Returned by reference, so a caller can put another picker in its place; addImages treats an
    // empty one as nothing chosen.
    static std::function<QStringList()> picker = [] {
        return QFileDialog::getOpenFileNames(nullptr, pairedText("选择背景图片", "Choose background images"), QString(),
                                             QStringLiteral("Images (*.jpg *.jpeg *.png)"));
    };
    return picker;
}

ColorSchemeEditorDialog::ColorSchemeEditorDialog(const std::optional<ReaderColorSchemaEntry> &scheme, QWidget *parent)
    : ThemePanel(pairedText("自定义配色", "Color Scheme Editor"), parent)
{
    setObjectName(QStringLiteral("ColorSchemeEditorDialog"));
    m_exists = scheme.has_value();
    if (scheme) {
        m_edited = *scheme;
    } else {
        // A new scheme begins as a copy of the active one without its id and name. Nothing is
        // stored until the first change, so opening and closing the panel leaves no entry behind.
        m_edited = readReaderConfigState().activeColorScheme();
        m_edited.id.clear();
        m_edited.name.clear();
        m_edited.builtin = false;
    }
    m_images = BgImageManager::listBackgroundImages();

    m_delete = themeIconButton(QStringLiteral("delete"), 20);
    m_delete->setObjectName(QStringLiteral("SchemeDeleteButton"));
    m_delete->setVisible(m_exists);
    addHeaderAction(m_delete);
    connect(m_delete, &QPushButton::clicked, this, [this] { confirmDelete(); });

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    auto *rows = new QVBoxLayout(content);
    rows->setContentsMargins(20, 20, 20, 20);
    rows->setSpacing(0);

    auto addRow = [&](const char *key, const QString &title, QWidget *field) {
        auto *row = new QWidget;
        row->setObjectName(QString::fromLatin1(key));
        auto *v = new QVBoxLayout(row);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(6);
        v->addWidget(label(title, 14, true));
        v->addWidget(field);
        rows->addWidget(row);
    };
    m_name = new QLineEdit(colorSchemaDisplayName(m_edited.id, m_edited.name));
    m_name->setPlaceholderText(pairedText("请输入配色名称", "Enter color scheme name"));
    // textEdited comes from typing only, not from setText. The handlers change a copy, so a failed
    // save leaves m_edited as it was.
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString &text) {
        ReaderColorSchemaEntry next = m_edited;
        next.name = text;
        save(next);
    });
    addRow("color_schema_name", pairedText("配色名称", "Color Scheme Name"), m_name);
    rows->addSpacing(12);
    m_primary = new SchemeColorInput(parseSchemeColor(m_edited.primaryColor), [this](const QColor &c) {
        ReaderColorSchemaEntry next = m_edited;
        next.primaryColor = colorToHex(c);
        save(next);
    });
    addRow("color_schema_primary_color", pairedText("强调色", "Primary Color"), m_primary);
    rows->addSpacing(12);
    m_text = new SchemeColorInput(parseSchemeColor(m_edited.textColor), [this](const QColor &c) {
        ReaderColorSchemaEntry next = m_edited;
        next.textColor = colorToHex(c);
        save(next);
    });
    addRow("color_schema_text_color", pairedText("文字颜色", "Text Color"), m_text);
    rows->addSpacing(12);
    m_background = new SchemeColorInput(parseSchemeColor(m_edited.backgroundColor), [this](const QColor &c) {
        ReaderColorSchemaEntry next = m_edited;
        next.backgroundColor = colorToHex(c);
        // A new background always brings the readable text colour with it.
        next.textColor = colorToHex(textOn(c));
        save(next);
    });
    addRow("color_schema_background_color", pairedText("背景颜色", "Background Color"), m_background);
    rows->addSpacing(12);
    m_preview = new QWidget;
    m_preview->setFixedSize(60, 78);
    addRow("color_schema_background_image_url", pairedText("背景图片", "Background Image"), m_preview);
    rows->addSpacing(15);
    auto *divider = new QFrame;
    divider->setObjectName(QStringLiteral("Divider"));
    divider->setFixedHeight(1);
    rows->addWidget(divider);
    rows->addSpacing(14);
    m_grid = new QWidget;
    m_gridLayout = new QGridLayout(m_grid);
    m_gridLayout->setContentsMargins(0, 0, 0, 0);
    m_gridLayout->setSpacing(5);
    rows->addWidget(m_grid);
    rows->addStretch(1);
    scroll->setWidget(content);
    body()->addWidget(scroll);
    rebuildPreview();
    rebuildGrid();
}

void ColorSchemeEditorDialog::save(const ReaderColorSchemaEntry &changed)
{
    try {
        // The entry that comes back replaces m_edited, so further edits continue from what was
        // stored; on the first save of a new scheme the delete button appears.
        m_edited = saveColorScheme(schemeDao(), changed);
        m_exists = true;
        m_delete->setVisible(true);
    } catch (const std::exception &e) {
        log().error(QStringLiteral("save color scheme failed"), e);
        showToast(pairedText("保存配色失败", "Saving the color scheme failed"));
        return;
    }
    // A change of background or image also sets the text colour, so its input is brought up to
    // date without calling back into save.
    m_text->showColor(parseSchemeColor(m_edited.textColor));
    rebuildPreview();
}

void ColorSchemeEditorDialog::rebuildPreview()
{
    // Can run inside the remove button's own click handler, through save, so the button must not
    // be destroyed on the spot.
    discardChildren(m_preview);
    m_removeImage = nullptr;
    const KitColorScheme &colors = themeOf(this).colors;
    if (m_edited.backgroundImageUrl && BgImageManager::isBackgroundImageName(*m_edited.backgroundImageUrl)) {
        auto *view = new BackgroundImageView(*m_edited.backgroundImageUrl, 5, m_preview);
        view->setGeometry(m_preview->rect());
        view->show();
        m_removeImage = themeIconButton(QStringLiteral("delete"), 18, m_preview);
        m_removeImage->setObjectName(QStringLiteral("SchemeRemoveImageButton"));
        m_removeImage->move((m_preview->width() - m_removeImage->width()) / 2, (m_preview->height() - m_removeImage->height()) / 2);
        m_removeImage->show();
        connect(m_removeImage, &QPushButton::clicked, this, [this] {
            ReaderColorSchemaEntry next = m_edited;
            next.backgroundImageUrl.reset();
            save(next);
        });
    } else {
        auto *none = label(pairedText("无", "No Image"), 12);
        none->setParent(m_preview);
        none->setAlignment(Qt::AlignCenter);
        none->setGeometry(m_preview->rect());
        none->setStyleSheet(QStringLiteral("border: 1px solid %1; border-radius: 5px;").arg(colors.border.name()));
        none->show();
    }
}

void ColorSchemeEditorDialog::rebuildGrid()
{
    // If the grid has no width yet, the panel's width less two margins of 20 stands in; 60, the
    // width of one tile, is the least.
    const int available = qMax(60, m_grid->width() > 0 ? m_grid->width() : width() - 40);
    // A column takes 60 and a gap of 5; the extra 5 accounts for the last column having no gap.
    // 320 gives 325 / 65 = 5 columns, 319 gives 4.
    m_columns = qMax(1, (available + 5) / 65);
    while (QLayoutItem *item = m_gridLayout->takeAt(0)) {
        discardLater(item->widget());
        delete item;
    }
    m_imageTiles.clear();
    int i = 0;
    for (const QString &name : m_images) {
        auto *tile = new ImageTile(name, m_grid);
        new PressGestures(tile, [this, name] { tapImage(name); }, [this, name] { longPressImage(name); });
        m_gridLayout->addWidget(tile, i / m_columns, i % m_columns);
        m_imageTiles << tile;
        ++i;
    }
    auto *add = themeIconButton(QStringLiteral("add"), 24, m_grid);
    add->setObjectName(QStringLiteral("SchemeAddImageTile"));
    add->setFixedSize(60, 80);
    connect(add, &QPushButton::clicked, this, [this] { addImages(); });
    // The add button follows the last image: with 7 images in 5 columns it stands in row 1, column
    // 2, counted from 0.
    m_gridLayout->addWidget(add, i / m_columns, i % m_columns);
    m_addImage = add;
    m_gridLayout->setColumnStretch(m_columns, 1);
}

void ColorSchemeEditorDialog::resizeEvent(QResizeEvent *event)
{
    ThemePanel::resizeEvent(event);
    const int available = qMax(60, m_grid->width());
    // Repeats the column formula of rebuildGrid, and the two must agree; the tiles are recreated
    // only when the count changes, not at each resize.
    if (qMax(1, (available + 5) / 65) != m_columns)
        rebuildGrid();
}

void ColorSchemeEditorDialog::tapImage(const QString &name)
{
    // The image is read and decoded on a worker; the scheme changes when its colour is known.
    whenDone(
        runInBackground([name]() -> std::optional<QColor> {
            const std::optional<QByteArray> bytes = BgImageManager::readBackgroundImageBytes(name);
            if (!bytes)
                return std::nullopt;
            return averageImageColor(*bytes);
        }),
        this,
        [this, name](const std::optional<QColor> &average) {
            if (!average)
                return;
            // Starts from m_edited as it is now, so edits made while the image was being read are
            // kept.
            ReaderColorSchemaEntry next = m_edited;
            next.backgroundImageUrl = name;
            next.backgroundColor = colorToHex(*average);
            next.textColor = colorToHex(textOn(*average));
            save(next);
            // save updates just the text input and the preview, so the background input is set
            // here.
            m_background->showColor(*average);
            Q_EMIT imageApplied(name);
        },
        [](const std::exception_ptr &error) { log().warning(QStringLiteral("reading the image failed"), error); });
}

void ColorSchemeEditorDialog::longPressImage(const QString &name)
{
    if (BgImageManager::isBuiltinBackgroundImage(name))
        return;
    ConfirmDialog::Options options;
    options.title = pairedText("删除背景图", "Delete Background Image");
    options.message = pairedText("确定删除背景图吗？", "Are you sure you want to delete the background image?");
    options.confirmLabel = pairedText("删除", "Delete");
    options.showCancel = false;
    options.destructive = true;
    // The confirming dialog may outlive this panel; the guarded pointer turns null then.
    QPointer<ColorSchemeEditorDialog> self(this);
    options.onConfirm = [self, name] {
        if (!self)
            return;
        try {
            // If this throws, the editor's list, scheme and grid stay as they were.
            forgetBackgroundImage(schemeDao(), name);
        } catch (const std::exception &e) {
            log().error(QStringLiteral("delete background image failed"), e);
            return;
        }
        // Read again before rebuildGrid, which draws its tiles from this list.
        self->m_images = BgImageManager::listBackgroundImages();
        // Only a scheme that shows this very image loses it.
        if (self->m_edited.backgroundImageUrl == name) {
            ReaderColorSchemaEntry next = self->m_edited;
            next.backgroundImageUrl.reset();
            self->save(next);
        }
        self->rebuildGrid();
        showToast(pairedText("删除成功", "Delete Success"));
    };
    showAppDialog(this, new ConfirmDialog(options));
}

void ColorSchemeEditorDialog::addImages()
{
    const QStringList picked = backgroundImagePicker() ? backgroundImagePicker()() : QStringList();
    if (picked.isEmpty())
        return;
    // Each file is checked by decoding it whole, then copied: on a worker.
    whenDone(
        runInBackground([picked] {
            for (const QString &path : picked)
                if (!path.isEmpty())
                    BgImageManager::importBackgroundImage(path);
            // Read in the same task, so the listing comes after the last import.
            return BgImageManager::listBackgroundImages();
        }),
        this,
        [this](const QStringList &images) {
            m_images = images;
            rebuildGrid();
            Q_EMIT imagesImported();
        },
        [](const std::exception_ptr &error) { log().warning(QStringLiteral("importing images failed"), error); });
}

void ColorSchemeEditorDialog::confirmDelete()
{
    ConfirmDialog::Options options;
    options.title = pairedText("删除", "Delete");
    options.message = pairedText("确定删除配色吗？", "Are you sure you want to delete the color scheme?");
    options.confirmLabel = pairedText("确定", "OK");
    // A copy, so the handler doesn't depend on the panel still being there.
    const ReaderColorSchemaEntry scheme = m_edited;
    options.onConfirm = [scheme] {
        try {
            deleteColorSchema(schemeDao(), scheme);
        } catch (const std::exception &e) {
            log().error(QStringLiteral("delete color scheme failed"), e);
            return;
        }
        // Reached only after a successful delete; on an error the panel stays open.
        closeReaderPanel();
    };
    showAppDialog(this, new ConfirmDialog(options));
}

// nullopt makes the editor start a new scheme from the active colours.
void openSchemeEditor() { showReaderPanel({ new ColorSchemeEditorDialog(std::nullopt) }); }
