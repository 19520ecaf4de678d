// The stack-trace section of the program's reports, seen from outside: which
// variables turn it on, what it holds, and which hint lines go with it.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "bin/corvane-keygen/process_runner.h"

namespace olmet::keygen {
namespace {

using testing::RunOptions;
using testing::RunOutput;

// Covers the runs that need nothing but environment variables. The crash test fills in its own
// RunOptions because it also limits standard output.
RunOutput run_keygen(const std::vector<std::string>& args,
                     std::vector<std::string> env) {
  RunOptions options;
  options.env = std::move(env);
  return testing::run_keygen(args, options);
}

// A command line that gets through parsing and is then refused by the run, so it yields a run
// error with exit status 1 and no key on standard output.
const std::vector<std::string> count_zero = {"--network", "testnet", "--count",
                                             "0"};

const std::string count_zero_error =
    "Error: \n   0: \x1b[91m--count 0 would generate nothing\x1b[0m\n\n";
const std::string trace_omitted_hint =
    "Stack trace omitted. Run with CORVANE_BACKTRACE=1 to display it.\n";
const std::string frame_filter_hint =
    "Run with CORVANE_BACKTRACE_ALL_FRAMES=1 to disable frame filtering.\n";
const std::string source_excerpt_hint =
    "Run with CORVANE_BACKTRACE=full to include source snippets.\n";

// The expected heading is 82 columns wide: 2 spaces, 34 bars, 11 characters of title and 35 bars.
// Each bar takes three bytes in UTF-8, so size() gives 220, and parse_section relies on that byte
// count to step over the line.
std::string rule_line() {
  std::string rule = "  ";
  for (int i = 0; i < 34; ++i)
    rule += "\u2501";
  rule += " BACKTRACE ";
  for (int i = 0; i < 35; ++i)
    rule += "\u2501";
  return rule;
}

// The root of our source files as the program's debug information names it:
// this checkout, or what CORVANE_TRACE_SOURCE_ROOT says for a program built
// elsewhere (a package maps its build folder to ".").
std::string source_root() {
  // An empty variable counts as unset and falls back to the root compiled into the test.
  const char* root = std::getenv("CORVANE_TRACE_SOURCE_ROOT");
  return root != nullptr && *root != '\0' ? root : SOURCE_ROOT;
}

// The closing slash keeps a sibling folder whose name merely begins with "src" from matching as a
// prefix.
const std::string own_sources = source_root() + "/olmet-utils/src/";

// One numbered frame of the trace. An empty `file` means that no position line has been read for
// it yet, which parse_section uses to accept at most one per entry. `line` stays text until
// is_line_number has approved it.
struct Entry {
  unsigned number = 0;
  std::string colour;
  std::string function;
  std::string file;
  std::string line;
  std::vector<std::string> excerpt;
};

// What parse_section found, in report order; `markers` counts the lines that stand in for hidden
// frames.
struct Section {
  std::vector<Entry> entries;
  std::size_t markers = 0;
};

// Changes `text` only when the prefix is there. The line parsers chain these calls on their own
// by-value views, so a line that is half stripped and then rejected is still whole for the next
// parser.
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

// Accepts a positive decimal number without sign or leading zero, so "0" and "007" fail. It checks
// frame numbers and colour codes as well as source lines, and has to pass before any std::stoul
// here, which would throw on text without digits.
bool is_line_number(std::string_view text) {
  return !text.empty() && text.front() != '0' &&
         text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "  12: ESC[91mname ESC[0m" gives the number, colour code and name.
std::optional<Entry> parse_name_line(std::string_view line) {
  if (!take_prefix(line, "  ") || !take_suffix(line, "\x1b[0m"))
    return std::nullopt;
  // With "12: ESC[91mname" left after stripping, colon is 2, the code starts at 6 and m is 8,
  // which gives "91" and the name from 9 on. If the colon is not found, colon + 4 wraps round to
  // 3; that search does no harm because the next test rejects the line.
  const std::size_t colon = line.find(": \x1b[");
  const std::size_t m = line.find('m', colon + 4);
  if (colon == std::string_view::npos || m == std::string_view::npos)
    return std::nullopt;
  std::string_view number = line.substr(0, colon);
  // A one-digit number is padded to two columns, so one more space may precede it.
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
  // Splits at the last separator, so everything before it belongs to the file name. The entry is
  // written only after the split is found, and a rejected line leaves it untouched.
  const std::size_t split = line.rfind(separator);
  if (split == std::string_view::npos)
    return false;
  entry.file = line.substr(0, split);
  entry.line = line.substr(split + separator.size());
  return true;
}

// Looks only for the colour and the words on both sides of the count; the number of hidden frames
// is not checked.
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
  // For "      42 │ text" the field is the first eight columns, the loop strips it to "42", and
  // the rest must begin with the bar. A field that is blank throughout becomes empty and is
  // refused by is_line_number.
  std::string_view number = line.substr(0, 8);
  while (take_prefix(number, " ")) {
  }
  // remove_prefix past the end is undefined, so a line shorter than eight characters is cut only
  // to its own length.
  line.remove_prefix(std::min<std::size_t>(8, line.size()));
  return is_line_number(number) &&
         line.starts_with(active ? " > " : " \u2502 ");
}

// Reads the section back from a report: the lines from the rule line to the
// empty line before the hints. Fails the test on a line of no known shape.
std::optional<Section> parse_section(const std::string& report) {
  const std::size_t rule_at = report.find("\n" + rule_line() + "\n");
  // A missing heading, or no empty line after it, returns nothing without recording a failure, so
  // callers have to assert on the result.
  if (rule_at == std::string::npos)
    return std::nullopt;
  // rule_at is the newline before the heading; the 2 covers that newline and the one after it, so
  // begin is the first byte of the first entry.
  const std::size_t begin = rule_at + rule_line().size() + 2;
  const std::size_t end = report.find("\n\n", begin);
  if (end == std::string::npos)
    return std::nullopt;

  Section section;
  std::size_t at = begin;
  // `end` is the newline that closes the last line, so that line is still read; `at` then becomes
  // end + 1 and the loop stops.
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
    // Looked up again for each line, because push_back may move the entries and leave an older
    // pointer dangling.
    Entry* last = section.entries.empty() ? nullptr : &section.entries.back();
    if (last != nullptr && last->file.empty() &&
        parse_position_line(line, *last))
      continue;
    if (is_marker_line(line)) {
      ++section.markers;
      continue;
    }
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
  // Colour 91 alone is not enough: the file must lie under our source root and have a usable line
  // number, so that callers can convert the number and open the file. The returned pointer refers
  // into `section` and lasts only as long as it does.
  for (const Entry& entry : section.entries) {
    if (entry.colour == "91" && entry.file.starts_with(own_sources) &&
        is_line_number(entry.line))
      return &entry;
  }
  return nullptr;
}

std::optional<std::string> source_line(const std::string& path,
                                       unsigned number) {
  // Lines count from 1. A file that cannot be opened fails at the first getline and gives nothing,
  // as does a number past the end; for 0 the loop does not run and the text is empty.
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
  EXPECT_TRUE(out.stderr_bytes.ends_with("\n\n" + frame_filter_hint +
                                         source_excerpt_hint))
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
  // Frames keep the numbers of the full trace, so a first number above 1 shows that frames above
  // it were left out.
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
  const unsigned line = static_cast<unsigned>(std::stoul(own->line));
  // Reads the source from disk, so the file must be reachable under the path in the trace and
  // unchanged since the program was built.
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

  // Only these exact spellings switch filtering off; the second loop shows that "ON" and "true" do
  // not. The frame-filter hint is expected even when filtering is already off.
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
    EXPECT_TRUE(out.stderr_bytes.ends_with("\n\n" + frame_filter_hint +
                                           source_excerpt_hint));
  }

  for (const std::string value : {"true", "0", "ON", ""}) {
    SCOPED_TRACE(value);
    const RunOutput out = run_keygen(
        count_zero,
        {"CORVANE_BACKTRACE=1", "CORVANE_BACKTRACE_ALL_FRAMES=" + value});
    // Comparing the whole report shows that any other value, the empty one included, acts just
    // like an unset variable.
    EXPECT_EQ(out.stderr_bytes, filtered.stderr_bytes);
  }
}

TEST(TraceBinary, LibraryVariableDecidesForRunErrorsOnly) {
  struct Case {
    std::vector<std::string> env;
    bool trace;
  };
  // The library variable wins in both directions when it is set, as the first and third rows show;
  // without it CORVANE_BACKTRACE decides.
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
      EXPECT_TRUE(out.stderr_bytes.ends_with("\n\n" + frame_filter_hint +
                                             source_excerpt_hint));
    } else {
      // Without a trace there is no heading and no frame-filter hint, while the hint about source
      // snippets stays.
      EXPECT_EQ(out.stderr_bytes,
                count_zero_error + trace_omitted_hint + source_excerpt_hint);
    }
  }
}

TEST(TraceBinary, CrashReportCarriesTheSection) {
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
    // The limit makes the program's output pipe break, and 100000 keys are far more than it lets
    // through, so a write fails in the middle of the run.
    options.stdout_limit = 1;
    const RunOutput out =
        testing::run_keygen({"--network", "testnet", "--count", "100000"}, options);
    // The crash ends in an abort, so the result carries a signal and -1 in place of an exit
    // status, unlike the status 1 of a run error.
    EXPECT_EQ(out.term_signal, SIGABRT);
    EXPECT_EQ(out.exit_status, -1);
    // The failed write has to come back as an error for this message to appear; SIGPIPE with its
    // default action would end the program without a report. The comparison stops at "Location: "
    // because what follows changes with the code.
    EXPECT_TRUE(out.stderr_bytes.starts_with(
        "\x1b[31mThe application panicked (crashed).\x1b[0m\n"
        "Message:  \x1b[36mfailed printing to stdout: Broken pipe "
        "(os error 32)\x1b[0m\nLocation: "))
        << out.stderr_bytes;
    EXPECT_NE(out.stderr_bytes.find("\x1b[0m\n\n" + rule_line() + "\n"),
              std::string::npos)
        << out.stderr_bytes;
    EXPECT_TRUE(out.stderr_bytes.ends_with("\n\n" + frame_filter_hint +
                                           source_excerpt_hint))
        << out.stderr_bytes;

    const std::optional<Section> section = parse_section(out.stderr_bytes);
    ASSERT_TRUE(section.has_value()) << out.stderr_bytes;
    const Entry* own = own_entry_with_position(*section);
    ASSERT_NE(own, nullptr) << out.stderr_bytes;
    EXPECT_EQ(section->entries.back().function, "main");
    EXPECT_EQ(out.stderr_bytes.find("olmet::report::"), std::string::npos);
  }
}

TEST(TraceBinary, LoadsTheSymboliserOnlyForATrace) {
  // The dynamic loader's own log names every library it maps.
  const RunOutput quiet = run_keygen(count_zero, {"LD_DEBUG=files"});
  EXPECT_EQ(quiet.exit_status, 1);
  // Proves that the loader did write its log; without this, an empty log would also pass the check
  // that libdw is absent.
  EXPECT_NE(quiet.stderr_bytes.find("libc.so.6"), std::string::npos);
  EXPECT_EQ(quiet.stderr_bytes.find("libdw"), std::string::npos);

  const RunOutput traced =
      run_keygen(count_zero, {"LD_DEBUG=files", "CORVANE_BACKTRACE=1"});
  EXPECT_EQ(traced.exit_status, 1);
  // The same command with a trace does map the library, so its absence above comes from the
  // missing trace and not from a build without it.
  EXPECT_NE(traced.stderr_bytes.find("libdw.so.1"), std::string::npos);
}

}  // namespace
}  // namespace olmet::keygen
