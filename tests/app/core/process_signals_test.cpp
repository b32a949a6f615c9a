#include "app/core/process_signals.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// In a child with SIGPIPE back at its default, optionally as the app starts, writes to a pipe
// nobody reads. Exit code 0: the write failed with EPIPE and the process went on.
int writeToAClosedPipe(bool asTheAppStarts)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::signal(SIGPIPE, SIG_DFL);
        if (asTheAppStarts)
            ignoreBrokenPipes();
        int fds[2];
        if (::pipe(fds) != 0)
            ::_exit(3);
        ::close(fds[0]);
        const char byte = 'x';
        const ssize_t written = ::write(fds[1], &byte, 1);
        ::_exit(written == -1 && errno == EPIPE ? 0 : 4);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

} // namespace

TEST(ProcessSignals, AWriteToAGonePeerFailsInsteadOfEndingTheProcess)
{
    ASSERT_EQ(writeToAClosedPipe(false), 128 + SIGPIPE); // what a gone speech server did to the reader
    EXPECT_EQ(writeToAClosedPipe(true), 0);
}
