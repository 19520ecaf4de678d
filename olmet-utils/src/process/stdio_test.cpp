#include "process/stdio.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "process/secret_area.h"

namespace olmet::process {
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
  EXPECT_EQ(write_stdout("abc"), 0);
  EXPECT_EQ(drain(), "");
  EXPECT_EQ(write_stdout("def\nghi"), 0);
  EXPECT_EQ(drain(), "abcdef\n");
  EXPECT_EQ(write_stdout("\n\n"), 0);
  EXPECT_EQ(drain(), "ghi\n\n");
  EXPECT_EQ(write_stdout("tail"), 0);
  flush_stdout_ignoring_failure();
  EXPECT_EQ(drain(), "tail");
}

// A line that waited in the buffer is key material once it went out: nothing
// of it may stay there for whatever reads the memory next.
TEST_F(CapturedStdout, LeavesNothingOfAWrittenLineInTheBuffer) {
  const std::string_view held = "private key:  ";
  const std::string_view secret = "KzSecretTextThatMustNotStay";
  const auto buffer = [] {
    return std::string_view(secret_area.stdout_buffer.data(),
                            secret_area.stdout_buffer.size());
  };
  struct Case {
    const char* name;
    std::string rest;  // what follows the held text; empty: a flush
  };
  const Case cases[] = {
      {"the rest of the line", std::string(secret) + "\n"},
      {"more than the buffer holds",
       std::string(secret) + std::string(9000, 'x') + "\n"},
      {"a flush", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(write_stdout(held), 0);
    ASSERT_EQ(write_stdout(secret), 0);
    // The test looks where the text waits.
    ASSERT_NE(buffer().find(secret), std::string_view::npos);
    if (c.rest.empty())
      flush_stdout_ignoring_failure();
    else
      ASSERT_EQ(write_stdout(c.rest), 0);
    EXPECT_EQ(buffer().find_first_not_of('\0'), std::string_view::npos);
    drain();
  }
}

TEST_F(CapturedStdout, PassesTextLongerThanTheBufferWhole) {
  const std::string long_line = std::string(20000, 'x') + "\n";
  EXPECT_EQ(write_stdout("head "), 0);
  EXPECT_EQ(write_stdout(long_line), 0);
  EXPECT_EQ(drain(), "head " + long_line);
}

TEST(OsErrorText, NamesTheMessageAndNumber) {
  char buffer[256];
  EXPECT_EQ(os_error_text(32, buffer), "Broken pipe (os error 32)");
  EXPECT_EQ(os_error_text(28, buffer), "No space left on device (os error 28)");
}

TEST_F(CapturedStdout, AFailedWriteGivesItsNumberAndDropsWhatWasHeld) {
  EXPECT_EQ(write_stdout("held "), 0);
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  const int saved = dup(1);
  dup2(full, 1);
  const int error = write_stdout("then the line\n");
  dup2(saved, 1);
  close(saved);
  close(full);
  EXPECT_EQ(error, ENOSPC);
  EXPECT_EQ(write_stdout("next\n"), 0);
  EXPECT_EQ(drain(), "next\n");
}

// Only a stream that was absent when the process started swallows the text
// (the program's own tests show that); one that is there but takes no writes
// is a failure like any other, whatever its error number.
TEST(WriteStderr, AStreamOpenForReadingOnlyFails) {
  const int saved = dup(2);
  const int read_only = open("/dev/null", O_RDONLY);
  ASSERT_GE(read_only, 0);
  dup2(read_only, 2);
  close(read_only);
  const int error = write_stderr("lost\n");
  dup2(saved, 2);
  close(saved);
  EXPECT_EQ(error, EBADF);
}

}  // namespace
}  // namespace olmet::process
