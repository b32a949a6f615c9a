/*
 * Builds a plain window of at least 600 by 500 with a centred label; it has no parent, so the
 * caller owns it.
 */
#include "app/ui/placeholder_window.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

QWidget *createPlaceholderWindow()
{
    auto *window = new QWidget;
    window->setWindowTitle(QStringLiteral("Folimo"));
    window->setMinimumSize(600, 500);
    auto *layout = new QVBoxLayout(window);
    auto *label = new QLabel(QStringLiteral("Folimo"), window);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return window;
}
