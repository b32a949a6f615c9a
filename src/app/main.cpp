#include "app/ui/placeholder_window.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Folimo"));
    QWidget *window = createPlaceholderWindow();
    window->resize(1000, 700);
    window->show();
    const int code = app.exec();
    delete window;
    return code;
}
