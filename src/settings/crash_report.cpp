#include "settings/crash_report.h"

#include "app/core/build_info.h"
#include "settings/app_settings.h"

void initCrashReporting()
{
    if (isDevelopmentBuild || !readSetting(crashReportEnabledSetting()))
        return;
    // Reports are on, but there is no endpoint to start a reporter with.
}

bool isCrashReporterRunning() { return false; }
