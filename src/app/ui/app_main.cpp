#include "app/ui/app_main.h"

#include "ai/ui/ai_pages.h"
#include "app/bootstrap/bootstrap.h"
#include "app/core/startup_notices.h"
#include "data/database/library_check.h"
#include "data/database/register_database.h"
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

namespace {
// Says why start-up stopped: the log, stderr, and a dialog where one can be shown.
void reportStartupFailure(const QString &step, const std::exception_ptr &error)
{
    reportUncaughtError(error);
    const QString text = startupFailureText(step.isEmpty() ? QStringLiteral("?") : step, errorText(error));
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    if (canShowDialogs())
        QMessageBox::critical(nullptr, QStringLiteral("Folimo"), text);
}

// The check of the library belongs to the step "di": a damaged file fails that step.
const QString kCheckStep = QStringLiteral("di");

std::exception_ptr stepFailedForDamage(const QString &problem)
{
    const std::exception_ptr error = libraryDamage(problem);
    if (error)
        bootstrap::detail::logStepFailed(kCheckStep, error);
    return error;
}
} // namespace

int runFolimo(const QList<InitStep> &steps)
{
    std::unique_ptr<MainWindow> window;
    QString failedStep;
    bool libraryDamaged = false;
    try {
        runBootstrap(steps, [&] {
            // A verdict already in stops start-up before there is a window.
            if (const std::optional<QString> verdict = librarycheck::verdict(); verdict && !verdict->isEmpty()) {
                failedStep = kCheckStep;
                std::rethrow_exception(stepFailedForDamage(*verdict));
            }
            followLocaleSetting();
            installAppViews();
            window = std::make_unique<MainWindow>(appRouter());
            window->showAtStart();
            // One that comes after the first paint closes the window with the same words;
            // nothing was written meanwhile (every write waits for the verdict).
            librarycheck::whenDone(window.get(), [&window, &libraryDamaged](const QString &problem) {
                if (problem.isEmpty())
                    return;
                libraryDamaged = true;
                const std::exception_ptr error = stepFailedForDamage(problem);
                window->hide();
                reportStartupFailure(kCheckStep, error);
                QCoreApplication::exit(1);
            });
            QStringList notices;
            for (const StartupNotice &notice : takeStartupNotices())
                notices << notice.text();
            if (!notices.isEmpty() && canShowDialogs())
                QMessageBox::warning(window.get(), QStringLiteral("Folimo"), notices.join(QStringLiteral("\n\n")));
        }, &failedStep);
    } catch (...) {
        std::exception_ptr error = std::current_exception();
        // A step that met the damaged library before the check had spoken: the check's words.
        if (failedStep != kCheckStep) {
            if (const QString problem = librarycheck::awaitVerdict(); !problem.isEmpty()) {
                failedStep = kCheckStep;
                error = stepFailedForDamage(problem);
            }
        }
        reportStartupFailure(failedStep, error);
        return 1;
    }
    const int code = QApplication::exec();
    if (libraryDamaged) {
        // As a start that stopped before the window: nothing is written on the way out.
        window.reset();
        return 1;
    }
    // The window closed outside the reader: everything written so far reaches the disk.
    window.reset();
    orderlyShutdown();
    return code;
}
