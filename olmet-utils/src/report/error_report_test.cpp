#include "report/error_report.h"

#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "report/crash_report.h"
#include "report/trace_settings.h"
#include "testing/test_labels.h"
#include "testing/test_support.h"

namespace olmet::report {
namespace {

using test_support::error_report_head;
using test_support::hints_without_trace;
using test_support::trace_omitted_hint;

// The variables that steer the reports, cleared for each test and restored;
// the settings the reports follow go back to those of a process that never
// read them.
class TraceEnvironment : public ::testing::Test {
 protected:
  void TearDown() override { use_trace_settings({}); }

  const test_support::ScopedEnvironment env_{
      backtrace_variable, lib_backtrace_variable, all_frames_variable};
};

// A null pointer stands for an unset variable. Only an exact "0" turns traces off, so "00" and
// even the empty string turn them on.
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
  env_.set(backtrace_variable, "1");
  env_.set(lib_backtrace_variable, "0");
  EXPECT_EQ(read_trace_settings().error_level, TraceLevel::None);
  EXPECT_EQ(read_trace_settings().crash_level, TraceLevel::Frames);
  // Invalid UTF-8 in the library variable hands over to the other one.
  env_.set(lib_backtrace_variable, "\xc3");
  EXPECT_EQ(read_trace_settings().error_level, TraceLevel::Frames);
}

TEST_F(TraceEnvironment, ErrorReportWithoutTraceIsFiveLines) {
  const RunError error = RunError::make("--count 0 would generate nothing");
  EXPECT_FALSE(error.stack_trace().has_value());
  // The prefix and the final line feed are what exit_status puts around the rendered text, so the
  // comparison covers the report as it is printed.
  EXPECT_EQ("Error: " + render_error_report(error) + "\n",
            error_report_head("--count 0 would generate nothing") +
                hints_without_trace);
}

TEST_F(TraceEnvironment, LaterLinesOfAMessageAreIndented) {
  const RunError error = RunError::make("first\n\nthird");
  const std::string report = render_error_report(error);
  // Cut before the hints, leaving the message alone. The colour opens once before "first" and
  // closes after "third"; the empty middle line gets no indent, and the third gets six spaces, the
  // width of the index.
  EXPECT_EQ(report.substr(0, report.find("\n\n" + trace_omitted_hint)),
            "\n   0: \x1b[91mfirst\n\n      third\x1b[0m");
}

TEST_F(TraceEnvironment, RunErrorCapturesAStackOnlyWhenAsked) {
  env_.set(backtrace_variable, "1");
  use_trace_settings(read_trace_settings());
  EXPECT_TRUE(RunError::make("x").stack_trace().has_value());
  env_.set(lib_backtrace_variable, "0");
  use_trace_settings(read_trace_settings());
  EXPECT_FALSE(RunError::make("x").stack_trace().has_value());
}

TEST_F(TraceEnvironment, RunErrorFollowsTheSettingsInUse) {
  use_trace_settings(read_trace_settings());
  env_.set(backtrace_variable, "1");
  EXPECT_FALSE(RunError::make("x").stack_trace().has_value());
}

// Both installations happen in the child, so the installed flag of the test process stays false.
// The location is crash_report.cpp because the invariant is checked inside install_error_report,
// where the default argument is evaluated.
TEST(FatalErrorDeathTest, ASecondInstallationIsABrokenInvariant) {
  EXPECT_EXIT(
      {
        install_error_report();
        install_error_report();
      },
      ::testing::KilledBySignal(SIGABRT),
      "Message:  \x1b\\[36mthe error report was installed twice\x1b\\[0m\n"
      "Location: \x1b\\[35molmet-utils/src/report/crash_report\\.cpp");
}

// aborts-visibly: ends by abort, and the crash report is compared whole.
OLMET_TEST_WITH_LABELS(FatalErrorDeathTest, WritesTheCrashReportAndAborts,
                       "aborts-visibly") {
  // Clearing this variable keeps the trace out, as the pattern, anchored at both ends, has no room
  // for one. Keep the line number's definition directly above the call it describes: anything put
  // between them makes the expected number wrong.
  const test_support::ScopedEnvironment env{backtrace_variable};
  // The location is this file, relative to the repository, and the line of
  // the call below.
  const int line = __LINE__ + 1;
  EXPECT_EXIT(fatal_error("something broke"), ::testing::KilledBySignal(SIGABRT),
              std::string("^\x1b\\[31mThe application panicked \\(crashed\\)\\."
                          "\x1b\\[0m\nMessage:  \x1b\\[36msomething broke\x1b\\[0m\n"
                          "Location: \x1b\\[35molmet-utils/src/report/"
                          "error_report_test\\.cpp\x1b\\[0m:\x1b\\[35m") +
                  std::to_string(line) + "\x1b\\[0m\n\n" + hints_without_trace +
                  "$");
}

// aborts-visibly: ends by abort, and the end of the crash report is compared.
OLMET_TEST_WITH_LABELS(FatalErrorDeathTest, FollowsTheSettingsInUse,
                       "aborts-visibly") {
  // The settings in use say no trace; the crash report does not look at the
  // environment, which would say otherwise.
  const test_support::ScopedEnvironment env{backtrace_variable};
  env.set(backtrace_variable, "1");
  EXPECT_EXIT(fatal_error("something broke"), ::testing::KilledBySignal(SIGABRT),
              "\x1b\\[0m\n\n" + hints_without_trace + "$");
}

// No exception is active here, so the handler's initial message stands. An abort alone would prove
// little, as the default terminate handler aborts too; the report's text shows that the installed
// one ran.
TEST(FatalErrorDeathTest, TerminateEndsInTheCrashReport) {
  EXPECT_EXIT(
      {
        install_error_report();
        std::terminate();
      },
      ::testing::KilledBySignal(SIGABRT),
      "The application panicked \\(crashed\\)\\.\x1b\\[0m\nMessage:  "
      "\x1b\\[36mterminate called without an active exception");
}

}  // namespace
}  // namespace olmet::report
