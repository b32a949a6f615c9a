#pragma once

#include "book/store/book_info.h"
#include "layout/content/chapter_content.h"

#include <QFuture>

#include <optional>

class ReaderController;

// Opens an http or https address in the system browser; any other scheme is refused. A failure
// toasts "无法打开链接 " / "Failed to open link " with the address. Only explicit clicks call it.
bool openWebLink(const QString &address);

// goToLocation: a contents entry goes to its link when it has a url and an anchor, else to
// page 0 of its section. An entry naming a section the book does not have is logged and ignored.
QFuture<void> goToLocation(ReaderController &controller, const Chapter &chapter,
                           std::optional<double> scrollOffset = std::nullopt);
// goToLink: a web address opens in the browser; any other href is looked up among the book's
// sections, then the element carrying the anchor in it (page 0 when there is none).
QFuture<void> goToLink(ReaderController &controller, const QString &href, const std::optional<QString> &anchor);
// followLink: the link popup's "Go" for an element that carries a link.
QFuture<void> followLink(ReaderController &controller, const ContentElement &element);
