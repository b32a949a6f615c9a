#pragma once

// Start-up step "analysis": starts the usage tracker once per process. Stand-in until the
// usage events exist: it only keeps the once-per-process flag.
void initUsageTracking();
