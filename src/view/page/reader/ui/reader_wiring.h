#pragma once

class AppRouter;

// Puts the reader's page on "ReaderRoute" and routes the reader's toasts and selection-menu
// closing to the app's widgets.
void installReader(AppRouter &router);
