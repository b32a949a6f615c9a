#include "app/ui/app_main.h"

#include "ai/ui/ai_pages.h"
#include "app/core/startup_notices.h"
#include "app/router/app_router.h"
#include "app/ui/main_window.h"
#include "app/window/app_shutdown.h"
#include "i18n/locale_settings.h"
#include "i18n/paired_text.h"
#include "settings/ui/settings_wiring.h"
#include "tts/ui/listen_views.h"
#include "view/page/bookshelf/ui/bookshelf_wiring.h"
#include "view/page/pdf/ui/pdf_reader_screen.h"
#include "view/page/notes/ui/notes_views.h"
#include "view/page/notes/ui/posters.h"
#include "view/page/reader/ui/reader_wiring.h"
#include "sync/ui/sync_page.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QWidget>

#include <cstdio>
#include <memory>

namespace {
bool canShowDialogs()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}
} // namespace

QString startupFailureText(const QString &step, const QString &error)
{
    return pairedText("Folimo 启动失败：步骤 [%1] 出错。\n%2", "Folimo could not start: the step [%1] failed.\n%2")
        .arg(step, error);
}

void installAppViews()
{
    installBookshelf(appRouter());
    installReader(appRouter());
    installNotesPages();
    installPosterAndPreview();
    installPdfReader();
    installAi(appRouter());
    installListen();
    installSettingsViews();
    installSyncViews();
}

int runFolimo(const QList<InitStep> &steps)
{
    std::unique_ptr<MainWindow> window;
    QString failedStep;
    try {
        runBootstrap(steps, [&] {
            followLocaleSetting();
            installAppViews();
            window = std::make_unique<MainWindow>(appRouter());
            window->showAtStart();
            QStringList notices;
            for (const StartupNotice &notice : takeStartupNotices())
                notices << notice.text();
            if (!notices.isEmpty() && canShowDialogs())
                QMessageBox::warning(window.get(), QStringLiteral("Folimo"), notices.join(QStringLiteral("\n\n")));
        }, &failedStep);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        reportUncaughtError(error);
        const QString text = startupFailureText(failedStep.isEmpty() ? QStringLiteral("?") : failedStep, errorText(error));
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
        if (canShowDialogs())
            QMessageBox::critical(nullptr, QStringLiteral("Folimo"), text);
        return 1;
    }
    const int code = QApplication::exec();
    // The window closed outside the reader: everything written so far reaches the disk.
    window.reset();
    orderlyShutdown();
    return code;
}
