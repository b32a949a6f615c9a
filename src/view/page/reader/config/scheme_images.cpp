/*
 * Keeps the decoded background images of the two reading schemes in step with the configuration,
 * and edits the schemes themselves. A load compares each scheme's path with the one held for this
 * thread, then takes a cached image or decodes on a worker; the result comes back through
 * SchemeImagesNotifier, which also signals the repaint. The editing functions do not touch the
 * images: they write rows through the DAO and configuration copies through updateReaderConfig.
 */
#include "view/page/reader/config/scheme_images.h"

#include "app/core/background.h"
#include "app/core/ids.h"
#include "app/core/logger.h"
#include "data/database/dao/other_daos.h"
#include "theme/bg_image_manager.h"
#include "view/page/reader/config/reader_text_style.h"
#include "view/page/reader/reader_config_store.h"

#include <QPromise>

#include <memory>

namespace {
// Only a built-in path or a user image name counts; anything else in a synced row is no image.
std::optional<QString> imagePathOf(const ReaderColorSchemaEntry &scheme)
{
    if (!scheme.backgroundImageUrl || !BgImageManager::isBackgroundImageName(*scheme.backgroundImageUrl))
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
        // Image and path go together: a path left behind would make a later load of the same path
        // look up to date and return without an image.
        images.lightImage = QImage();
        images.lightPath.reset();
    }
    if (!darkSchemeImagePath(config)) {
        images.darkImage = QImage();
        images.darkPath.reset();
    }
}

const QImage *schemeBackgroundImage()
{
    const SchemeImages &images = schemeImages();
    const QImage &image = currentReaderConfig().useDarkMode ? images.darkImage : images.lightImage;
    // Points into this thread's images, so a later load or clear changes what the caller sees
    // through it.
    return image.isNull() ? nullptr : &image;
}

SchemeImagesNotifier &SchemeImagesNotifier::instance()
{
    static SchemeImagesNotifier notifier;
    return notifier;
}

QFuture<void> loadSchemeBackgroundImages()
{
    const ReaderConfig &config = currentReaderConfig();
    // Shared, because QPromise cannot be copied and the callbacks kept in std::function must be.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // One for this call itself plus one for each decode it waits for, so the future cannot finish
    // before both schemes were looked at. With two uncached images it goes 1, 2, 3, then 2 at the
    // settle below and 0 after the second decode.
    auto pending = std::make_shared<int>(1);
    auto settle = [promise, pending] {
        if (--*pending == 0)
            promise->finish();
    };
    auto load = [&](std::optional<QString> path, bool dark) {
        SchemeImages &images = schemeImages();
        std::optional<QString> &current = dark ? images.darkPath : images.lightPath;
        QImage &slot = dark ? images.darkImage : images.lightImage;
        auto &decoding = dark ? images.darkDecoding : images.lightDecoding;
        // An unchanged path, also none on both sides, starts no second decode. If one is still
        // running, this call queues its settle there.
        if (path == current) {
            if (decoding) {
                ++*pending;
                decoding->push_back(settle);
            }
            return;
        }
        // Stored before the decode starts, so that its result can be compared with the path wanted
        // by then. The reset only detaches the old list: the running decode holds it too and still
        // calls its waiters.
        current = path;
        decoding.reset();
        if (!path) {
            slot = QImage();
            return;
        }
        if (std::optional<QImage> cached = BgImageManager::cachedBackgroundImage(*path)) {
            slot = *cached;
            Q_EMIT SchemeImagesNotifier::instance().changed();
            return;
        }
        ++*pending;
        const QString name = *path;
        auto waiting = std::make_shared<std::vector<std::function<void()>>>();
        decoding = waiting;
        // Runs after success, failure and an overtaken decode alike, or a waiting future would
        // stay unfinished. The list's address identifies the decode, so an overtaken one leaves
        // its successor's list in place.
        auto done = [dark, waiting, settle] {
            auto &now = dark ? schemeImages().darkDecoding : schemeImages().lightDecoding;
            if (now == waiting)
                now.reset();
            for (const auto &waiter : *waiting)
                waiter();
            settle();
        };
        whenDone(
            runInBackground([name] {
                // Works from the name alone: schemeImages() called on the worker would give that
                // thread's own set.
                const std::optional<QByteArray> bytes = BgImageManager::readBackgroundImageBytes(name);
                return bytes ? BgImageManager::decodeBackgroundImage(*bytes) : QImage();
            }),
            &SchemeImagesNotifier::instance(),
            [name, dark, done](const QImage &image) {
                SchemeImages &now = schemeImages();
                // A decode overtaken by another path is dropped.
                if ((dark ? now.darkPath : now.lightPath) == name) {
                    if (!image.isNull())
                        BgImageManager::cacheBackgroundImage(name, image);
                    (dark ? now.darkImage : now.lightImage) = image;
                    Q_EMIT SchemeImagesNotifier::instance().changed();
                }
                done();
            },
            [name, done](const std::exception_ptr &error) {
                Logger::get(QStringLiteral("BgImageManager")).warning(QStringLiteral("load image ") + name + QStringLiteral(" failed"), error);
                done();
            });
    };
    load(darkSchemeImagePath(config), true);
    load(lightSchemeImagePath(config), false);
    settle();
    return promise->future();
}

ReaderColorSchemaEntry saveColorScheme(ColorSchemaDao &dao, ReaderColorSchemaEntry scheme)
{
    if (scheme.id.isEmpty())
        scheme.id = newRowId();
    scheme.builtin = false;
    dao.saveColorSchema(scheme);
    // Compared only now, when a new scheme has its id and the builtin flag is off in the copy that
    // goes to the configuration.
    if (scheme.id == readReaderConfigState().activeColorScheme().id)
        replaceActiveColorSchema(scheme);
    return scheme;
}

void replaceActiveColorSchema(const ReaderColorSchemaEntry &scheme)
{
    updateReaderConfig([&](const ReaderConfig &c) {
        ReaderConfig next = c;
        (c.useDarkMode ? next.darkColorSchema : next.lightColorSchema) = scheme;
        return next;
    });
}

void setReaderColorSchema(const ReaderColorSchemaEntry &scheme, bool dark)
{
    updateReaderConfig([&](const ReaderConfig &c) {
        ReaderConfig next = c;
        (dark ? next.darkColorSchema : next.lightColorSchema) = scheme;
        next.useDarkMode = dark;
        return next;
    });
}

void setReaderDarkMode(bool dark)
{
    updateReaderConfig([&](const ReaderConfig &c) {
        ReaderConfig next = c;
        next.useDarkMode = dark;
        if (dark)
            next.darkColorSchema = c.darkColorSchema ? *c.darkColorSchema : builtinDarkColorSchema();
        else
            next.lightColorSchema = c.lightColorSchema ? *c.lightColorSchema : builtinLightColorSchema();
        return next;
    });
}

void toggleDarkMode() { setReaderDarkMode(!readReaderConfigState().useDarkMode); }

void deleteColorSchema(ColorSchemaDao &dao, const ReaderColorSchemaEntry &scheme) { dao.deleteColorSchema(scheme.id); }

void forgetBackgroundImage(ColorSchemaDao &dao, const QString &name)
{
    BgImageManager::deleteBackgroundImageFile(name);
    dao.clearSchemaBackgroundImage(name);
    const ReaderConfig &state = readReaderConfigState();
    // A missing URL compares unequal to a name, so a scheme without an image does not match.
    auto names = [&](const std::optional<ReaderColorSchemaEntry> &s) { return s && s->backgroundImageUrl == name; };
    if (!names(state.lightColorSchema) && !names(state.darkColorSchema))
        return;
    updateReaderConfig([&](const ReaderConfig &c) {
        ReaderConfig next = c;
        for (std::optional<ReaderColorSchemaEntry> *slot : { &next.lightColorSchema, &next.darkColorSchema }) {
            if (names(*slot))
                (*slot)->backgroundImageUrl.reset();
        }
        return next;
    });
}
