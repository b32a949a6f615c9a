/*
 * Takes the reader to a contents entry or a link's target, or hands a web address to the browser.
 * goToLocation and followLink both lead into goToLink, which resolves the href against the uris of
 * the book's sections. Without an anchor it moves at once; with one it first loads the section's
 * content and searches it in a callback. The returned futures tell when that work is over, not
 * whether the target was found.
 */
#include "view/page/reader/reader_links.h"

#include "app/core/background.h"
#include "app/core/logger.h"
#include "i18n/locale_settings.h"
#include "layout/html/link_targets.h"
#include "layout/page/layout_manager.h"
#include "layout/page/reader_content.h"
#include "view/page/reader/reader_controller.h"
#include "view/page/reader/reader_notices.h"

#include <QDesktopServices>
#include <QPromise>
#include <QUrl>

namespace {
Logger &log() { return Logger::get(QStringLiteral("ReaderController")); }
} // namespace

bool openWebLink(const QString &address)
{
    // Strict parsing makes a malformed address invalid instead of letting QUrl repair it into
    // something else.
    const QUrl url(address, QUrl::StrictMode);
    const bool web = isWebLink(address) && url.isValid()
        && (url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0
            || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0);
    // The short circuit keeps a refused address from reaching the desktop; a refusal and a failed
    // launch end in the same toast.
    if (!web || !QDesktopServices::openUrl(url)) {
        readerToast(currentTranslations()->keyText("open_url_failed", { { "url", address } }));
        return false;
    }
    return true;
}

QFuture<void> goToLocation(ReaderController &controller, const Chapter &chapter, std::optional<double> scrollOffset)
{
    // Both parts are needed for the link route, which does not use scrollOffset; with either
    // missing, the entry's section index decides.
    if (chapter.url && chapter.anchor)
        return goToLink(controller, *chapter.url, chapter.anchor);
    controller.moveToSection(chapter.sectionIndex, 0, scrollOffset, true);
    return QtFuture::makeReadyFuture();
}

QFuture<void> goToLink(ReaderController &controller, const QString &href, const std::optional<QString> &anchor)
{
    QStringList uris;
    // A section without a uri still adds an empty string, so positions in the list stay aligned
    // with bookSections().
    for (const BookSectionPtr &s : controller.bookSections())
        uris << s->section.uri.value_or(QString());
    const LinkTarget target = resolveLinkTarget(href, anchor, uris);
    if (target.kind == LinkTarget::Kind::web) {
        openWebLink(target.url);
        return QtFuture::makeReadyFuture();
    }
    if (target.kind != LinkTarget::Kind::section) {
        log().debug(QStringLiteral("无法找到链接 ") + target.decodedTarget);
        return QtFuture::makeReadyFuture();
    }
    log().debug(QStringLiteral("移动到链接 %1 锚点 %2").arg(target.decodedTarget, anchor.value_or(QStringLiteral("null"))));
    const int section = target.sectionIndex;
    if (!anchor) {
        controller.moveToSection(section, 0, std::nullopt, true);
        return QtFuture::makeReadyFuture();
    }
    // QPromise cannot be copied, so the success and error callbacks share one through a pointer,
    // and whichever runs finishes it.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QPointer<ReaderController> self(&controller);
    auto done = [promise] { promise->finish(); };
    whenDone(
        controller.loadSectionContent(section), &controller,
        [self, section, anchor, done](const ChapterContent &content) {
            runReaderAction(QStringLiteral("ReaderController"), QStringLiteral("following a link failed"), [&] {
                // Loading may end after the reader was closed or destroyed, so both are checked
                // before the controller is used.
                if (!self || self->isDisposed())
                    return;
                for (const ElementPtr &e : content.elements()) {
                    if (e->anchor() == anchor) {
                        log().debug(QStringLiteral("找到锚点 %1 %2").arg(*anchor, e->textForm()));
                        // The first element with the anchor wins. The move is not waited for: its
                        // failure is only logged, and the future can finish before it ends.
                        logIfFailed(self->moveToPosition(section, e->paragraphIndex, e->indexInParagraph, std::nullopt, true),
                                    self.data(), QStringLiteral("move to an anchor"));
                        return;
                    }
                }
                log().debug(QStringLiteral("无法找到锚点 ") + *anchor);
                self->moveToSection(section, 0, std::nullopt, true);
            });
            // Stands outside runReaderAction, which swallows exceptions, so the future also
            // finishes when the search throws or returns early.
            done();
        },
        [done](const std::exception_ptr &error) {
            log().error(QStringLiteral("following a link failed"), error);
            done();
        });
    return promise->future();
}

QFuture<void> followLink(ReaderController &controller, const ContentElement &element)
{
    if (!isLinkElement(element) || !element.linkTo())
        return QtFuture::makeReadyFuture();
    QFuture<void> moved = goToLink(controller, *element.linkTo(), element.linkToAnchor());
    // Asked for right after goToLink returns, without waiting for a move that still has to load
    // its section.
    controller.requestRepaint();
    return moved;
}
