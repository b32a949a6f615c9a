/*
 * Hands links and local paths to an opener and puts views into modal dialogs. openUrl and
 * openLocalPath share one process-wide launcher slot: a function stored there receives the URL,
 * while an empty slot leaves it to QDesktopServices. If opening fails, a toast names the link or
 * path and the caller gets false.
 */
#include "view/widgets/platform_links.h"

#include "i18n/paired_text.h"
#include "view/widgets/toast.h"

#include <QDesktopServices>

namespace {
UrlLauncher &launcher()
{
    static UrlLauncher current;
    return current;
}
} // namespace

void setUrlLauncher(UrlLauncher next) { launcher() = std::move(next); }

bool openUrl(const QString &link)
{
    // Strict parsing turns malformed links invalid. Text without a scheme, such as "page.html", is
    // refused too, before a launcher sees it.
    const QUrl url(link, QUrl::StrictMode);
    const bool opened = url.isValid() && !url.scheme().isEmpty()
        && (launcher() ? launcher()(url) : QDesktopServices::openUrl(url));
    if (!opened)
        showToast(pairedText("无法打开链接 ", "Failed to open link ") + link);
    return opened;
}

bool openLocalPath(const QString &path)
{
    const QUrl url = QUrl::fromLocalFile(path);
    const bool opened = launcher() ? launcher()(url) : QDesktopServices::openUrl(url);
    if (!opened)
        showToast(pairedText("无法打开链接 ", "Failed to open link ") + path);
    return opened;
}

bool openInAppWebPage(const QString &address) { return openUrl(address); }

bool checkPlatformPermission() { return true; }
bool checkStoragePermission() { return true; }

DialogOverlay *showModalDialog(QWidget *context, QWidget *view, DialogCallback done)
{
    if (!context || !view)
        return nullptr;
    DialogOverlay::Options options;
    options.dismissible = true;
    options.minWidth = 300;
    const QVariant own = view->property("dialogMaxWidth");
    // A dialogMaxWidth property on the view takes precedence. Without it the view's maximum width
    // counts if one was set, else dialogViewMaxWidth, and the result is raised to 300 if smaller:
    // 250 becomes 300.
    options.maxWidth = own.isValid() ? own.toDouble() : std::max(300, view->maximumWidth() < QWIDGETSIZE_MAX
                                                                         ? view->maximumWidth()
                                                                         : int(dialogViewMaxWidth(view)));
    options.backdrop = Qt::transparent;
    return new DialogOverlay(context->window(), view, options, std::move(done));
}
