#pragma once

// The orderly end of the process after the window closed outside the reader: tells the lifecycle
// listeners the app is detached, runs every pending debounced action (reading progress among
// them), waits for the worker jobs and delivers their results (so rows they created get their
// change-log entries), closes the database and the other services, closes the boxes, and
// flushes and closes the log. Never throws: each stage is logged when it fails and the rest
// still run; the closing log line says whether everything was written.
void orderlyShutdown();

// The stages that must run while the window's pages still exist: lifecycle "detached" and the
// debounced actions. orderlyShutdown runs them again (they are cheap when nothing is pending).
// False when one of them failed.
bool flushBeforeWindowCloses();
