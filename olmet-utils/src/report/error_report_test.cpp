#include "report/error_report.h"

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace olmet::report {
namespace {

constexpr std::string_view trace_omitted =
    "Stack trace omitted. Run with CORVANE_BACKTRACE=1 to display it.";
constexpr std::string_view source_excerpts =
    "Run with CORVANE_BACKTRACE=full to include source snippets.";

// Saves, clears and restores the variables that steer the reports.
class TraceEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string_view name : names_) {
      const char* value = std::getenv(std::string(name).c_str());
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(std::string(name).c_str());
    }
  }
  void TearDown() override {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      const std::string name(names_[i]);
      if (saved_[i])
        setenv(name.c_str(), saved_[i]->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  static void set(std::string_view name, const char* value) {
    setenv(std::string(name).c_str(), value, 1);
  }

 private:
  const std::array<std::string_view, 3> names_ = {
      backtrace_variable, lib_backtrace_variable, all_frames_variable};
  std::vector<std::optional<std::string>> saved_;
};

TEST(TraceLevelFrom, MapsEveryKindOfValue) {
  struct Case {
    const char* value;
    TraceLevel level;
  };
  const Case cases[] = {
      {nullptr, TraceLevel::None},
      {"0", TraceLevel::None},
      {"\xff", TraceLevel::None},  // Not valid UTF-8.
      {"1", TraceLevel::Frames},
      {"", TraceLevel::Frames},
      {"FULL", TraceLevel::Frames},  // Only the exact lower-case word.
      {"00", TraceLevel::Frames},
      {"full", TraceLevel::Full},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    EXPECT_EQ(trace_level_from(c.value), c.level);
  }
}

TEST_F(TraceEnvironment, LibraryVariableOverridesForRunErrorsOnly) {
  set(backtrace_variable, "1");
  set(lib_backtrace_variable, "0");
  EXPECT_EQ(error_trace_level(), TraceLevel::None);
  EXPECT_EQ(crash_trace_level(), TraceLevel::Frames);
  // Invalid UTF-8 in the library variable hands over to the other one.
  set(lib_backtrace_variable, "\xc3");
  EXPECT_EQ(error_trace_level(), TraceLevel::Frames);
}

TEST_F(TraceEnvironment, ErrorReportWithoutTraceIsFiveLines) {
  const RunError error = RunError::make("--count 0 would generate nothing");
  EXPECT_FALSE(error.stack_trace().has_value());
  EXPECT_EQ("Error: " + render_error_report(error) + "\n",
            std::string("Error: \n   0: \x1b[91m--count 0 would generate "
                        "nothing\x1b[0m\n\n") +
                std::string(trace_omitted) + "\n" + std::string(source_excerpts) +
                "\n");
}

TEST_F(TraceEnvironment, LaterLinesOfAMessageAreIndented) {
  const RunError error = RunError::make("first\n\nthird");
  const std::string report = render_error_report(error);
  EXPECT_EQ(report.substr(0, report.find("\n\n" + std::string(trace_omitted))),
            "\n   0: \x1b[91mfirst\n\n      third\x1b[0m");
}

TEST_F(TraceEnvironment, RunErrorCapturesAStackOnlyWhenAsked) {
  set(backtrace_variable, "1");
  EXPECT_TRUE(RunError::make("x").stack_trace().has_value());
  set(lib_backtrace_variable, "0");
  EXPECT_FALSE(RunError::make("x").stack_trace().has_value());
}

TEST(InstallErrorReport, RefusesASecondInstallation) {
  (void)install_error_report();
  const Result<void> second = install_error_report();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(),
            "cannot install the error report: an error-report hook is already "
            "installed");
}

TEST(FatalErrorDeathTest, WritesTheCrashReportAndAborts) {
  unsetenv(std::string(backtrace_variable).c_str());
  // The location is this file, relative to the repository, and the line of
  // the call below.
  const int line = __LINE__ + 1;
  EXPECT_EXIT(fatal_error("something broke"), ::testing::KilledBySignal(SIGABRT),
              std::string("^\x1b\\[31mThe application panicked \\(crashed\\)\\."
                          "\x1b\\[0m\nMessage:  \x1b\\[36msomething broke\x1b\\[0m\n"
                          "Location: \x1b\\[35molmet-utils/src/report/"
                          "error_report_test\\.cpp\x1b\\[0m:\x1b\\[35m") +
                  std::to_string(line) + "\x1b\\[0m\n\n" +
                  std::string(trace_omitted) + "\n" + std::string(source_excerpts) +
                  "\n$");
}

TEST(FatalErrorDeathTest, TerminateEndsInTheCrashReport) {
  EXPECT_EXIT(
      {
        (void)install_error_report();
        std::terminate();
      },
      ::testing::KilledBySignal(SIGABRT),
      "The application panicked \\(crashed\\)\\.\x1b\\[0m\nMessage:  "
      "\x1b\\[36mterminate called without an active exception");
}

}  // namespace
}  // namespace olmet::report
