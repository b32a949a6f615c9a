#pragma once

#include "data/database/rows.h"
#include "data/database/stream.h"
#include "theme/ui/theme_panel.h"

#include <QColor>
#include <QColorDialog>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QGridLayout;
class QPushButton;
class QScrollArea;


// One background image filling its box (proportions kept, overflow cropped), corners rounded.
// A name that gives no image draws nothing.
class BackgroundImageView : public QWidget {
    Q_OBJECT
public:
    // The thumbnail is decoded on a worker; the view draws it when it arrives.
    explicit BackgroundImageView(const QString &name, double radius = 5, QWidget *parent = nullptr);
    const QString &name() const { return m_name; }
    bool hasImage() const { return !m_image.isNull(); }
    // The decode has ended (with an image or without one).
    bool loaded() const { return m_loaded; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_name;
    QImage m_image;
    double m_radius;
    bool m_loaded = false;
};

// The thumbnail of a background image fit to cover a box of that size, decoded on a worker;
// done gets it on the context's thread (a null image when the file is missing or no image).
// Thumbnails decoded once come back at once from a small cache.
void requestBackgroundThumbnail(const QString &name, QSize box, QObject *context, std::function<void(const QImage &)> done);

// The swatch of one scheme in the picker, 50 x 60: its colours, image and name, with a strip
// and check mark at the bottom when it is the active scheme. A tap applies it in the current
// mode; a long press opens the editor for a user scheme.
class ColorSchemeTile : public QWidget {
    Q_OBJECT
public:
    explicit ColorSchemeTile(const ReaderColorSchemaEntry &scheme, QWidget *parent = nullptr);
    const ReaderColorSchemaEntry &scheme() const { return m_scheme; }
    bool isActive() const;
    void tap();
    void longPress();
    // The scheme's image as drawn under the name (null while it loads or when there is none).
    const QImage &image() const { return m_image; }
    bool imageLoaded() const { return m_imageLoaded; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ReaderColorSchemaEntry m_scheme;
    // Drawn by the tile itself, under its name and strip; the swatch colour shows where the
    // image is missing.
    QImage m_image;
    bool m_imageLoaded = true;
};

// The colour-scheme row of the reading settings: header with the mode button, then the offered
// schemes and an add button in a horizontal strip.
class ColorSchemePicker : public QWidget {
    Q_OBJECT
public:
    explicit ColorSchemePicker(QWidget *parent = nullptr);
    QList<ColorSchemeTile *> tiles() const { return m_tiles; }
    QPushButton *modeButton() const { return m_mode; }
    QPushButton *addButton() const { return m_add; }
    // The index the strip started at: the active scheme's, -1 when it is not offered.
    int initialIndex() const { return m_initialIndex; }

private:
    void rebuild(const QList<ReaderColorSchemaEntry> &rows);

    QList<ReaderColorSchemaEntry> m_rows;
    QList<ColorSchemeTile *> m_tiles;
    QWidget *m_strip;
    QScrollArea *m_scroll;
    QPushButton *m_mode;
    QPushButton *m_add = nullptr;
    int m_initialIndex = -1;
    Subscription m_watch;
};

// One colour row of the editor: a swatch that opens the colour dialog ("选择颜色" / "Select
// Color"); the colours the dialog reports reach the callback once they are quiet for 10 ms.
class SchemeColorInput : public QWidget {
    Q_OBJECT
public:
    SchemeColorInput(const QColor &initial, std::function<void(const QColor &)> onChosen, QWidget *parent = nullptr);
    QColor color() const { return m_color; }
    // A colour the input reports (the dialog's current colour).
    void report(const QColor &color);
    // Shows a colour set from elsewhere (the editor's own change); reports nothing.
    void showColor(const QColor &color);
    // A reported colour waits for its quiet time.
    bool pending() const { return m_debounce.isActive(); }
    void openDialog();
    QColorDialog *dialog() const { return m_dialog; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QColor m_color;
    std::function<void(const QColor &)> m_onChosen;
    QTimer m_debounce;
    QPointer<QColorDialog> m_dialog;
};

// Where the editor's add tile gets image files from (the platform picker unless a test sets one).
std::function<QStringList()> &backgroundImagePicker();

// The colour-scheme editor panel: every change is stored at once.
class ColorSchemeEditorDialog : public ThemePanel {
    Q_OBJECT
public:
    explicit ColorSchemeEditorDialog(const std::optional<ReaderColorSchemaEntry> &scheme = std::nullopt,
                                     QWidget *parent = nullptr);
    bool exists() const { return m_exists; }
    const ReaderColorSchemaEntry &edited() const { return m_edited; }
    QLineEdit *nameField() const { return m_name; }
    SchemeColorInput *primaryInput() const { return m_primary; }
    SchemeColorInput *textInput() const { return m_text; }
    SchemeColorInput *backgroundInput() const { return m_background; }
    QPushButton *deleteButton() const { return m_delete; }
    QPushButton *removeImageButton() const { return m_removeImage; }
    QList<QWidget *> imageTiles() const { return m_imageTiles; }
    QWidget *addImageTile() const { return m_addImage; }
    QStringList images() const { return m_images; }

    void save(const ReaderColorSchemaEntry &changed);
    void tapImage(const QString &name);
    void longPressImage(const QString &name);
    void addImages();
    void confirmDelete();

protected:
    void resizeEvent(QResizeEvent *event) override;

Q_SIGNALS:
    // A tapped image became the scheme's background (its colour read on a worker).
    void imageApplied(const QString &name);
    // Picked images were imported and the grid shows them.
    void imagesImported();

private:
    void rebuildPreview();
    void rebuildGrid();

    bool m_exists = false;
    ReaderColorSchemaEntry m_edited;
    QStringList m_images;
    QLineEdit *m_name = nullptr;
    SchemeColorInput *m_primary = nullptr;
    SchemeColorInput *m_text = nullptr;
    SchemeColorInput *m_background = nullptr;
    QPushButton *m_delete = nullptr;
    QPushButton *m_removeImage = nullptr;
    QWidget *m_preview = nullptr;
    QWidget *m_grid = nullptr;
    QGridLayout *m_gridLayout = nullptr;
    QList<QWidget *> m_imageTiles;
    QWidget *m_addImage = nullptr;
    int m_columns = 0;
};

// Opens the editor for a new scheme, a copy of the active one (openSchemeEditor).
void openSchemeEditor();
