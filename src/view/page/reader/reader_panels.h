#pragma once

#include <functional>

// What the reader's core asks of its widgets: closing the selection menu (which gives the
// keyboard focus back to the reader page) and closing the top reader panel. The reader's
// widgets provide both; without them nothing happens.
void closeSelectionMenu();
void setSelectionMenuCloser(std::function<void()> closer);
// Whether a selection menu, highlight menu or link popup is showing.
bool isSelectionMenuOpen();
void setSelectionMenuOpenQuery(std::function<bool()> query);
void closeTopReaderPanel();
void setTopReaderPanelCloser(std::function<void()> closer);
// Closing the reader: the view that has the keyboard focus gives it up.
void releaseReaderFocus();
void setReaderFocusReleaser(std::function<void()> releaser);
