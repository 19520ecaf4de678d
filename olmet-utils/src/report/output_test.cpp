#include "report/output.h"

#include <csignal>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "report/error_report.h"

namespace olmet::report {
namespace {

// Points standard output at a pipe for one test and restores it afterwards.
class CapturedStdout : public ::testing::Test {
 protected:
  void SetUp() override {
    std::fflush(stdout);
    ASSERT_EQ(pipe2(pipe_, O_NONBLOCK), 0);
    saved_ = dup(1);
    ASSERT_GE(saved_, 0);
    ASSERT_EQ(dup2(pipe_[1], 1), 1);
  }
  void TearDown() override {
    dup2(saved_, 1);
    close(saved_);
    close(pipe_[0]);
    close(pipe_[1]);
  }
  std::string drain() {
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipe_[0], buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(got));
    return text;
  }

 private:
  int pipe_[2] = {-1, -1};
  int saved_ = -1;
};

TEST_F(CapturedStdout, HoldsTextUntilALineFeed) {
  print_stdout("abc");
  EXPECT_EQ(drain(), "");
  print_stdout("def\nghi");
  EXPECT_EQ(drain(), "abcdef\n");
  print_stdout("\n\n");
  EXPECT_EQ(drain(), "ghi\n\n");
  print_stdout("tail");
  flush_stdout_at_exit();
  EXPECT_EQ(drain(), "tail");
}

TEST_F(CapturedStdout, PassesTextLongerThanTheBufferWhole) {
  const std::string long_line = std::string(20000, 'x') + "\n";
  print_stdout("head ");
  print_stdout(long_line);
  EXPECT_EQ(drain(), "head " + long_line);
}

TEST(OsErrorText, NamesTheMessageAndNumber) {
  char buffer[256];
  EXPECT_EQ(os_error_text(32, buffer), "Broken pipe (os error 32)");
  EXPECT_EQ(os_error_text(28, buffer), "No space left on device (os error 28)");
}

TEST(PrintDeathTest, FailedWriteIsFatalWithTheSystemsText) {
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

TEST(WriteFully, AClosedDescriptorSwallowsTheText) {
  const int fd = open("/dev/null", O_WRONLY);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(write_fully(fd, "gone"), 0);
}

}  // namespace
}  // namespace olmet::report
