/*
 * Imports a PDF by opening it, drawing a cover from one of its first pages and storing that cover
 * under a hash of its bytes. The returned BookInfo refers to the file by its given path; the PDF
 * itself is not copied here. Failures leave as exceptions, with a separate type when a password is
 * needed, so a caller can ask for one and call again. The password provider is a process-wide slot
 * guarded by a mutex.
 */
#include "app/core/app_error.h"
#include "book/import/format_parsers.h"
#include "book/store/book_store.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QMutex>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>

#include <cmath>

namespace {

// The pages tried for the cover before a book is refused as one that shows nothing.
constexpr int kPagesTried = 50;

// A function-local static is initialised once, even when several threads make the first call
// together.
QMutex &providerLock()
{
    static QMutex lock;
    return lock;
}

// Touch this slot only while holding providerLock.
PdfPasswordProvider &providerSlot()
{
    static PdfPasswordProvider provider;
    return provider;
}

QString pdfErrorText(QPdfDocument::Error error)
{
    switch (error) {
    case QPdfDocument::Error::None: return QStringLiteral("no error");
    case QPdfDocument::Error::Unknown: return QStringLiteral("unknown PDF error");
    case QPdfDocument::Error::DataNotYetAvailable: return QStringLiteral("PDF data not yet available");
    case QPdfDocument::Error::FileNotFound: return QStringLiteral("PDF file not found");
    case QPdfDocument::Error::InvalidFileFormat: return QStringLiteral("invalid PDF file format");
    case QPdfDocument::Error::IncorrectPassword: return QStringLiteral("incorrect PDF password");
    case QPdfDocument::Error::UnsupportedSecurityScheme: return QStringLiteral("unsupported PDF security scheme");
    }
    return QStringLiteral("PDF error");
}

} // namespace

void setPdfPasswordProvider(PdfPasswordProvider provider)
{
    QMutexLocker locker(&providerLock());
    providerSlot() = std::move(provider);
}

// Returns a copy made under the lock, so the caller runs the provider without holding the mutex.
PdfPasswordProvider pdfPasswordProvider()
{
    QMutexLocker locker(&providerLock());
    return providerSlot();
}

BookInfo importPdfBook(const QString &path, const std::optional<QString> &password)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString title = dot >= 0 ? name.left(dot) : name;

    QPdfDocument document;
    // Declared after the document and therefore destroyed before it: the document is closed on
    // every way out, the throws below included.
    struct Closer {
        QPdfDocument &doc;
        ~Closer() { doc.close(); }
    } closer{document};
    if (password)
        document.setPassword(*password);
    // The password has to be set before load, which is what checks it.
    const QPdfDocument::Error error = document.load(path);
    if (error == QPdfDocument::Error::IncorrectPassword)
        throw PdfPasswordRequired(title);
    if (error != QPdfDocument::Error::None)
        throw AppError(pdfErrorText(error) + QStringLiteral(": ") + path);
    const int pages = document.pageCount();
    if (pages <= 0)
        throw AppError(QStringLiteral("PDF has no pages: ") + path);

    // The cover is the first page that draws; a book none of whose first pages draw would show
    // only error pages and is refused.
    QImage page;
    // Pages without a usable size or that fail to draw leave the image null, so the loop moves on;
    // it stops at the first drawn page.
    for (int i = 0; i < std::min(pages, kPagesTried) && page.isNull(); ++i) {
        const QSizeF points = document.pagePointSize(i);
        if (!std::isfinite(points.width()) || !std::isfinite(points.height()) || points.width() < 1 || points.height() < 1)
            continue;
        // At most the size of a large screen: a page box of absurd size is drawn smaller.
        const double scale = std::min(1.0, 2000.0 / std::max(points.width(), points.height()));
        // A 4000 x 1000 point page has scale 0.5 and becomes 2000 x 500 pixels; 10000 x 1 would
        // round down to height 0, hence the minimum of 1.
        const QSize size(std::max(1, int(points.width() * scale)), std::max(1, int(points.height() * scale)));
        QPdfDocumentRenderOptions options;
        options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
        page = document.render(i, size, options);
    }
    if (page.isNull())
        throw AppError(QStringLiteral("no page of the PDF can be shown: ") + path);
    // A rendered page can have transparent areas; painting it over white gives an opaque cover.
    QImage cover(page.size(), QImage::Format_RGB32);
    cover.fill(Qt::white);
    {
        QPainter painter(&cover);
        painter.drawImage(0, 0, page);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!cover.save(&buffer, "PNG"))
        throw AppError(QStringLiteral("cannot encode the cover of ") + path);
    // The id is derived from the PNG bytes, so identical covers share one id.
    const QString coverId = md5HexOfBytes(png);
    writeStoredText(SharedImagesFolder(), coverId, png);

    BookInfo info;
    info.title = title;
    info.url = path;
    info.coverUrl = coverId;
    info.type = QStringLiteral("pdf");
    info.chapterCount = pages;
    info.isLocal = true;
    return info;
}
