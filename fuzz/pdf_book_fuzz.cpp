// A PDF book: the import's checks, then every page of a book the import accepted, drawn as the
// reader draws it. An accepted book shows at least one page, and every page shows its image or
// the error page with its reason; only crashes, hangs and these two count.
#include "book/import/format_parsers.h"
#include "fuzz_files.h"
#include "view/page/pdf/pdf_page_render.h"

#include <QPdfDocument>

#include <poppler/qt6/poppler-qt6.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {
// Enough pages to reach past a damaged start; real books go on alike.
constexpr int kPagesDrawn = 400;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Poppler's complaints about the damage are expected here.
    static const bool quiet = [] {
        Poppler::setDebugErrorFunction([](const QString &, const QVariant &) {}, QVariant());
        return true;
    }();
    (void)quiet;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString path = writeFuzzFile(QStringLiteral("book.pdf"), bytes);
    try {
        (void)importPdfBook(path);
    } catch (const std::exception &) {
        return 0; // refused at import, with a reason
    }
    QPdfDocument document;
    if (document.load(path) != QPdfDocument::Error::None) {
        std::fprintf(stderr, "an imported PDF does not open\n");
        std::abort();
    }
    const std::unique_ptr<Poppler::Document> poppler = Poppler::Document::load(path);
    QList<bool> invalid;
    const QList<QSizeF> sizes = readPdfPageSizes(document, poppler.get(), &invalid);
    int shown = 0;
    for (int page = 0; page < std::min(int(sizes.size()), kPagesDrawn); ++page) {
        if (invalid.value(page))
            continue; // the error page says the page has no size
        const QSize pixels(120, std::max(1, int(120 * sizes[page].height() / sizes[page].width())));
        const PdfPageImage drawn = renderPdfPage(document, page, pixels, PdfBackgroundType::none);
        if (drawn.image.isNull() && drawn.fault == PdfPageFault::none) {
            std::fprintf(stderr, "page %d shows neither its image nor an error page\n", page + 1);
            std::abort();
        }
        if (!drawn.image.isNull())
            ++shown;
    }
    if (shown == 0) {
        std::fprintf(stderr, "an imported PDF shows no page\n");
        std::abort();
    }
    return 0;
}
