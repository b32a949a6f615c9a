#pragma once

// Crash reports. This build has no crash-report service to send them to (none is part of the
// platform here, and no client for one is packaged), so reports are left out: the start-up step
// starts nothing, the privacy page offers no switch for them, and uncaught errors are logged.
// The setting "crashReport.enabled" is kept as stored, for the other devices that sync it.
void initCrashReporting();
bool isCrashReporterRunning();
// Whether this build can send crash reports at all (false).
bool crashReportsAvailable();
