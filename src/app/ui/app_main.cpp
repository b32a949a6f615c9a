#include "app/ui/app_main.h"

#include "app/ui/placeholder_window.h"
#include "i18n/locale_settings.h"
#include "i18n/paired_text.h"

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

int runFolimo(const QList<InitStep> &steps)
{
    std::unique_ptr<QWidget> window;
    QString failedStep;
    try {
        runBootstrap(steps, [&] {
            followLocaleSetting();
            window.reset(createPlaceholderWindow());
            window->resize(1000, 700);
            window->show();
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
    return QApplication::exec();
}
