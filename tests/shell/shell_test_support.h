#pragma once

#include "app/router/app_router.h"

#include <QApplication>
#include <QWidget>

#include <memory>
#include <ostream>

inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

class MainWindow;

namespace shelltest {

// A fresh data root with the settings store open; no database.
void freshSettings();
// Lets queued events and deferred deletes run.
void settle();
// A main window over the router, shown at the size.
std::unique_ptr<MainWindow> showMainWindow(AppRouter &router, int width = 1000, int height = 700);
// Every widget of type T under the root that is shown now.
template <class T>
QList<T *> visibleOf(const QWidget *root)
{
    QList<T *> out;
    for (T *w : root->findChildren<T *>())
        if (w->isVisibleTo(root->window()) && w->isVisible())
            out << w;
    return out;
}

} // namespace shelltest
