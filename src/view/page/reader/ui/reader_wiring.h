#pragma once

class AppRouter;

// Puts the reader's page on "ReaderRoute" and routes the reader's toasts, selection-menu closing
// and panel closing to the app's widgets.
void installReader(AppRouter &router);
