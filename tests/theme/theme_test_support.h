#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>
#include <QTest>

#include "view/page/reader/ui/reader_panel_host.h"
#include "view/widgets/toast.h"

#include <functional>
#include <memory>

namespace themetest {

// Runs the event loop until the condition holds or 10 s pass; the caller asserts the result.
inline bool waitUntil(const std::function<bool()> &condition)
{
    QDeadlineTimer deadline(10000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    return true;
}

// A window with a reader panel host filling it, toasts shown over it.
struct PanelWindow {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    ReaderPanelHost *host = nullptr;
    PanelWindow()
    {
        window->resize(900, 700);
        host = new ReaderPanelHost(window.get());
        host->setGeometry(0, 0, 900, 700);
        window->show();
        setToastHost(window.get());
        setToastTheme(ToastTheme { Qt::white, Qt::black, Qt::black, Qt::gray, true });
    }
    ~PanelWindow() { setToastHost(nullptr); }
};

inline QString dejaVuSans() { return QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"); }

} // namespace themetest
