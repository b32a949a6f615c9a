/*
 * Wraps Qt's event delivery in a catch-all: an exception from a handler is reported, and the event
 * then counts as not handled.
 */
#include "app/ui/guarded_application.h"

#include "app/bootstrap/bootstrap.h"

GuardedApplication::GuardedApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Folimo"));
}

bool GuardedApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        reportUncaughtError(std::current_exception());
        return false;
    }
}
