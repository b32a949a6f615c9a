#pragma once

#include <QApplication>

// The application object of the process: an exception escaping any event handler goes to
// reportUncaughtError instead of crossing the event loop.
class GuardedApplication : public QApplication {
public:
    GuardedApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};
