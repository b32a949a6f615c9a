#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// Start-up's integrity check of the library file, run on a thread of its own on a connection of
// its own, so that the first page does not wait for every page of a large library to be
// decrypted. Until its verdict, every AppDatabase on that file reads only: the engine refuses
// writes (query_only) and a write first waits for the verdict; a damaged file is never written.
namespace librarycheck {

// Starts the check of the file (any earlier check is stopped and forgotten): the engine's quick
// check on a connection that only reads.
void start(const QString &path, const QByteArray &key);
// The same with the check given (it returns the problem, empty for a sound file).
void startWith(const QString &path, std::function<QString()> check);
// True when a check was started for this file: its connections wait for the verdict to write.
bool covers(const QString &path);
// Nothing while the check runs; then an empty text for a sound file, or what the engine said.
// Without a check, a sound file.
std::optional<QString> verdict();
// Waits for the verdict (at once without a check).
QString awaitVerdict();
// Calls fn on context's thread once the verdict is in (from the event loop, also when it is in
// already); nothing when context goes first.
void whenDone(QObject *context, std::function<void(const QString &problem)> fn);
// Stops a running check and forgets it (shutdown, tests).
void reset();

} // namespace librarycheck
