#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The platform's per-user folder for application data (~/.local/share/Folimo on Linux).
// Throws AppError "Unable to get application support directory" when the platform has none.
QString applicationSupportFolder();

struct ResolvedDataRoot {
    QString root;
    // Why a chosen root was not taken (empty when nothing went wrong); logged once logging runs.
    QString warning;
};

// The data root: the folder stored under "storage_path" in the box "global_settings" (kept in
// the databases folder of the application-support folder), or the application-support folder
// itself. A stored folder that cannot be used (missing, not a folder, not writable, relative)
// gives the default root and a warning, so a bad choice never stops start-up. A chosen folder
// is marked at its first use (markDataRoot).
ResolvedDataRoot resolveDataRoot();

// The file in a chosen data root that tells what the folder held before the program used it.
inline constexpr const char *kDataRootMarker = ".folimo-root.json";
// Writes the marker unless there is one: the names inside each program entry (cache, books, ...)
// that existed before the program's first use. Throws AppError when it cannot be written.
void markDataRoot(const QString &root);
// Deletes one entry of programDataEntries under the root; when the root's marker says the entry
// was there before the program, only the names that came into it since. Throws AppError when a
// deletion fails.
void deleteProgramEntry(const QString &root, const QString &entry);

// Stores the folder under "storage_path" as the next start's data root, or removes the choice
// when none (or empty) is given; DataRootPath shows the folder at once. A folder that is not
// absolute, is missing or fails a write probe is refused with AppError and nothing changes.
void setCustomDataRoot(const std::optional<QString> &path);

// Deletes the folder with everything in it when it exists; throws AppError when that fails.
void deleteDirectoryIfExists(const QString &path);
// The bytes of all files under the folder; 0 when it does not exist.
qint64 folderSize(const QString &path);
// The entries the program lays out in a data root.
const QStringList &programDataEntries();
// Deletes only those entries of the root (deleteProgramEntry), so the other content of a chosen
// folder stays.
// Throws AppError when one cannot be deleted.
void deleteProgramData(const QString &root);
