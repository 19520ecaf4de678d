// The stack-trace section of the program's reports, seen from outside: which
// variables turn it on, what it holds, and which hint lines go with it.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/keygen_process.h"
#include "testing/process_runner.h"
#include "testing/test_labels.h"
#include "testing/test_support.h"

namespace olmet::keygen {
namespace {

// slow: stack symbolisation in every run.
OLMET_TEST_SUITE_LABELS(TraceBinary, "slow");

using test_support::RunOptions;
using test_support::RunOutput;
using test_support::frame_filter_hint;
using test_support::hints_with_trace;
using test_support::hints_without_trace;
using test_support::source_excerpt_hint;
using test_support::TempDir;

RunOutput run_keygen(const std::vector<std::string>& args,
                     std::vector<std::string> env) {
  RunOptions options;
  options.env = std::move(env);
  return test_support::run_keygen(args, options);
}

const std::vector<std::string> count_zero = {"--network", "testnet", "--count",
                                             "0"};

const std::string count_zero_error =
    test_support::error_report_head("--count 0 would generate nothing");

// The heading of the section, indented as in a report.
std::string rule_line() { return "  " + test_support::backtrace_rule; }

// The root of our source files as the program's debug information names it:
// this checkout, or what OLMET_TEST_TRACE_SOURCE_ROOT says for a program built
// elsewhere (a package maps its build folder to ".").
std::string source_root() {
  const char* root = std::getenv("OLMET_TEST_TRACE_SOURCE_ROOT");
  return root != nullptr && *root != '\0' ? root : SOURCE_ROOT;
}

const std::string own_sources = source_root() + "/olmet-utils/src/";

// Excerpts come only from absolute paths: a program whose debug information
// names our sources relative to its build folder (a package's) shows none of
// ours, wherever it runs.
const bool own_excerpts = source_root().starts_with('/');

struct Entry {
  unsigned number = 0;
  std::string colour;
  std::string function;
  std::string file;
  std::string line;
  std::vector<std::string> excerpt;
};

struct Section {
  std::vector<Entry> entries;
  std::size_t markers = 0;
};

bool take_prefix(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix))
    return false;
  text.remove_prefix(prefix.size());
  return true;
}

bool take_suffix(std::string_view& text, std::string_view suffix) {
  if (!text.ends_with(suffix))
    return false;
  text.remove_suffix(suffix.size());
  return true;
}

bool is_line_number(std::string_view text) {
  return !text.empty() && text.front() != '0' &&
         text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "  12: ESC[91mname ESC[0m" gives the number, colour code and name.
std::optional<Entry> parse_name_line(std::string_view line) {
  if (!take_prefix(line, "  ") || !take_suffix(line, "\x1b[0m"))
    return std::nullopt;
  const std::size_t colon = line.find(": \x1b[");
  const std::size_t m = line.find('m', colon + 4);
  if (colon == std::string_view::npos || m == std::string_view::npos)
    return std::nullopt;
  std::string_view number = line.substr(0, colon);
  take_prefix(number, " ");
  const std::string_view code = line.substr(colon + 4, m - colon - 4);
  if (!is_line_number(number) || !is_line_number(code) || m + 1 == line.size())
    return std::nullopt;
  Entry entry;
  entry.number = static_cast<unsigned>(std::stoul(std::string(number)));
  entry.colour = code;
  entry.function = line.substr(m + 1);
  return entry;
}

// "      at ESC[35mfileESC[0m:ESC[35mlineESC[0m" gives the file and line.
bool parse_position_line(std::string_view line, Entry& entry) {
  constexpr std::string_view separator = "\x1b[0m:\x1b[35m";
  if (!take_prefix(line, "      at \x1b[35m") || !take_suffix(line, "\x1b[0m"))
    return false;
  const std::size_t split = line.rfind(separator);
  if (split == std::string_view::npos)
    return false;
  entry.file = line.substr(0, split);
  entry.line = line.substr(split + separator.size());
  return true;
}

bool is_marker_line(std::string_view line) {
  return take_prefix(line, "  \x1b[96m") && take_suffix(line, "\x1b[0m") &&
         line.find("\u22EE ") != std::string_view::npos &&
         line.find(" hidden \u22EE") != std::string_view::npos;
}

// "  " and eight columns of line number, then " │ " or, bold white, " > ".
bool is_excerpt_line(std::string_view line) {
  if (!take_prefix(line, "  "))
    return false;
  const bool active = take_prefix(line, "\x1b[37;1m");
  if (active && !take_suffix(line, "\x1b[0m"))
    return false;
  std::string_view number = line.substr(0, 8);
  while (take_prefix(number, " ")) {
  }
  line.remove_prefix(std::min<std::size_t>(8, line.size()));
  return is_line_number(number) &&
         line.starts_with(active ? " > " : " \u2502 ");
}

// Reads the section back from a report: the lines from the rule line to the
// empty line before the hints. Fails the test on a line of no known shape.
std::optional<Section> parse_section(const std::string& report) {
  const std::size_t rule_at = report.find("\n" + rule_line() + "\n");
  if (rule_at == std::string::npos)
    return std::nullopt;
  const std::size_t begin = rule_at + rule_line().size() + 2;
  const std::size_t end = report.find("\n\n", begin);
  if (end == std::string::npos)
    return std::nullopt;

  Section section;
  std::size_t at = begin;
  while (at <= end) {
    std::size_t line_end = report.find('\n', at);
    if (line_end > end)
      line_end = end;
    const std::string_view line =
        std::string_view(report).substr(at, line_end - at);
    at = line_end + 1;
    if (std::optional<Entry> entry = parse_name_line(line)) {
      section.entries.push_back(*entry);
      continue;
    }
    Entry* last = section.entries.empty() ? nullptr : &section.entries.back();
    if (last != nullptr && last->file.empty() &&
        parse_position_line(line, *last))
      continue;
    if (is_marker_line(line)) {
      ++section.markers;
      continue;
    }
    if (line == "  <empty backtrace>" && section.entries.empty() &&
        section.markers == 0 && at > end)
      continue;
    if (last != nullptr && is_excerpt_line(line)) {
      last->excerpt.emplace_back(line);
      continue;
    }
    ADD_FAILURE() << "unexpected line in the section: " << line;
    return std::nullopt;
  }
  return section;
}

// The first entry of our own code that sits in one of our source files with a
// line number.
const Entry* own_entry_with_position(const Section& section) {
  for (const Entry& entry : section.entries) {
    if (entry.colour == "91" && entry.file.starts_with(own_sources) &&
        is_line_number(entry.line))
      return &entry;
  }
  return nullptr;
}

std::optional<std::string> source_line(const std::string& path,
                                       unsigned number) {
  std::ifstream file(path);
  std::string text;
  for (unsigned i = 1; i <= number; ++i) {
    if (!std::getline(file, text))
      return std::nullopt;
  }
  return text;
}

TEST(TraceBinary, RunErrorCarriesTheSectionAndTheFrameFilterHint) {
  const RunOutput out = run_keygen(count_zero, {"CORVANE_BACKTRACE=1"});
  EXPECT_EQ(out.stdout_bytes, "");
  EXPECT_EQ(out.exit_status, 1);
  ASSERT_TRUE(
      out.stderr_bytes.starts_with(count_zero_error + rule_line() + "\n"))
      << out.stderr_bytes;
  EXPECT_TRUE(out.stderr_bytes.ends_with("\n\n" + hints_with_trace))
      << out.stderr_bytes;

  const std::optional<Section> section = parse_section(out.stderr_bytes);
  ASSERT_TRUE(section.has_value()) << out.stderr_bytes;
  ASSERT_FALSE(section->entries.empty()) << out.stderr_bytes;
  const Entry* own = own_entry_with_position(*section);
  ASSERT_NE(own, nullptr) << out.stderr_bytes;
  EXPECT_TRUE(own->excerpt.empty());
  // The error is made in the run step; the capture machinery is filtered out
  // and hidden behind a marker, as is the start-up code below main.
  EXPECT_NE(own->function.find("olmet::keygen::"), std::string::npos);
  EXPECT_GT(section->entries.front().number, 1u);
  EXPECT_EQ(section->entries.back().function, "main");
  EXPECT_EQ(section->markers, 2u);
  EXPECT_EQ(out.stderr_bytes.find("olmet::report::"), std::string::npos);
}

TEST(TraceBinary, FullLevelShowsSourceExcerptsAndDropsItsHint) {
  const RunOutput out = run_keygen(count_zero, {"CORVANE_BACKTRACE=full"});
  EXPECT_EQ(out.exit_status, 1);
  EXPECT_TRUE(out.stderr_bytes.starts_with(count_zero_error + rule_line()));
  EXPECT_TRUE(out.stderr_bytes.ends_with("\n\n" + frame_filter_hint))
      << out.stderr_bytes;
  EXPECT_EQ(out.stderr_bytes.find(source_excerpt_hint), std::string::npos);

  const std::optional<Section> section = parse_section(out.stderr_bytes);
  ASSERT_TRUE(section.has_value()) << out.stderr_bytes;
  const Entry* own = own_entry_with_position(*section);
  ASSERT_NE(own, nullptr) << out.stderr_bytes;
  if (!own_excerpts) {
    EXPECT_TRUE(own->excerpt.empty()) << out.stderr_bytes;
    return;
  }
  const unsigned line = static_cast<unsigned>(std::stoul(own->line));
  const std::optional<std::string> text = source_line(own->file, line);
  ASSERT_TRUE(text.has_value()) << own->file << ":" << line;

  // The active line is the entry's own line of the file, bold white, within
  // five lines that start two before it.
  std::string number = std::to_string(line);
  number.insert(0, 8 - number.size(), ' ');
  const std::string active =
      "  \x1b[37;1m" + number + " > " + *text + "\x1b[0m";
  ASSERT_EQ(own->excerpt.size(), 5u) << out.stderr_bytes;
  EXPECT_EQ(own->excerpt[2], active);
  const std::optional<std::string> before = source_line(own->file, line - 1);
  ASSERT_TRUE(before.has_value());
  std::string previous = std::to_string(line - 1);
  previous.insert(0, 8 - previous.size(), ' ');
  EXPECT_EQ(own->excerpt[1], "  " + previous + " \u2502 " + *before);
}

TEST(TraceBinary, AllFramesVariableShowsEveryEntryOnlyForItsThreeValues) {
  const RunOutput filtered = run_keygen(count_zero, {"CORVANE_BACKTRACE=1"});
  const std::optional<Section> few = parse_section(filtered.stderr_bytes);
  ASSERT_TRUE(few.has_value()) << filtered.stderr_bytes;

  for (const std::string value : {"1", "on", "y"}) {
    SCOPED_TRACE(value);
    const RunOutput out = run_keygen(
        count_zero,
        {"CORVANE_BACKTRACE=1", "CORVANE_BACKTRACE_ALL_FRAMES=" + value});
    EXPECT_EQ(out.exit_status, 1);
    const std::optional<Section> all = parse_section(out.stderr_bytes);
    ASSERT_TRUE(all.has_value()) << out.stderr_bytes;
    EXPECT_GT(all->entries.size(), few->entries.size());
    EXPECT_EQ(all->markers, 0u);
    // Numbered from 1 with nothing skipped, the capture itself on top.
    for (std::size_t i = 0; i < all->entries.size(); ++i)
      EXPECT_EQ(all->entries[i].number, i + 1);
    ASSERT_FALSE(all->entries.empty());
    EXPECT_EQ(all->entries.front().function,
              "olmet::report::capture_stack_trace()");
    EXPECT_TRUE(out.stderr_bytes.ends_with("\n\n" + hints_with_trace));
  }

  for (const std::string value : {"true", "0", "ON", ""}) {
    SCOPED_TRACE(value);
    const RunOutput out = run_keygen(
        count_zero,
        {"CORVANE_BACKTRACE=1", "CORVANE_BACKTRACE_ALL_FRAMES=" + value});
    EXPECT_EQ(out.stderr_bytes, filtered.stderr_bytes);
  }
}

TEST(TraceBinary, LibraryVariableDecidesForRunErrorsOnly) {
  struct Case {
    std::vector<std::string> env;
    bool trace;
  };
  const Case cases[] = {
      {{"CORVANE_LIB_BACKTRACE=0", "CORVANE_BACKTRACE=1"}, false},
      {{"CORVANE_LIB_BACKTRACE=1"}, true},
      {{"CORVANE_LIB_BACKTRACE=1", "CORVANE_BACKTRACE=0"}, true},
      {{"CORVANE_BACKTRACE=0"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.front());
    const RunOutput out = run_keygen(count_zero, c.env);
    EXPECT_EQ(out.exit_status, 1);
    if (c.trace) {
      EXPECT_TRUE(out.stderr_bytes.starts_with(count_zero_error + rule_line()));
      EXPECT_TRUE(out.stderr_bytes.ends_with("\n\n" + hints_with_trace));
    } else {
      EXPECT_EQ(out.stderr_bytes,
                count_zero_error + hints_without_trace);
    }
  }
}

// aborts-visibly: ends by abort, and the crash report is compared whole.
OLMET_TEST_WITH_LABELS(TraceBinary, CrashReportCarriesTheSection,
                       "aborts-visibly") {
  // The library variable does not reach the crash report: "0" there leaves
  // the trace that CORVANE_BACKTRACE asks for.
  const std::vector<std::string> envs[] = {
      {"CORVANE_BACKTRACE=1"},
      {"CORVANE_BACKTRACE=1", "CORVANE_LIB_BACKTRACE=0"},
  };
  for (const std::vector<std::string>& env : envs) {
    SCOPED_TRACE(env.back());
    RunOptions options;
    options.env = env;
    options.stdout_limit = 1;
    const RunOutput out =
        test_support::run_keygen({"--network", "testnet", "--count", "100000"}, options);
    EXPECT_EQ(out.term_signal, SIGABRT);
    EXPECT_EQ(out.exit_status, -1);
    EXPECT_TRUE(out.stderr_bytes.starts_with(
        test_support::crash_report_head + "failed printing to stdout: " +
        test_support::write_failure_text(test_support::WriteFailure::ReaderGone) +
        "\x1b[0m\nLocation: "))
        << out.stderr_bytes;
    EXPECT_NE(out.stderr_bytes.find("\x1b[0m\n\n" + rule_line() + "\n"),
              std::string::npos)
        << out.stderr_bytes;
    EXPECT_TRUE(out.stderr_bytes.ends_with("\n\n" + hints_with_trace))
        << out.stderr_bytes;

    const std::optional<Section> section = parse_section(out.stderr_bytes);
    ASSERT_TRUE(section.has_value()) << out.stderr_bytes;
    const Entry* own = own_entry_with_position(*section);
    ASSERT_NE(own, nullptr) << out.stderr_bytes;
    EXPECT_EQ(section->entries.back().function, "main");
    EXPECT_EQ(out.stderr_bytes.find("olmet::report::"), std::string::npos);
  }
}

// linux-only: strips the program with the Linux tools.
OLMET_TEST_WITH_LABELS(TraceBinary, WithoutDebugInformationSymbolsStillNameFrames,
                       "linux-only") {
  const TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string bare = dir.path() + "/corvane-keygen";
  const RunOutput strip = test_support::run_program(
      OBJCOPY, {"--strip-debug", test_support::keygen_path(), bare});
  ASSERT_EQ(strip.exit_status, 0) << strip.stderr_bytes;

  RunOptions options;
  options.env = {"CORVANE_BACKTRACE=1"};
  const RunOutput out = test_support::run_program(bare, count_zero, options);
  EXPECT_EQ(out.exit_status, 1);
  const std::optional<Section> section = parse_section(out.stderr_bytes);
  ASSERT_TRUE(section.has_value()) << out.stderr_bytes;
  // The symbol table still names the program's functions, with no position.
  bool named = false;
  for (const Entry& entry : section->entries) {
    if (entry.function.starts_with("olmet::keygen::run(")) {
      named = true;
      EXPECT_EQ(entry.file, "<unknown source file>");
    }
  }
  EXPECT_TRUE(named) << out.stderr_bytes;
  ASSERT_FALSE(section->entries.empty());
  EXPECT_EQ(section->entries.back().function, "main");
}

// linux-only: strips the program with the Linux tools.
// needs-dynamic-loader: the C library's entries are named by the shared
// library the loader maps; stripped, a static program names none at all.
OLMET_TEST_WITH_LABELS(TraceBinary, WithoutSymbolsTheStartUpEntriesAreStillCut,
                       "linux-only", "needs-dynamic-loader") {
  const TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string bare = dir.path() + "/corvane-keygen";
  const RunOutput strip = test_support::run_program(
      OBJCOPY, {"--strip-all", test_support::keygen_path(), bare});
  ASSERT_EQ(strip.exit_status, 0) << strip.stderr_bytes;

  // A start file that reaches main through the GOT (s390x's) makes main a
  // dynamic symbol, which stripping keeps: then main alone is named.
  const RunOutput symbols =
      test_support::run_program(NM, {"--dynamic", "--defined-only", bare});
  ASSERT_EQ(symbols.exit_status, 0) << symbols.stderr_bytes;
  const bool main_exported =
      std::regex_search(symbols.stdout_bytes, std::regex(" main\n"));

  // Nothing else of the program is named, and what the C library names lies
  // below main: the filters leave nothing.
  RunOptions options;
  options.env = {"CORVANE_BACKTRACE=1"};
  const RunOutput out = test_support::run_program(bare, count_zero, options);
  EXPECT_EQ(out.exit_status, 1);
  if (!main_exported) {
    EXPECT_EQ(out.stderr_bytes, count_zero_error + rule_line() +
                                    "\n  <empty backtrace>\n\n" +
                                    hints_with_trace);
  } else {
    const std::optional<Section> named = parse_section(out.stderr_bytes);
    ASSERT_TRUE(named.has_value()) << out.stderr_bytes;
    ASSERT_EQ(named->entries.size(), 1u) << out.stderr_bytes;
    EXPECT_EQ(named->entries[0].function, "main");
  }

  // They were there to cut: the C library's start-up entries.
  options.env.push_back("CORVANE_BACKTRACE_ALL_FRAMES=1");
  const RunOutput all = test_support::run_program(bare, count_zero, options);
  EXPECT_EQ(all.exit_status, 1);
  const std::optional<Section> section = parse_section(all.stderr_bytes);
  ASSERT_TRUE(section.has_value()) << all.stderr_bytes;
  ASSERT_FALSE(section->entries.empty()) << all.stderr_bytes;
  for (const Entry& entry : section->entries)
    EXPECT_EQ(entry.colour,
              main_exported && entry.function == "main" ? "91" : "32")
        << entry.function;
}

// What becomes of the program's file while a traced run lives changes
// nothing in its crash report: the symbols were read at its start, and the
// report opens nothing, not even a FIFO planted where the file was.
// linux-only: replaces the program's file under a running Linux process.
OLMET_TEST_WITH_LABELS(TraceBinary, ReplacedOrRemovedProgramStillNamesItsFrames,
                       "linux-only") {
  enum class Change { Replaced, RemovedForFifos };
  for (const Change change : {Change::Replaced, Change::RemovedForFifos}) {
    SCOPED_TRACE(change == Change::Replaced ? "replaced" : "FIFOs planted");
    const TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string program = dir.path() + "/corvane-keygen";
    std::filesystem::copy_file(test_support::keygen_path(), program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);

    int out[2];
    int err[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    const pid_t pid = test_support::start_process(
        program, program, {"--network", "testnet", "--count", "100000"},
        {"CORVANE_BACKTRACE=1"}, [&] {
          signal(SIGPIPE, SIG_DFL);
          if (dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0)
            test_support::child_fail("cannot set up the streams");
        });
    close(out[1]);
    close(err[1]);
    // The first key is out: the run is confined, its symbols read.
    pollfd ready{.fd = out[0], .events = POLLIN, .revents = 0};
    ASSERT_EQ(poll(&ready, 1, 10000), 1) << "no output within 10 s";

    std::filesystem::remove(program);
    if (change == Change::Replaced) {
      // As an upgrade does: another file renamed into the program's place.
      std::ofstream(program + ".new") << "#!/bin/sh\n";
      std::filesystem::rename(program + ".new", program);
    } else {
      // The names the process's map and the path it was started by give.
      ASSERT_EQ(mkfifo((program + " (deleted)").c_str(), 0600), 0);
      ASSERT_EQ(mkfifo(program.c_str(), 0600), 0);
    }
    close(out[0]);

    std::string report;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char buffer[4096];
    bool ended = false;  // standard error closed: the process is gone
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      pollfd readable{.fd = err[0], .events = POLLIN, .revents = 0};
      if (poll(&readable, 1, 1000) <= 0)
        continue;
      const ssize_t got = read(err[0], buffer, sizeof buffer);
      ended = got <= 0;
      if (got > 0)
        report.append(buffer, static_cast<std::size_t>(got));
    }
    close(err[0]);
    if (!ended)
      kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!ended) {
      ADD_FAILURE() << "the crash report did not end within 30 s";
      continue;
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT)
        << "status " << status;
    const std::optional<Section> section = parse_section(report);
    ASSERT_TRUE(section.has_value()) << report;
    EXPECT_NE(own_entry_with_position(*section), nullptr) << report;
    ASSERT_FALSE(section->entries.empty());
    EXPECT_EQ(section->entries.back().function, "main");
  }
}

TEST(TraceBinary, ExcerptsNeverReadRelativePathsFromTheWorkingDirectory) {
  // The relative files that the debug information names: the C library's.
  const RunOutput listed = run_keygen(
      count_zero, {"CORVANE_BACKTRACE=1", "CORVANE_BACKTRACE_ALL_FRAMES=1"});
  const std::optional<Section> all = parse_section(listed.stderr_bytes);
  ASSERT_TRUE(all.has_value()) << listed.stderr_bytes;
  std::vector<std::string> relative;
  for (const Entry& entry : all->entries) {
    if (!entry.file.empty() && entry.file.front() != '/' &&
        entry.file.front() != '<')
      relative.push_back(entry.file);
  }
  ASSERT_FALSE(relative.empty())
      << "no relative source file: is libc6-dbg installed?\n"
      << listed.stderr_bytes;

  const std::string marker = "planted in the working directory";
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "FIFO" : "regular file");
    const TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::filesystem::path root = dir.path();
    const std::filesystem::path work = root / "a" / "b" / "c" / "work";
    std::filesystem::create_directories(work);
    std::size_t planted = 0;
    for (const std::string& file : relative) {
      const std::filesystem::path target = (work / file).lexically_normal();
      if (!target.string().starts_with(root.string() + "/") ||
          std::filesystem::exists(target))
        continue;
      std::filesystem::create_directories(target.parent_path());
      if (fifo) {
        ASSERT_EQ(mkfifo(target.c_str(), 0600), 0) << target;
      } else {
        std::ofstream text(target);
        for (int i = 0; i < 2000; ++i)
          text << marker << "\n";
      }
      ++planted;
    }
    ASSERT_GT(planted, 0u);

    RunOptions options;
    options.env = {"CORVANE_BACKTRACE=full", "CORVANE_BACKTRACE_ALL_FRAMES=1"};
    options.working_directory = work.string();
    options.deadline = std::chrono::seconds(30);
    const RunOutput out = test_support::run_keygen(count_zero, options);
    EXPECT_FALSE(out.timed_out);
    EXPECT_EQ(out.exit_status, 1);
    EXPECT_EQ(out.stderr_bytes.find(marker), std::string::npos);
    const std::optional<Section> section = parse_section(out.stderr_bytes);
    ASSERT_TRUE(section.has_value()) << out.stderr_bytes;
    for (const Entry& entry : section->entries) {
      if (std::find(relative.begin(), relative.end(), entry.file) !=
          relative.end()) {
        EXPECT_TRUE(entry.excerpt.empty()) << entry.file;
      }
    }
    // Our own sources keep their excerpts where they are named by absolute
    // paths.
    const Entry* own = own_entry_with_position(*section);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->excerpt.empty(), !own_excerpts);
  }
}

// At every stack limit at which a report without a trace is whole, the
// traced one is whole too, for a run error and for a crash (a full
// device), at both levels; never the runtime's stack-overflow notice.
// needs-rlimit: RLIMIT_STACK on the program; under an emulator it limits the
// emulator.
OLMET_TEST_WITH_LABELS(TraceBinary, ASmallStackKeepsTheTracedReportWhole,
                       "needs-rlimit") {
  const std::string crash_head =
      test_support::crash_report_head + "failed printing to stdout: " +
      test_support::write_failure_text(test_support::WriteFailure::DeviceFull) +
      "\x1b[0m\nLocation: ";
  const auto whole = [&](const RunOutput& out, bool crash, bool traced) {
    if (crash ? out.term_signal != SIGABRT : out.exit_status != 1)
      return false;
    if (!out.stderr_bytes.starts_with(crash ? crash_head : count_zero_error))
      return false;
    if (!traced)
      return out.stderr_bytes.ends_with("\n\n" + hints_without_trace);
    const std::optional<Section> section = parse_section(out.stderr_bytes);
    return section && own_entry_with_position(*section) != nullptr &&
           section->entries.back().function == "main";
  };
  std::size_t compared = 0;
  for (const std::uint64_t kib : {256, 160, 128, 112, 96, 80, 64, 56, 48}) {
    for (const bool crash : {false, true}) {
      SCOPED_TRACE(std::to_string(kib) + " KiB, " +
                   (crash ? "crash" : "run error"));
      RunOptions options;
      options.stack_limit = kib * 1024;
      if (crash)
        options.stdout_file = "/dev/full";
      const std::vector<std::string> args =
          crash ? std::vector<std::string>{"--network", "testnet"} : count_zero;
      if (!whole(test_support::run_keygen(args, options), crash, false))
        continue;
      ++compared;
      for (const char* level : {"1", "full"}) {
        SCOPED_TRACE(level);
        options.env = {std::string("CORVANE_BACKTRACE=") + level};
        const RunOutput out = test_support::run_keygen(args, options);
        EXPECT_TRUE(whole(out, crash, true))
            << "status " << out.exit_status << ", signal " << out.term_signal
            << ", stderr:\n"
            << out.stderr_bytes;
      }
    }
  }
  EXPECT_GT(compared, 0u);
}

// From where the program cannot even be loaded up to where it always names
// its frames, every limit on the address space ends a traced run error in
// the whole report, or in the notice of the allocation that failed; never in
// the trace reader's own message and exit, nor in a fault.
// needs-rlimit: RLIMIT_AS on the program; under an emulator it limits the
// emulator.
OLMET_TEST_WITH_LABELS(TraceBinary, ShortOfMemoryTheReportStaysWhole,
                       "needs-rlimit") {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer reserves terabytes of address space at start";
#endif
  const std::regex allocation_failed("memory allocation of [0-9]+ bytes failed\n");
  RunOptions options;
  // The heap then grows a page at a time, as the pressure test explains.
  options.env = {"GLIBC_TUNABLES=glibc.malloc.top_pad=0", "CORVANE_BACKTRACE=1"};
  constexpr std::uint64_t step = 64 * 1024;
  // The lowest limit at which the run gets as far as its error, untraced,
  // found by halving: below it the trace is never reached.
  RunOptions untraced;
  untraced.env = {"GLIBC_TUNABLES=glibc.malloc.top_pad=0"};
  std::uint64_t failing = 0;
  std::uint64_t reaching = std::uint64_t{1} << 30;
  while (reaching - failing > step) {
    untraced.address_space_limit = (failing + reaching) / 2 / step * step;
    if (test_support::run_keygen(count_zero, untraced).exit_status == 1)
      reaching = *untraced.address_space_limit;
    else
      failing = *untraced.address_space_limit;
  }

  // Names come and go over the first few MiB above that, as the reader's
  // mappings and allocations fit or fail; 4 MiB of named traces in a row end
  // it.
  std::uint64_t named_in_a_row = 0;
  std::size_t partial = 0;
  for (std::uint64_t limit = reaching; named_in_a_row < 4 << 20;
       limit += step) {
    ASSERT_LT(limit, std::uint64_t{1} << 30);
    SCOPED_TRACE("limit " + std::to_string(limit / 1024) + " KiB");
    options.address_space_limit = limit;
    const RunOutput out = test_support::run_keygen(count_zero, options);
    EXPECT_EQ(out.stdout_bytes, "");
    bool named = false;
    if (out.exit_status == 127) {
      // The dynamic loader could not map the program: none of it ran.
      EXPECT_NE(out.stderr_bytes.find("error while loading shared libraries"),
                std::string::npos)
          << out.stderr_bytes;
    } else if (out.exit_status == 1) {
      EXPECT_TRUE(out.stderr_bytes.starts_with(count_zero_error + rule_line() +
                                               "\n"))
          << out.stderr_bytes;
      EXPECT_TRUE(out.stderr_bytes.ends_with("\n\n" + hints_with_trace))
          << out.stderr_bytes;
      const std::optional<Section> section = parse_section(out.stderr_bytes);
      EXPECT_TRUE(section.has_value()) << out.stderr_bytes;
      named = section && !section->entries.empty() &&
              section->entries.back().function == "main";
      partial += named ? 0 : 1;
    } else if (out.term_signal == SIGABRT) {
      EXPECT_TRUE(std::regex_match(out.stderr_bytes, allocation_failed))
          << out.stderr_bytes;
    } else {
      ADD_FAILURE() << "status " << out.exit_status << ", signal "
                    << out.term_signal << ", stderr:\n"
                    << out.stderr_bytes;
    }
    named_in_a_row = named ? named_in_a_row + step : 0;
  }
  // Some limits fell inside the symbolising: their reports lack names.
  EXPECT_GT(partial, 0u);
}

}  // namespace
}  // namespace olmet::keygen
