#include "settings/crash_report.h"

void initCrashReporting()
{
    // Nothing to start: see crashReportsAvailable.
}

bool isCrashReporterRunning() { return false; }

bool crashReportsAvailable() { return false; }
