#include "settings/usage_tracker.h"

void initUsageTracking()
{
    static bool started = false;
    if (started)
        return;
    started = true;
}
