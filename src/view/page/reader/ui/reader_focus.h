#pragma once

#include <QPointer>
#include <QWidget>

// readerPageFocusNode: the reader page's one keyboard focus target (the page view). Closing the
// selection menu or the last reader panel gives the focus back to it.
QWidget *readerPageFocusNode();
void setReaderPageFocusNode(QWidget *widget);
void focusReaderPage();

// The selection-menu overlay shown over the page, if any. closeSelectionMenu removes it.
void setSelectionMenuOverlay(QWidget *overlay);
QWidget *selectionMenuOverlay();
// Makes closeSelectionMenu of the reader's core remove the overlay, and its focus release clear
// the focused widget's focus (once per process).
void installSelectionMenuCloser();
