/*
 * Applies the process-wide allocator and pipe settings before building the application, then runs
 * the start-up steps.
 */
#include "app/core/memory_release.h"
#include "app/core/process_signals.h"
#include "app/ui/app_main.h"
#include "app/ui/guarded_application.h"

int main(int argc, char **argv)
{
    tuneMemoryAllocator();
    ignoreBrokenPipes();
    GuardedApplication app(argc, argv);
    return runFolimo(startupSteps());
}
