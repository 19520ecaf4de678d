/*
 * Death tests that replace descriptor 1 in EXPECT_EXIT's child process, leaving the runner's own
 * output intact, then match the abort and its message.
 */
#include "report/output.h"

#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace olmet::report {
namespace {

TEST(PrintDeathTest, FailedWriteIsFatalWithTheSystemsText) {
  // /dev/full opens normally but fails writes with ENOSPC, 28; the line feed makes line-buffered
  // output write at once.
  EXPECT_EXIT(
      {
        const int fd = open("/dev/full", O_WRONLY);
        dup2(fd, 1);
        print_stdout("a line\n");
      },
      ::testing::KilledBySignal(SIGABRT),
      "Message:  \x1b\\[36mfailed printing to stdout: No space left on device "
      "\\(os error 28\\)\x1b\\[0m\nLocation: \x1b\\[35molmet-utils/src/report/"
      "output\\.cpp");
}

TEST(PrintDeathTest, AVanishedReaderIsABrokenPipe) {
  // With SIGPIPE at its default the write would kill the child before EPIPE, 32, could be
  // reported.
  EXPECT_EXIT(
      {
        std::signal(SIGPIPE, SIG_IGN);
        int fds[2];
        if (pipe(fds) != 0)
          std::abort();
        close(fds[0]);
        dup2(fds[1], 1);
        print_stdout("a line\n");
      },
      ::testing::KilledBySignal(SIGABRT),
      "failed printing to stdout: Broken pipe \\(os error 32\\)");
}

}  // namespace
}  // namespace olmet::report
