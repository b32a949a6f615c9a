#pragma once

// A write to a pipe or socket whose other end has gone raises SIGPIPE, and its default action
// ends the process. Libraries the app uses write to sockets without asking for the error instead
// (the speech server's client library among them), so a speech server that exits or restarts
// took the whole reader down with it. Ignored, such a write fails with EPIPE, which every caller
// handles. At start, before any thread.
void ignoreBrokenPipes();
