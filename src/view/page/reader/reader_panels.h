#pragma once

#include <functional>
#include <memory>
#include <optional>

class ReaderPanel;

// A request to the reader panel host: a panel to show, or none to close the top one.
struct ReaderPanelRequest {
    std::shared_ptr<ReaderPanel> panel;
    // The slide-out of a close; 200 ms when none.
    std::optional<int> durationMs;
    // With a panel: the shown one is replaced instead of kept below. Without: every panel goes.
    bool clear = false;
};

using ReaderPanelShowFunction = std::function<void(const ReaderPanelRequest &)>;

// The most recently built panel host registers its show function; a host that goes away takes
// its own out again.
void registerReaderPanelShowFunction(const void *host, ReaderPanelShowFunction show);
void unregisterReaderPanelShowFunction(const void *host);

// Hands the request to the registered host; nothing while none is registered.
void showReaderPanel(const ReaderPanelRequest &request = {});
inline void closeReaderPanel() { showReaderPanel(); }
// presentReaderSheet: shows the panel in the host.
inline void presentReaderSheet(std::shared_ptr<ReaderPanel> panel) { showReaderPanel({ std::move(panel) }); }

// Closes the selection menu when one is shown and gives the keyboard focus back to the reader
// page; the reader's widgets provide it.
void closeSelectionMenu();
void setSelectionMenuCloser(std::function<void()> closer);
