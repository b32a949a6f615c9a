#include "view/page/reader/config/scheme_images.h"

namespace {
std::optional<QString> imagePathOf(const ReaderColorSchemaEntry &scheme)
{
    if (!scheme.backgroundImageUrl || scheme.backgroundImageUrl->isEmpty())
        return std::nullopt;
    return scheme.backgroundImageUrl;
}
} // namespace

SchemeImages &schemeImages()
{
    thread_local SchemeImages images;
    return images;
}

std::optional<QString> lightSchemeImagePath(const ReaderConfig &config)
{
    return imagePathOf(config.lightColorSchema ? *config.lightColorSchema : builtinLightColorSchema());
}

std::optional<QString> darkSchemeImagePath(const ReaderConfig &config)
{
    return imagePathOf(config.darkColorSchema ? *config.darkColorSchema : builtinDarkColorSchema());
}

void clearSchemeImagesIfNone(const ReaderConfig &config)
{
    SchemeImages &images = schemeImages();
    if (!lightSchemeImagePath(config)) {
        images.lightImage = QImage();
        images.lightPath.reset();
    }
    if (!darkSchemeImagePath(config)) {
        images.darkImage = QImage();
        images.darkPath.reset();
    }
}
