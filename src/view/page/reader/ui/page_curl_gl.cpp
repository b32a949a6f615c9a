/*
 * Draws one frame of the page curl on the GPU and hands it back as an image for the painter. One
 * static GpuCurl holds the GL objects: ready makes them on first use or makes their context
 * current again, upload keeps the page as a texture, and draw runs the program into a framebuffer
 * and reads the pixels back. A failed set-up or a release sets a flag that stops later attempts,
 * and the caller then gets false. The GL calls need the context current, so ready has to come
 * before upload and drawing.
 */
#include "view/page/reader/ui/page_curl_gl.h"

#include "app/core/logger.h"
#include "view/page/reader/page/impl/page_curl_shader.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>

#include <memory>
#include <optional>

namespace {

Logger &log() { return Logger::get(QStringLiteral("PageCurlGpu")); }

// Declared ahead because the quit handler inside the struct calls gpu(), which can only be defined
// once the struct is complete.
struct GpuCurl;
GpuCurl &gpu();

// The quad covers the page; the program gets each pixel's logical position, y down.
const char *kVertexShader = R"(
attribute vec2 corner;
uniform vec2 resolution;
varying vec2 fragPosition;
void main()
{
    fragPosition = vec2((corner.x + 1.0) * 0.5, (1.0 - corner.y) * 0.5) * resolution;
    gl_Position = vec4(corner, 0.0, 1.0);
}
)";

struct GpuCurl {
    std::unique_ptr<QOpenGLContext> context;
    std::unique_ptr<QOffscreenSurface> surface;
    std::unique_ptr<QOpenGLShaderProgram> program;
    std::unique_ptr<QOpenGLFramebufferObject> target;
    GLuint texture = 0;
    qint64 textureKey = 0;
    bool failed = false;
    bool releaseHooked = false;

    // The objects live in a static, which outlives the application: they go when it quits,
    // while the platform that made them is still there.
    void releaseOnQuit()
    {
        // Hooks the quit signal once, and only when there is an application object to connect to.
        if (releaseHooked || !QCoreApplication::instance())
            return;
        releaseHooked = true;
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { gpu().release(); });
    }

    void release()
    {
        // GL objects can be deleted only while their context is current. If it cannot be made
        // current, this block is skipped and the resets below still drop the C++ objects.
        if (context && surface && context->isValid() && surface->isValid() && context->makeCurrent(surface.get())) {
            if (texture)
                context->functions()->glDeleteTextures(1, &texture);
            target.reset();
            program.reset();
            context->doneCurrent();
        }
        texture = 0;
        textureKey = 0;
        // The framebuffer and the program go before the surface and the context they were made
        // with.
        target.reset();
        program.reset();
        surface.reset();
        context.reset();
        // Nothing is made again while the application ends.
        failed = true;
    }

    bool holdsResources() const { return context || surface || program || target || texture; }

    bool ready()
    {
        if (failed)
            return false;
        // The program is stored last during set-up, so its presence means that the context and the
        // surface exist too.
        if (program)
            return context->makeCurrent(surface.get());
        // Set before the attempt and cleared only at its end, so each early return below makes the
        // failure permanent and later frames do not try again.
        failed = true;
        const QString platform = QGuiApplication::platformName();
        if (platform == QStringLiteral("offscreen") || platform == QStringLiteral("minimal"))
            return false;
        const QByteArray text = pageCurlShader();
        if (text.isEmpty()) {
            log().warning(QStringLiteral("no page-curl program; the turn is drawn in software"));
            return false;
        }
        releaseOnQuit();
        context = std::make_unique<QOpenGLContext>();
        if (!context->create()) {
            log().info(QStringLiteral("no GL context; the page curl is drawn in software"));
            return false;
        }
        surface = std::make_unique<QOffscreenSurface>();
        // The surface takes the format the context really got, which may differ from the one
        // requested, so that the two are compatible.
        surface->setFormat(context->format());
        surface->create();
        if (!surface->isValid() || !context->makeCurrent(surface.get())) {
            log().info(QStringLiteral("no GL surface; the page curl is drawn in software"));
            return false;
        }
        auto built = std::make_unique<QOpenGLShaderProgram>();
        if (!built->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader)
            || !built->addShaderFromSourceCode(QOpenGLShader::Fragment, text) || !built->link()) {
            log().warning(QStringLiteral("the page-curl program does not build: ") + built->log());
            return false;
        }
        program = std::move(built);
        failed = false;
        log().info(QStringLiteral("the page curl runs on the GPU"));
        return true;
    }

    void upload(const QImage &image)
    {
        QOpenGLFunctions *gl = context->functions();
        // The cache key stays the same while the image's pixels are unchanged, so the frames of
        // one turn upload the page once.
        if (texture && textureKey == image.cacheKey())
            return;
        // Four bytes per pixel leave no padding at the row ends, so the rows match what
        // glTexImage2D expects by default.
        const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
        if (!texture)
            gl->glGenTextures(1, &texture);
        gl->glBindTexture(GL_TEXTURE_2D, texture);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // Row 0 of the image is texture row 0, which the program reads at y = 0 (the top).
        gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, rgba.width(), rgba.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         rgba.constBits());
        textureKey = image.cacheKey();
    }

    std::optional<QImage> draw(QSize pixels, const std::array<float, 6> &floats, const QImage &image)
    {
        if (!ready())
            return std::nullopt;
        QOpenGLFunctions *gl = context->functions();
        // The framebuffer is reused from frame to frame and made anew only when the pixel size
        // changes.
        if (!target || target->size() != pixels)
            target = std::make_unique<QOpenGLFramebufferObject>(pixels);
        if (!target->isValid() || !target->bind())
            return std::nullopt;
        upload(image);
        gl->glViewport(0, 0, pixels.width(), pixels.height());
        gl->glClearColor(0, 0, 0, 0);
        gl->glClear(GL_COLOR_BUFFER_BIT);
        // Without blending the program's output, alpha included, replaces the cleared pixels as it
        // is.
        gl->glDisable(GL_BLEND);
        program->bind();
        program->setUniformValue("resolution", floats[0], floats[1]);
        program->setUniformValue("pointer", floats[2], floats[3]);
        program->setUniformValue("origin", floats[4], floats[5]);
        gl->glActiveTexture(GL_TEXTURE0);
        gl->glBindTexture(GL_TEXTURE_2D, texture);
        program->setUniformValue("image", 0);
        // Two triangles as a strip: bottom left, bottom right, top left, top right.
        static const GLfloat corners[] = { -1, -1, 1, -1, -1, 1, 1, 1 };
        const int location = program->attributeLocation("corner");
        program->enableAttributeArray(location);
        program->setAttributeArray(location, GL_FLOAT, corners, 2);
        gl->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        program->disableAttributeArray(location);
        program->release();
        // Flips the rows, as GL counts them from the bottom and QImage from the top.
        QImage result = target->toImage(true);
        target->release();
        context->doneCurrent();
        return result;
    }
};

} // namespace

namespace {
GpuCurl &gpu()
{
    static GpuCurl curl;
    return curl;
}
} // namespace

void releasePageCurlGpu() { gpu().release(); }

bool pageCurlGpuHoldsResources() { return gpu().holdsResources(); }

void adoptPageCurlGpuObjectsForTest()
{
    // The context is never created, so release skips its GL block and only resets the pointers.
    GpuCurl &curl = gpu();
    curl.releaseOnQuit();
    curl.context = std::make_unique<QOpenGLContext>();
    curl.surface = std::make_unique<QOffscreenSurface>();
}

bool runPageCurlProgramOnGpu(QPainter &painter, QSizeF size, const std::array<float, 6> &floats, const QImage &image)
{
    if (image.isNull())
        return false;
    const double ratio = image.devicePixelRatio() > 0 ? image.devicePixelRatio() : 1;
    // A logical 400 x 600 at ratio 2 renders 800 x 1200 pixels. The lower bound of 1 keeps a tiny
    // size from giving an empty framebuffer.
    const QSize pixels(std::max(1, int(size.width() * ratio)), std::max(1, int(size.height() * ratio)));
    std::optional<QImage> layer = gpu().draw(pixels, floats, image);
    if (!layer || layer->isNull())
        return false;
    // With the ratio set, the painter draws the layer at its logical size, not at its pixel size.
    layer->setDevicePixelRatio(ratio);
    painter.drawImage(QPointF(0, 0), *layer);
    return true;
}
