// The command line of the real program: help, version and usage errors as
// exact bytes on both streams, with the exit status.
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "testing/command_lines.h"
#include "testing/keygen_process.h"
#include "testing/test_labels.h"
#include "testing/test_support.h"

namespace olmet::keygen {
namespace {

using test_support::RunOptions;
using test_support::RunOutput;
using test_support::run_keygen;
using test_support::generic_usage;
using test_support::long_help;
using test_support::short_help;
using test_support::missing_network;
using test_support::more_info;
using test_support::trace_of;
using test_support::version_line;

const std::string unknown_x =
    "error: unexpected argument '-x' found" + generic_usage + more_info;

struct Expected {
  std::vector<std::string> args;
  std::string stdout_bytes;
  std::string stderr_bytes;
  int exit_status;
};

void expect_runs(const Expected cases[], std::size_t count,
                 const RunOptions& options = {}) {
  for (std::size_t i = 0; i < count; ++i) {
    const Expected& c = cases[i];
    SCOPED_TRACE(trace_of(c.args));
    const RunOutput out = run_keygen(c.args, options);
    EXPECT_EQ(out.stdout_bytes, c.stdout_bytes);
    EXPECT_EQ(out.stderr_bytes, c.stderr_bytes);
    EXPECT_EQ(out.exit_status, c.exit_status);
  }
}

TEST(CliBinary, ReferenceTexts) {
  const Expected cases[] = {
      {{"-h"}, short_help, "", 0},
      {{"--help"}, long_help, "", 0},
      {{"-V"}, version_line, "", 0},
      {{"--version"}, version_line, "", 0},
      {{},
       "",
       "error: the following required arguments were not provided:\n"
       "  --network <NETWORK>\n"
       "\n"
       "Usage: corvane-keygen --network <NETWORK>\n"
       "\n"
       "For more information, try '--help'.\n",
       2},
      {{"--network", "mainnet", "--jsn"},
       "",
       "error: unexpected argument '--jsn' found\n"
       "\n"
       "  tip: a similar argument exists: '--json'\n"
       "\n"
       "Usage: corvane-keygen --network <NETWORK> --json\n"
       "\n"
       "For more information, try '--help'.\n",
       2},
      {{"--network", "mainet"},
       "",
       "error: invalid value 'mainet' for '--network <NETWORK>'\n"
       "  [possible values: mainnet, testnet, regtest]\n"
       "\n"
       "  tip: a similar value exists: 'mainnet'\n"
       "\n"
       "For more information, try '--help'.\n",
       2},
      {{"--network"},
       "",
       "error: a value is required for '--network <NETWORK>' but none was "
       "supplied\n"
       "  [possible values: mainnet, testnet, regtest]\n"
       "\n"
       "For more information, try '--help'.\n",
       2},
      {{"--network", "mainnet", "--count", "ten"},
       "",
       "error: invalid value 'ten' for '--count <COUNT>': invalid digit found "
       "in string\n"
       "\n"
       "For more information, try '--help'.\n",
       2},
      {{"--network", "mainnet", "--count", "1", "--count", "2"},
       "",
       "error: the argument '--count <COUNT>' cannot be used multiple times\n"
       "\n"
       "Usage: corvane-keygen [OPTIONS] --network <NETWORK>\n"
       "\n"
       "For more information, try '--help'.\n",
       2},
      {{"--network", "mainnet", "--json=yes"},
       "",
       "error: unexpected value 'yes' for '--json' found; no more were "
       "expected\n"
       "\n"
       "Usage: corvane-keygen --network <NETWORK> --json\n"
       "\n"
       "For more information, try '--help'.\n",
       2},
      {{"--network", "mainnet", "extra"},
       "",
       "error: unexpected argument 'extra' found\n"
       "\n"
       "Usage: corvane-keygen [OPTIONS] --network <NETWORK>\n"
       "\n"
       "For more information, try '--help'.\n",
       2},
  };
  expect_runs(cases, std::size(cases));
}

// The command lines whose texts the parser's own test also checks.
TEST(CliBinary, EndsAsTheSharedTableSays) {
  for (const test_support::ParseOutcome& c : test_support::parse_outcomes) {
    SCOPED_TRACE(trace_of(c.args));
    const RunOutput out = run_keygen(c.args);
    EXPECT_EQ(out.stdout_bytes, c.stdout_bytes);
    EXPECT_EQ(out.stderr_bytes, c.stderr_bytes);
    EXPECT_EQ(out.exit_status, c.exit_status);
  }
}

// A POSIX program's arguments are bytes, and bytes that are no UTF-8 reach
// the parser unchanged from argv. (A Windows program's are UTF-16: the
// Windows build's case is an unpaired surrogate.)
// linux-only: argument bytes that are not UTF-8, which a Windows parent cannot
// pass.
OLMET_TEST_WITH_LABELS(CliBinary, ValueBytesThatAreNotUtf8AreRefused,
                       "linux-only") {
  const Expected cases[] = {
      {{"--network", "mainnet", "--secret", "\xFF"},
       "",
       "error: invalid UTF-8 was detected in one or more arguments" +
           generic_usage + more_info,
       2},
      {{"--network", "mainnet", "--count=1\xC3"},
       "",
       "error: invalid UTF-8 was detected in one or more arguments" +
           generic_usage + more_info,
       2},
  };
  expect_runs(cases, std::size(cases));
}

TEST(CliBinary, AcceptedLinesReachTheRun) {
  const RunOutput separator_last = run_keygen({"--network", "TestNet", "--"});
  EXPECT_EQ(separator_last.exit_status, 0);
  EXPECT_EQ(separator_last.stdout_bytes.rfind("network:      Testnet\n", 0),
            0u);

  // The parser takes "-" as the secret text; the run then refuses it.
  const RunOutput hyphen =
      run_keygen({"--network", "mainnet", "--secret", "-"});
  EXPECT_EQ(hyphen.exit_status, 1);
  EXPECT_EQ(hyphen.stdout_bytes, "");
  EXPECT_NE(
      hyphen.stderr_bytes.find("--secret is not hex: Odd number of digits"),
      std::string::npos);
}

// needs-argument-zero: Valgrind and Wine start the program with an argument
// zero of their own.
OLMET_TEST_WITH_LABELS(CliBinary, InvocationNameComesFromArgumentZero,
                       "needs-argument-zero") {
  const std::string exe_usage =
      "\n\nUsage: corvane-keygen.exe --network <NETWORK>";
  const Expected cases[] = {
      {{"-V"}, version_line, "", 0},
      {{"--version"}, version_line, "", 0},
      {{}, "", missing_network + exe_usage + more_info, 2},
      {{"-x"},
       "",
       "error: unexpected argument '-x' found\n\n"
       "Usage: corvane-keygen.exe [OPTIONS] --network <NETWORK>" +
           more_info,
       2},
  };
  RunOptions options;
  options.argv0 = "corvane-keygen.exe";
  expect_runs(cases, std::size(cases), options);

  const RunOutput help = run_keygen({"-h"}, options);
  std::string exe_help = short_help;
  exe_help.replace(exe_help.find("corvane-keygen"), 14, "corvane-keygen.exe");
  EXPECT_EQ(help.stdout_bytes, exe_help);

  struct Name {
    std::string argv0;
    std::string usage_name;
  };
  const Name names[] = {
      // Only '/' separates here: a backslash is part of a file's name.
      {"/opt/C:\\Program Files\\corvane-keygen.exe",
       "C:\\Program Files\\corvane-keygen.exe"},
      // Not UTF-8: the command's own name.
      {"/opt/bin/k\xFFg", "corvane-keygen"},
  };
  for (const Name& n : names) {
    SCOPED_TRACE(n.argv0);
    options.argv0 = n.argv0;
    EXPECT_EQ(run_keygen({}, options).stderr_bytes,
              missing_network + "\n\nUsage: " + n.usage_name +
                  " --network <NETWORK>" + more_info);
  }
}

// Help, version and usage errors that cannot be written end as they would
// have: their status, no signal, and no report of the failure on the other
// stream.
TEST(CliBinary, FailedWritesKeepTheStatus) {
  RunOptions closed_stdout;
  closed_stdout.close_stdout = true;
  RunOptions reader_gone;
  reader_gone.stdout_reader_gone = true;
  RunOptions full_device;
  full_device.stdout_file = "/dev/full";
  RunOptions closed_stderr;
  closed_stderr.close_stderr = true;
  struct Case {
    std::vector<std::string> args;
    const RunOptions& options;
    int failing_fd;  // the stream the text is written to
    int exit_status;
  };
  const Case cases[] = {
      // Standard output closed: the write fails with EBADF.
      {{"--help"}, closed_stdout, 1, 0},
      // A reader that has gone makes the write fail with EPIPE, not kill the
      // process with SIGPIPE.
      {{"-h"}, reader_gone, 1, 0},
      // A full device: the write fails with ENOSPC.
      {{"-V"}, full_device, 1, 0},
      // Standard error closed under a usage error.
      {{"-x"}, closed_stderr, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(trace_of(c.args));
    const RunOutput out = run_keygen(c.args, c.options);
    EXPECT_EQ(out.exit_status, c.exit_status);
    EXPECT_EQ(out.term_signal, 0);
    EXPECT_EQ(c.failing_fd == 1 ? out.stderr_bytes : out.stdout_bytes, "");
  }
}

// Expected styled texts, spelled out from the style roles.
std::string bold(std::string_view text) {
  return "\x1b[1m" + std::string(text) + "\x1b[0m";
}
std::string heading(std::string_view text) {
  return "\x1b[1m\x1b[4m" + std::string(text) + "\x1b[0m";
}
std::string green(std::string_view text) {
  return "\x1b[32m" + std::string(text) + "\x1b[0m";
}
std::string yellow(std::string_view text) {
  return "\x1b[33m" + std::string(text) + "\x1b[0m";
}
const std::string error_word = "\x1b[1m\x1b[31merror:\x1b[0m";
const std::string styled_more_info =
    "\n\nFor more information, try '" + bold("--help") + "'.\n";
const std::string styled_generic_usage =
    "\n\n" + heading("Usage:") + " " + bold("corvane-keygen") + " [OPTIONS] " +
    bold("--network") + " <NETWORK>";

// The styled help is the plain one with its styles: the headings, and the
// program's name and each option's names where the usage line and the
// entries give them, and the network values where the long help lists them.
std::string styled_help(std::string_view plain) {
  static const std::regex entry(R"(^(  |      )(-[A-Za-z], )?(--[a-z]+)(.*)$)");
  static const std::regex value(R"(^(          - )([a-z]+)(:.*)$)");
  static const std::regex usage_word(R"(--[a-z]+)");
  std::string styled;
  std::size_t start = 0;
  while (start < plain.size()) {
    std::size_t end = plain.find('\n', start);
    end = end == std::string_view::npos ? plain.size() : end;
    const std::string line(plain.substr(start, end - start));
    std::smatch m;
    if (line.starts_with("Usage: ")) {
      const std::string rest = line.substr(7);
      const std::size_t name_end = rest.find(' ');
      styled += heading("Usage:") + " " + bold(rest.substr(0, name_end)) +
                std::regex_replace(rest.substr(name_end), usage_word,
                                   bold("$&"));
    } else if (line == "Options:") {
      styled += heading(line);
    } else if (std::regex_match(line, m, entry)) {
      styled += m.str(1);
      if (m[2].matched)
        styled += bold(m.str(2).substr(0, 2)) + ", ";
      styled += bold(m.str(3)) + m.str(4);
    } else if (std::regex_match(line, m, value)) {
      styled += m.str(1) + bold(m.str(2)) + m.str(3);
    } else {
      styled += line;
    }
    if (end < plain.size())
      styled += "\n";
    start = end + 1;
  }
  return styled;
}

const std::string styled_short_help = styled_help(short_help);
const std::string styled_long_help = styled_help(long_help);

const std::string styled_unknown_x = error_word + " unexpected argument '" +
                                     yellow("-x") + "' found" +
                                     styled_generic_usage + styled_more_info;

TEST(CliBinary, ForcedStylesOnPipes) {
  const std::string styled_list = "\n  [possible values: " + green("mainnet") +
                                  ", " + green("testnet") + ", " +
                                  green("regtest") + "]";
  const Expected cases[] = {
      {{"-h"}, styled_short_help, "", 0},
      {{"--help"}, styled_long_help, "", 0},
      {{"-V"}, version_line, "", 0},
      {{},
       "",
       error_word + " the following required arguments were not provided:\n  " +
           green("--network <NETWORK>") + "\n\n" + heading("Usage:") + " " +
           bold("corvane-keygen") + " " + bold("--network") + " <NETWORK>" +
           styled_more_info,
       2},
      {{"--network", "mainnet", "--jsn"},
       "",
       error_word + " unexpected argument '" + yellow("--jsn") +
           "' found\n\n  " + green("tip:") + " a similar argument exists: '" +
           green("--json") + "'\n\n" + heading("Usage:") + " " +
           bold("corvane-keygen") + " " + bold("--network") + " <NETWORK> " +
           bold("--json") + styled_more_info,
       2},
      {{"--network", "mainet"},
       "",
       error_word + " invalid value '" + yellow("mainet") + "' for '" +
           bold("--network <NETWORK>") + "'" + styled_list + "\n\n  " +
           green("tip:") + " a similar value exists: '" + green("mainnet") +
           "'" + styled_more_info,
       2},
      {{"--network"},
       "",
       error_word + " a value is required for '" + bold("--network <NETWORK>") +
           "' but none was supplied" + styled_list + styled_more_info,
       2},
      {{"--network", "mainnet", "--count", "ten"},
       "",
       error_word + " invalid value '" + yellow("ten") + "' for '" +
           bold("--count <COUNT>") + "': invalid digit found in string" +
           styled_more_info,
       2},
      {{"--network", "mainnet", "--count", "1", "--count", "2"},
       "",
       error_word + " the argument '" + yellow("--count <COUNT>") +
           "' cannot be used multiple times" + styled_generic_usage +
           styled_more_info,
       2},
      {{"--network", "mainnet", "--json=yes"},
       "",
       error_word + " unexpected value '" + yellow("yes") + "' for '" +
           bold("--json") + "' found; no more were expected\n\n" +
           heading("Usage:") + " " + bold("corvane-keygen") + " " +
           bold("--network") + " <NETWORK> " + bold("--json") +
           styled_more_info,
       2},
      {{"-x"}, "", styled_unknown_x, 2},
  };
  RunOptions options;
  options.env = {"CLICOLOR_FORCE=1"};
  expect_runs(cases, std::size(cases), options);
}

TEST(CliBinary, StyleVariablesOnPipes) {
  struct Case {
    std::vector<std::string> env;
    bool styled;
  };
  const Case cases[] = {
      {{}, false},
      {{"TERM=xterm-256color"}, false},  // a pipe is no terminal
      {{"CLICOLOR_FORCE=1", "CLICOLOR=0"}, true},
      {{"CLICOLOR_FORCE=1", "NO_COLOR=1"}, false},
      {{"CLICOLOR_FORCE=1", "NO_COLOR="}, true},
      {{"CLICOLOR_FORCE="}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(trace_of(c.env));
    RunOptions options;
    options.env = c.env;
    EXPECT_EQ(run_keygen({"-h"}, options).stdout_bytes,
              c.styled ? styled_short_help : short_help);
    EXPECT_EQ(run_keygen({"-x"}, options).stderr_bytes,
              c.styled ? styled_unknown_x : unknown_x);
  }
}

// What the program wrote to a pseudo-terminal and to the pipe that took the
// other stream.
struct TerminalRun {
  std::string terminal_bytes;
  std::string pipe_bytes;
  int exit_status = -1;
};

// Runs the program with `terminal_fd` (1 or 2) on a pseudo-terminal, the
// other output stream on a pipe, and nothing else in its environment.
TerminalRun run_on_terminal(const std::vector<std::string>& args,
                            const std::vector<std::string>& env,
                            int terminal_fd) {
  RunOptions options;
  options.env = env;
  options.terminal_fd = terminal_fd;
  RunOutput out = run_keygen(args, options);
  TerminalRun run;
  run.terminal_bytes = terminal_fd == 1 ? out.stdout_bytes : out.stderr_bytes;
  run.pipe_bytes = terminal_fd == 1 ? out.stderr_bytes : out.stdout_bytes;
  run.exit_status = out.exit_status;
  return run;
}

// linux-only: a Linux pseudo-terminal's bytes; under Wine, the screen checks
// show its console.
OLMET_TEST_SUITE_LABELS(CliTerminal, "linux-only");

TEST(CliTerminal, StdoutOnATerminal) {
  struct Case {
    std::vector<std::string> env;
    bool styled;
  };
  const Case cases[] = {
      {{}, true},  // no TERM at all
      {{"TERM=xterm-256color"}, true},
      {{"TERM=dumb"}, false},
      {{"TERM=dumb", "CI="}, true},
      {{"TERM=dumb", "CLICOLOR=1"}, true},
      {{"TERM=dumb", "CLICOLOR=0", "CI=true"}, false},
      {{"TERM=xterm", "CLICOLOR=0"}, false},
      {{"TERM=xterm", "NO_COLOR=1"}, false},
      {{"TERM=xterm", "NO_COLOR="}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(trace_of(c.env));
    const TerminalRun help = run_on_terminal({"-h"}, c.env, 1);
    EXPECT_EQ(help.terminal_bytes, c.styled ? styled_short_help : short_help);
    EXPECT_EQ(help.pipe_bytes, "");
    EXPECT_EQ(help.exit_status, 0);
  }
  // The decision is per stream: standard error on a pipe stays plain.
  const TerminalRun error = run_on_terminal({"-x"}, {"TERM=xterm"}, 1);
  EXPECT_EQ(error.terminal_bytes, "");
  EXPECT_EQ(error.pipe_bytes, unknown_x);
  EXPECT_EQ(error.exit_status, 2);
}

TEST(CliTerminal, StderrOnATerminal) {
  struct Case {
    std::vector<std::string> env;
    std::string terminal_bytes;
  };
  const Case cases[] = {
      {{"TERM=xterm"}, styled_unknown_x},
      {{"TERM=dumb"}, unknown_x},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(trace_of(c.env));
    const TerminalRun error = run_on_terminal({"-x"}, c.env, 2);
    EXPECT_EQ(error.terminal_bytes, c.terminal_bytes);
    EXPECT_EQ(error.pipe_bytes, "");
    EXPECT_EQ(error.exit_status, 2);
  }

  // Help goes to the pipe, which gets no styles though standard error could.
  const TerminalRun help = run_on_terminal({"--help"}, {"TERM=xterm"}, 2);
  EXPECT_EQ(help.pipe_bytes, long_help);
  EXPECT_EQ(help.terminal_bytes, "");
  EXPECT_EQ(help.exit_status, 0);
}

}  // namespace
}  // namespace olmet::keygen
