#pragma once

#include "view/page/reader/config/reader_config.h"

#include <QFuture>
#include <QImage>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The decoded background images of the light and the dark reading scheme, with the paths they
// were decoded from, so that painting never waits for a file. One set per thread, like the
// current configuration; the reader's loading brings them up to date.
struct SchemeImages {
    QImage lightImage; // null: none
    std::optional<QString> lightPath;
    QImage darkImage;
    std::optional<QString> darkPath;
    // While the image of lightPath / darkPath decodes: what waits for it (loads that found the
    // path already set must not finish before the image is there).
    std::shared_ptr<std::vector<std::function<void()>>> lightDecoding;
    std::shared_ptr<std::vector<std::function<void()>>> darkDecoding;
};
SchemeImages &schemeImages();

// The image path of the light scheme (lightColorSchema, or the built-in White) and of the dark
// one (darkColorSchema, or the built-in Black); none when the scheme has no image.
std::optional<QString> lightSchemeImagePath(const ReaderConfig &config);
std::optional<QString> darkSchemeImagePath(const ReaderConfig &config);

// Forgets the image of a scheme that has none.
void clearSchemeImagesIfNone(const ReaderConfig &config);

class ColorSchemaDao;

// The image of the active mode's scheme for the page painter; null when none is decoded.
const QImage *schemeBackgroundImage();

// Tells the reader that a scheme image finished decoding, so its pages are painted again.
class SchemeImagesNotifier : public QObject {
    Q_OBJECT
public:
    static SchemeImagesNotifier &instance();
Q_SIGNALS:
    void changed();
};

// Brings the images up to date with the current configuration, dark first. A changed path is
// stored at once; a cached image applies at once, others decode on a worker and apply unless
// the path changed meanwhile. Finishes when both are settled, also when a decode that an
// earlier call started for the same path is still running.
QFuture<void> loadSchemeBackgroundImages();

// The editor's save: a new scheme (empty id) gets a new time-ordered id, an edited preset loses
// its builtin flag, the row is written, and a scheme that is the active one replaces the
// configuration's scheme of the current mode. Returns what was stored.
ReaderColorSchemaEntry saveColorScheme(ColorSchemaDao &dao, ReaderColorSchemaEntry scheme);
// The scheme goes into the slot of the current mode.
void replaceActiveColorSchema(const ReaderColorSchemaEntry &scheme);
// The scheme becomes the one of the given mode, and that mode is switched on.
void setReaderColorSchema(const ReaderColorSchemaEntry &scheme, bool dark);
// useDarkMode = dark, and that mode's slot holds its scheme (the preset when it had none).
void setReaderDarkMode(bool dark);
void toggleDarkMode();
// Deletes the row and records the deletion; the configuration keeps its copy.
void deleteColorSchema(ColorSchemaDao &dao, const ReaderColorSchemaEntry &scheme);
// A user background image goes: its file, its name in every stored row and in the
// configuration's two scheme copies.
void forgetBackgroundImage(ColorSchemaDao &dao, const QString &name);
