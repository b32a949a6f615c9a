/*
 * Sets SIGPIPE to be ignored for the whole process, threads included.
 */
#include "app/core/process_signals.h"

#include <csignal>

void ignoreBrokenPipes()
{
    std::signal(SIGPIPE, SIG_IGN);
}
