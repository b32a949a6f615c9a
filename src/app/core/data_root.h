#pragma once

#include <QString>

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
// gives the default root and a warning, so a bad choice never stops start-up.
ResolvedDataRoot resolveDataRoot();
