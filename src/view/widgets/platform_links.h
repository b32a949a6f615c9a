#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

#include "view/widgets/app_dialog.h"

// Opens a link with the system's handler: http(s) in the default browser, other schemes with
// their default handler. A link no handler takes shows "无法打开链接 " / "Failed to open link "
// and the link, and gives false.
bool openUrl(const QString &link);
// A local file or folder, as a file link built from the path (blanks, "#", "?" and "%" stay
// part of the path).
bool openLocalPath(const QString &path);
// Look-ups: no embedded web view here, so the address opens in the system browser.
bool openInAppWebPage(const QString &address);

// The desktop grants both at once.
bool checkPlatformPermission();
bool checkStoragePermission();

// The platform's URL opener; tests put their own in place (null restores the system's).
using UrlLauncher = std::function<bool(const QUrl &url)>;
void setUrlLauncher(UrlLauncher launcher);

// A modal dialog around the view, dismissed by a tap outside: at least 300 and at most the
// view's own width wide (400 for the icon picker), at most the window's height tall.
DialogOverlay *showModalDialog(QWidget *context, QWidget *view, DialogCallback done = {});
