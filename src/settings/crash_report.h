#pragma once

// Crash reports. No crash-report service is configured for this build, so the reporter never
// starts and uncaught errors are only logged.
void initCrashReporting();
bool isCrashReporterRunning();
