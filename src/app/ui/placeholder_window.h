#pragma once

class QWidget;

// The first window until the shell's root view exists.
QWidget *createPlaceholderWindow();
