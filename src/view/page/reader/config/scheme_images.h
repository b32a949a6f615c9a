#pragma once

#include "view/page/reader/config/reader_config.h"

#include <QImage>
#include <QString>

#include <optional>

// The decoded background images of the light and the dark reading scheme, with the paths they
// were decoded from, so that painting never waits for a file. One set per thread, like the
// current configuration; the reader's loading brings them up to date.
struct SchemeImages {
    QImage lightImage; // null: none
    std::optional<QString> lightPath;
    QImage darkImage;
    std::optional<QString> darkPath;
};
SchemeImages &schemeImages();

// The image path of the light scheme (lightColorSchema, or the built-in White) and of the dark
// one (darkColorSchema, or the built-in Black); none when the scheme has no image.
std::optional<QString> lightSchemeImagePath(const ReaderConfig &config);
std::optional<QString> darkSchemeImagePath(const ReaderConfig &config);

// Forgets the image of a scheme that has none.
void clearSchemeImagesIfNone(const ReaderConfig &config);
