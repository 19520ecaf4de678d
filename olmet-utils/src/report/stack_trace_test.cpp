/*
 * Checks the stack-trace section piece by piece on hand-made entry lists, then once on a real
 * captured stack. Expected strings are spelt out with their escape codes and spacing, so a change
 * of colour, padding or indentation in the formatter shows up here. Small helpers build the
 * entries and the indented lines that the section tests compare with. The excerpt tests read files
 * they create on disk. The last two groups touch process-wide state, the trace settings and the
 * live stack, and the settings are put back after the test that changes them.
 */
#include "report/stack_trace.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "report/stack_trace_format.h"
#include "report/trace_settings.h"
#include "testing/test_support.h"

namespace {

// Outside namespace olmet::report on purpose: the report filter would hide it.
[[gnu::noinline]] olmet::report::StackTrace capture_from_probe(
    unsigned& call_line) {
  // The capture must stay on the line directly below this one: the test expects the captured line
  // to be this line's number plus one, so even a comment put between the two makes it fail.
  call_line = std::source_location::current().line() + 1;
  olmet::report::StackTrace trace = olmet::report::capture_stack_trace();
  return trace;
}

}  // namespace

namespace olmet::report {
namespace {

using trace_format::centre;
using trace_format::filtered_positions;
using trace_format::format_entry;
using trace_format::format_excerpt;
using trace_format::format_section;
using trace_format::hidden_marker;
using trace_format::rule_line;

using test_support::repeat;

const std::string& heavy_rule = test_support::backtrace_rule;

// A section's expected text from its lines.
std::string lines(const std::vector<std::string>& section) {
  std::string out;
  for (const std::string& line : section) {
    // The separator depends on text already being there, so an empty first line would lose its
    // line feed. Callers start with the rule line, which avoids this; empty lines further down
    // keep theirs.
    if (!out.empty())
      out += '\n';
    out += line;
  }
  return out;
}

// The indented marker line with its padding on either side.
std::string marker(std::size_t left, std::string_view text, std::size_t right) {
  // The two leading spaces stand outside the colour because the section is indented after the
  // marker is painted, while the padding lies inside it. The padding and the text must add up to
  // 80 characters: for 4 hidden frames, 30 + 19 + 31.
  return "  \x1b[96m" + repeat(" ", left) + std::string(text) +
         repeat(" ", right) + "\x1b[0m";
}

// The indented second line of an entry.
std::string at(std::string_view file, std::string_view line) {
  // Six spaces: four that format_entry writes and two from the section's indentation. The line is
  // passed as text so that "<unknown line>" fits as well as a number.
  return "      at \x1b[35m" + std::string(file) + "\x1b[0m:\x1b[35m" +
         std::string(line) + "\x1b[0m";
}

// Where our sources lie as compiled.
const std::string src = "/w/olmet-utils/src/";

// No directory is recorded, so at the Full level an entry made here gets an excerpt only if its
// file path is absolute. The below_main mark keeps its default of false.
StackEntry named(std::string function, std::string file, unsigned line) {
  return StackEntry{std::move(function), std::move(file), line, std::nullopt};
}

// A function the debug information places but does not name. (A frame with
// nothing at all, not even a position, gives no entry.)
StackEntry nameless() {
  // The report filter drops such an entry for its missing name, although its file and line are
  // known; with all frames shown it appears as "<unknown>".
  return StackEntry{std::nullopt, "/s/anon.cpp", 3, std::nullopt};
}

// A run error raised through the report helpers, as a -g1 build symbolises
// it: inlined helpers with internal linkage carry bare names.
StackTrace realistic_trace() {
  // Fourteen entries, at positions 0 to 13, with main at 10. None carries the below_main mark, so
  // the start-up filter has to find main by its name. Tests rely on these positions and on the
  // count, so an entry added or removed here changes their expected numbers.
  return {
      named("olmet::report::capture_stack_trace()",
            src + "report/stack_trace.cpp", 610),
      named("write_crash_report", src + "report/error_report.cpp", 90),
      named("olmet::report::fatal_error(std::basic_string_view<char, "
            "std::char_traits<char> >, std::source_location)",
            src + "report/error_report.cpp", 120),
      named("olmet::report::print_stdout(std::basic_string_view<char, "
            "std::char_traits<char> >)",
            src + "report/output.cpp", 40),
      named("encode_line", src + "bin/run.cpp", 12),
      named("olmet::keygen::write_text_key(olmet::Network, bool)",
            src + "bin/run.cpp", 30),
      nameless(),
      named("void std::__invoke_impl<void, olmet::keygen::Step&>("
            "std::__invoke_other, olmet::keygen::Step&)",
            "/usr/include/c++/12/bits/invoke.h", 61),
      named("olmet::report::Result<void>::error() const",
            src + "report/result.h", 70),
      named("olmet::keygen::run(olmet::keygen::Args const&)",
            src + "bin/run.cpp", 77),
      named("main", src + "bin/main.cpp", 6),
      named("__libc_start_call_main", "../sysdeps/nptl/libc_start_call_main.h",
            58),
      named("__libc_start_main_impl", "../csu/libc-start.c", 360),
      StackEntry{"_start", std::nullopt, std::nullopt, std::nullopt},
  };
}

TEST(TraceFormat, RuleLineCentresTheTitleInHeavyLines) {
  // The title with its two spaces is 11 characters, which leaves 69 of the 80: 34 rule characters
  // go to the left and 35 to the right.
  EXPECT_EQ(rule_line(), heavy_rule);
}

// The padding is width minus characters, halved and rounded down for the left side: "abc" in 6
// leaves 3, so 1 goes left and 2 right. Counting bytes would find 6 in the two-character case,
// more than its width of 5, and pad nothing. Text wider than the width must give a leftover of
// zero, since the unsigned subtraction would otherwise wrap round.
TEST(TraceFormat, CentreCountsCharactersAndPutsTheOddSpaceRight) {
  struct Case {
    std::string_view text;
    std::size_t width;
    std::string_view fill;
    std::string expected;
  };
  const Case cases[] = {
      {"ab", 6, "-", "--ab--"},
      {"abc", 6, "-", "-abc--"},
      {"\u22EE\u22EE", 5, " ", " \u22EE\u22EE  "},  // 2 characters, 6 bytes
      {"x", 3, "\u2501", "\u2501x\u2501"},
      {"toolong", 4, " ", "toolong"},
      {"", 3, ".", "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(centre(c.text, c.width, c.fill), c.expected);
  }
}

// The noun is singular for exactly 1. A second digit makes the text 20 characters, so 12 hidden
// frames leave 60 and both sides get 30.
TEST(TraceFormat, HiddenMarkerIsCentredInBrightCyan) {
  struct Case {
    std::size_t hidden;
    std::string expected;
  };
  // "⋮ 1 frame hidden ⋮" is 18 characters, leaving 31 on each side; the
  // plural text is 19 and leaves 61, the odd one going to the right.
  const Case cases[] = {
      {1, "\x1b[96m" + repeat(" ", 31) + "\u22EE 1 frame hidden \u22EE" +
              repeat(" ", 31) + "\x1b[0m"},
      {2, "\x1b[96m" + repeat(" ", 30) + "\u22EE 2 frames hidden \u22EE" +
              repeat(" ", 31) + "\x1b[0m"},
      {12, "\x1b[96m" + repeat(" ", 30) + "\u22EE 12 frames hidden \u22EE" +
               repeat(" ", 30) + "\x1b[0m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hidden);
    EXPECT_EQ(hidden_marker(c.hidden), c.expected);
  }
}

// The value is compared whole, with no trimming and no folding of case, so "ON" and "on " leave
// the filters on. The null case stands for an unset variable and must be caught before a
// string_view is built from the pointer.
TEST(TraceFormat, FrameFilterVariableValues) {
  struct Case {
    const char* value;
    bool all;
  };
  const Case cases[] = {{"1", true},      {"on", true},  {"y", true},
                        {nullptr, false}, {"", false},   {"0", false},
                        {"true", false},  {"ON", false}, {"Y", false},
                        {"yes", false},   {" 1", false}, {"on ", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
    EXPECT_EQ(trace_format::shows_all_frames(c.value), c.all);
  }
}

// The qualified name runs from after the last space outside brackets to the first parameter list
// outside brackets. In "std::optional<int> olmet::keygen::parse<int>(char const*)" the space at
// index 18 moves the start to 19, and the "(" ends the name. Operator symbols and "(anonymous
// namespace)" are stepped over whole, so their brackets neither open a level nor end the name. A
// lambda's name is thus cut at the parameter list of the function around it.
TEST(TraceFormat, NamesAreSortedIntoOwnReportAndForeignCode) {
  struct Case {
    std::string_view name;
    std::string_view qualified;
    bool own;
    bool report;
  };
  const Case cases[] = {
      {"main", "main", true, false},
      {"olmet::keygen::run(olmet::keygen::Args const&)", "olmet::keygen::run",
       true, false},
      {"olmet::report::RunError::make(std::__cxx11::basic_string<char, "
       "std::char_traits<char>, std::allocator<char> >)",
       "olmet::report::RunError::make", true, true},
      // A function template's demangled name starts with its return type.
      {"std::optional<int> olmet::keygen::parse<int>(char const*)",
       "olmet::keygen::parse<int>", true, false},
      {"void std::__invoke_impl<void, olmet::report::Probe&>("
       "std::__invoke_other, olmet::report::Probe&)",
       "std::__invoke_impl<void, olmet::report::Probe&>", false, false},
      {"std::vector<olmet::report::StackEntry, "
       "std::allocator<olmet::report::StackEntry> >::push_back("
       "olmet::report::StackEntry const&)",
       "std::vector<olmet::report::StackEntry, "
       "std::allocator<olmet::report::StackEntry> >::push_back",
       false, false},
      {"olmet::report::(anonymous namespace)::write_crash_report(int)",
       "olmet::report::(anonymous namespace)::write_crash_report", true, true},
      {"olmet::keygen::Args::operator<(olmet::keygen::Args const&) const",
       "olmet::keygen::Args::operator<", true, false},
      {"olmet::report::Result<int>::operator bool() const",
       "olmet::report::Result<int>::operator bool", true, true},
      {"olmet::keygen::run()::{lambda(int)#1}::operator()(int) const",
       "olmet::keygen::run", true, false},
      {"olmet::keygen::(anonymous namespace)::draw() [clone .constprop.0]",
       "olmet::keygen::(anonymous namespace)::draw", true, false},
      {"__libc_start_call_main", "__libc_start_call_main", false, false},
      {"mainframe()", "mainframe", false, false},
      {"olmet_other::f()", "olmet_other::f", false, false},
      {"olmet::reporter::f()", "olmet::reporter::f", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trace_format::qualified_name(c.name), c.qualified);
    // Ownership is decided by how the qualified name begins, not by what it contains: a std
    // template with olmet arguments stays foreign. The prefix includes its "::", so "olmet_other"
    // is not own code and "olmet::reporter" is own but not report code. A report function counts
    // as both.
    EXPECT_EQ(trace_format::is_own_function(c.name), c.own);
    EXPECT_EQ(trace_format::is_report_function(c.name), c.report);
  }
}

// The file is consulted only when the qualified name holds no "::". "operator()" is such a bare
// name, because its first pair of parentheses belongs to the operator and not to a parameter list.
// Without a file, or without a name, an entry is never taken for own code.
TEST(TraceFormat, BareNamesAreOwnCodeOnlyInOurSourceTree) {
  struct Case {
    StackEntry entry;
    bool own;
  };
  const Case cases[] = {
      {named("operator()", src + "bin/run.cpp", 3), true},
      {named("flush", src + "report/output.cpp", 4), true},
      {named("operator()", "/usr/include/c++/12/bits/std_function.h", 5),
       false},
      {StackEntry{"flush", std::nullopt, 6, std::nullopt}, false},
      // A qualified name speaks for itself, wherever its code lies.
      {named("std::hash<olmet::Key>::operator()(olmet::Key const&) const",
             src + "lib/key.h", 7),
       false},
      {named("olmet::keygen::run()", "/elsewhere/run.cpp", 8), true},
      {StackEntry{std::nullopt, src + "bin/run.cpp", 9, std::nullopt}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry.function.value_or("(nameless)"));
    EXPECT_EQ(trace_format::is_own_entry(c.entry), c.own);
  }
}

TEST(TraceFormat, FiltersDropMachineryStartUpReportAndNamelessEntries) {
  // Kept: encode_line (5), write_text_key (6), __invoke_impl (8), run (10),
  // main (11). Above 5 the capture and fault-raising machinery, below main the
  // start-up routines; 7 is nameless and 9 belongs to the report facility.
  const std::vector<std::size_t> expected = {4, 5, 7, 9, 10};
  // Expected positions count from zero, one less than the entry numbers above. The leading report
  // run passes over the bare write_crash_report at 1 and ends after print_stdout at 3; encode_line
  // does not end the search, but write_text_key at 5 does, so the kept range begins at 4.
  EXPECT_EQ(filtered_positions(realistic_trace()), expected);
}

TEST(TraceFormat, StartUpFilterKeepsProgramFramesBelowTheMachinery) {
  // Only the leading report entries are machinery: a report entry lower down
  // must not take the program's frames above it with it.
  const StackTrace trace = {
      named("olmet::report::capture_stack_trace()", "a.cpp", 1),
      named("olmet::report::RunError::make(std::string)", "a.cpp", 2),
      named("olmet::keygen::parse_secret(std::string_view)", "b.cpp", 3),
      named("olmet::report::visit(olmet::report::Step const&)", "a.cpp", 4),
      named("olmet::keygen::run()", "b.cpp", 5),
  };
  // The search for machinery stops at parse_secret, position 2, the first qualified name outside
  // the report. Had it gone on, the report entry at 3 would have moved the start to 4 and
  // parse_secret would be lost. That entry is then dropped by the report filter alone.
  const std::vector<std::size_t> expected = {2, 4};
  EXPECT_EQ(filtered_positions(trace), expected);
}

TEST(TraceFormat, StackWithoutMainLosesNothingAtTheBottom) {
  const StackTrace trace = {
      named("olmet::report::capture_stack_trace()", "a.cpp", 1),
      named("olmet::keygen::worker()", "b.cpp", 2),
      named("start_thread", "pthread_create.c", 442),
  };
  // With no below_main mark and no entry named main, the range runs to the end of the trace. The
  // thread start routine therefore stays, although it is not the program's own code.
  const std::vector<std::size_t> expected = {1, 2};
  EXPECT_EQ(filtered_positions(trace), expected);
}

TEST(TraceFormat, StartUpCutByMainsFrameNeedsNoName) {
  // A program without symbols: its frames give no entries, and only the
  // capture's mark tells the C library's start-up from anything else.
  StackTrace trace = {
      named("olmet::report::capture_stack_trace()", "a.cpp", 1),
      named("helper_of_libc", "/s/x.c", 2),
      named("__libc_start_call_main", "/s/y.c", 3),
      named("__libc_start_main_impl", "/s/z.c", 4),
  };
  // The filter cuts at the first marked entry, here position 2. Without the marks no entry would
  // be named main, and positions 2 and 3 would be kept too, since they have names outside the
  // report.
  trace[2].below_main = true;
  trace[3].below_main = true;
  const std::vector<std::size_t> expected = {1};
  EXPECT_EQ(filtered_positions(trace), expected);
}

// Numbers are padded to two columns and grow beyond that without being cut: " 3", "12", "104". A
// missing name takes the foreign colour, and a missing file or line keeps the position colour
// around its placeholder.
TEST(TraceFormat, EntryColoursOwnAndForeignNamesAndThePosition) {
  struct Case {
    std::size_t number;
    StackEntry entry;
    std::string expected;
  };
  const Case cases[] = {
      {3, named("olmet::keygen::run()", "/s/run.cpp", 42),
       " 3: \x1b[91molmet::keygen::run()\x1b[0m\n"
       "    at \x1b[35m/s/run.cpp\x1b[0m:\x1b[35m42\x1b[0m"},
      {12, named("std::terminate()", "eh_terminate.cc", 58),
       "12: \x1b[32mstd::terminate()\x1b[0m\n"
       "    at \x1b[35meh_terminate.cc\x1b[0m:\x1b[35m58\x1b[0m"},
      {104, StackEntry{"main", "/s/main.cpp", std::nullopt, std::nullopt},
       "104: \x1b[91mmain\x1b[0m\n"
       "    at \x1b[35m/s/main.cpp\x1b[0m:\x1b[35m<unknown line>\x1b[0m"},
      {1, StackEntry{},
       " 1: \x1b[32m<unknown>\x1b[0m\n"
       "    at \x1b[35m<unknown source file>\x1b[0m:"
       "\x1b[35m<unknown line>\x1b[0m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(format_entry(c.number, c.entry), c.expected);
  }
}

// Entries keep their number in the unfiltered stack, and a marker counts the positions skipped
// since the last entry shown. Positions 4, 5, 7, 9 and 10 are shown, which gives gaps of 4, 1 and
// 1, and a final one of 14 - 11 = 3.
TEST(TraceFormat, FilteredSectionMarksEveryGapWithItsCount) {
  const std::string expected = lines({
      "  " + heavy_rule,
      marker(30, "\u22EE 4 frames hidden \u22EE", 31),
      "   5: \x1b[91mencode_line\x1b[0m",
      at(src + "bin/run.cpp", "12"),
      "   6: \x1b[91molmet::keygen::write_text_key(olmet::Network, bool)"
      "\x1b[0m",
      at(src + "bin/run.cpp", "30"),
      marker(31, "\u22EE 1 frame hidden \u22EE", 31),
      "   8: \x1b[32mvoid std::__invoke_impl<void, olmet::keygen::Step&>("
      "std::__invoke_other, olmet::keygen::Step&)\x1b[0m",
      at("/usr/include/c++/12/bits/invoke.h", "61"),
      marker(31, "\u22EE 1 frame hidden \u22EE", 31),
      "  10: \x1b[91molmet::keygen::run(olmet::keygen::Args const&)\x1b[0m",
      at(src + "bin/run.cpp", "77"),
      "  11: \x1b[91mmain\x1b[0m",
      at(src + "bin/main.cpp", "6"),
      marker(30, "\u22EE 3 frames hidden \u22EE", 31),
  });
  EXPECT_EQ(format_section(realistic_trace(), TraceLevel::Frames,
                           /*all_frames=*/false),
            expected);
}

// Showing all frames bypasses both filters, so the report's own fatal_error appears, in the colour
// of own code because its name begins with "olmet::".
TEST(TraceFormat, AllFramesShowsNamelessEntriesAndNoMarkers) {
  const StackTrace trace = {
      named("olmet::report::fatal_error(std::string_view)", "/s/e.cpp", 9),
      nameless(),
      StackEntry{"_start", std::nullopt, std::nullopt, std::nullopt},
  };
  const std::string expected = lines({
      "  " + heavy_rule,
      "   1: \x1b[91molmet::report::fatal_error(std::string_view)\x1b[0m",
      at("/s/e.cpp", "9"),
      "   2: \x1b[32m<unknown>\x1b[0m",
      at("/s/anon.cpp", "3"),
      "   3: \x1b[32m_start\x1b[0m",
      at("<unknown source file>", "<unknown line>"),
  });
  EXPECT_EQ(format_section(trace, TraceLevel::Frames, /*all_frames=*/true),
            expected);

  const std::string all = format_section(realistic_trace(), TraceLevel::Frames,
                                         /*all_frames=*/true);
  EXPECT_EQ(all.find("\u22EE"), std::string::npos);
  // The line feed and indentation in the pattern tie the match to the start of a line. Number 14
  // is the last entry, so the stack was listed to its end.
  EXPECT_NE(all.find("\n  14: \x1b[32m_start\x1b[0m"), std::string::npos);
}

// An empty selection returns before any marker is written, so the three entries dropped from
// only_machinery are not announced as hidden. The nameless entry between the report entries does
// not end the leading run, which therefore covers the whole trace.
TEST(TraceFormat, NothingLeftGivesEmptyBacktrace) {
  const std::string expected = "  " + heavy_rule + "\n  <empty backtrace>";
  const StackTrace only_machinery = {
      named("olmet::report::capture_stack_trace()", "/s/t.cpp", 1),
      nameless(),
      named("olmet::report::fatal_error(std::string_view)", "/s/e.cpp", 9),
  };
  EXPECT_EQ(format_section({}, TraceLevel::Frames, false), expected);
  EXPECT_EQ(format_section(only_machinery, TraceLevel::Full, false), expected);
  EXPECT_EQ(format_section({}, TraceLevel::Frames, true), expected);
}

// Gives a test a scratch file of eight short lines. The third is empty, to show that a blank
// source line keeps its number, and the final line feed must not count as the start of a ninth
// line.
class SourceFile : public testing::Test {
 protected:
  const test_support::ScratchFile file_{
      "one\ntwo\n\nfour\nfive\nsix\nseven\neight\n"};
  // Bound from file_, which must stay declared above it: members are initialised in the order of
  // their declaration.
  const std::string& path_ = file_.path();
};

TEST_F(SourceFile, ExcerptShowsFiveLinesFromTwoBeforeTheActiveOne) {
  const std::string active = "\x1b[37;1m";
  const std::string off = "\x1b[0m";
  struct Case {
    unsigned line;
    std::string expected;
  };
  const Case cases[] = {
      {5,
       "       3 \u2502 \n"
       "       4 \u2502 four\n" +
           active + "       5 > five" + off +
           "\n"
           "       6 \u2502 six\n"
           "       7 \u2502 seven"},
      // Never before line 1, and still up to five lines.
      {1, active + "       1 > one" + off +
              "\n"
              "       2 \u2502 two\n"
              "       3 \u2502 \n"
              "       4 \u2502 four\n"
              "       5 \u2502 five"},
      // The file ends before five lines.
      {8,
       "       6 \u2502 six\n"
       "       7 \u2502 seven\n" +
           active + "       8 > eight" + off},
      {10, "       8 \u2502 eight"},
      {11, ""},
      {0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(format_excerpt(path_, c.line), c.expected);
  }
  // A file that cannot be read gives an empty excerpt, not an error, so the entry is still
  // reported without its source lines.
  EXPECT_EQ(format_excerpt(path_ + ".missing", 3), "");
}

TEST_F(SourceFile, FullLevelIndentsExcerptsAndSkipsMissingFiles) {
  // Splits the scratch path into a directory and a bare name. The path must be absolute: the
  // excerpt for near() is read only under a directory that begins with a slash, and a path with no
  // slash at all would make the next substr throw.
  const std::string directory = path_.substr(0, path_.rfind('/'));
  const std::string base = path_.substr(directory.size() + 1);
  const StackTrace trace = {
      named("olmet::keygen::probe()", path_, 2),
      named("olmet::keygen::gone()", path_ + ".missing", 2),
      // A relative file is read under its compilation directory, and without
      // one not at all.
      StackEntry{"olmet::keygen::near()", base, 4, directory},
      named("olmet::keygen::far()", base, 4),
  };
  const std::string expected = lines({
      "  " + heavy_rule,
      "   1: \x1b[91molmet::keygen::probe()\x1b[0m",
      at(path_, "2"),
      "         1 \u2502 one",
      "  \x1b[37;1m       2 > two\x1b[0m",
      "         3 \u2502 ",
      "         4 \u2502 four",
      "         5 \u2502 five",
      "   2: \x1b[91molmet::keygen::gone()\x1b[0m",
      at(path_ + ".missing", "2"),
      "   3: \x1b[91molmet::keygen::near()\x1b[0m",
      at(base, "4"),
      "         2 \u2502 two",
      "         3 \u2502 ",
      "  \x1b[37;1m       4 > four\x1b[0m",
      "         5 \u2502 five",
      "         6 \u2502 six",
      "   4: \x1b[91molmet::keygen::far()\x1b[0m",
      at(base, "4"),
  });
  EXPECT_EQ(format_section(trace, TraceLevel::Full, false), expected);
  // The same trace at the Frames level has no excerpt at all.
  EXPECT_EQ(format_section(trace, TraceLevel::Frames, false).find("\u2502"),
            std::string::npos);
}

// An absolute file wins over the directory. Otherwise the two are joined with exactly one slash
// between them, and ".." is left in the path as recorded. Empty strings count as missing, which
// also keeps the check of the first character from touching an empty string.
TEST(TraceFormat, ExcerptPathNeverLeansOnTheCurrentDirectory) {
  struct Case {
    StackEntry entry;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {StackEntry{"f", "/src/a.cpp", 1, "/build"}, "/src/a.cpp"},
      {StackEntry{"f", "../csu/libc-start.c", 1, "/build/glibc/csu"},
       "/build/glibc/csu/../csu/libc-start.c"},
      {StackEntry{"f", "a.cpp", 1, "/build/"}, "/build/a.cpp"},
      // The C library records "./csu": relative to wherever it was built.
      {StackEntry{"f", "../csu/libc-start.c", 1, "./csu"}, std::nullopt},
      {StackEntry{"f", "a.cpp", 1, std::nullopt}, std::nullopt},
      {StackEntry{"f", "a.cpp", 1, ""}, std::nullopt},
      {StackEntry{"f", std::nullopt, 1, "/build"}, std::nullopt},
      {StackEntry{"f", "", 1, "/build"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry.file.value_or("(no file)") + " in " +
                 c.entry.directory.value_or("(no directory)"));
    EXPECT_EQ(trace_format::excerpt_path(c.entry), c.expected);
  }
}

// A directory of things that are not source files. Every test here holds an
// alarm: a read that blocks kills the test instead of hanging it.
class UnsafeSource : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before anything else, so that the set-up below is covered too. SIGALRM ends the process
    // by default, here after 20 seconds.
    alarm(20);
    // With an empty dir_ the paths below would lie in the root directory, such as "/fifo.cpp". A
    // fatal failure here leaves SetUp, and GoogleTest then skips the test body.
    ASSERT_FALSE(dir_.empty());
    ASSERT_EQ(mkfifo((dir_ + "/fifo.cpp").c_str(), 0600), 0);
    ASSERT_EQ(symlink((dir_ + "/fifo.cpp").c_str(), (dir_ + "/link.cpp").c_str()),
              0);
    ASSERT_EQ(mkdir((dir_ + "/dir.cpp").c_str(), 0700), 0);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a test reads it.
    std::ofstream(dir_ + "/real.cpp") << "one\ntwo\nthree\n";
  }
  // Cancels the pending alarm; left running, it would kill whichever later test the process had
  // reached by then.
  void TearDown() override { alarm(0); }

  const test_support::TempDir temp_;
  // Initialised from temp_, so temp_ has to stay declared first.
  const std::string dir_ = temp_.path();
};

TEST_F(UnsafeSource, ExcerptReadsOnlyRegularFilesAtAbsolutePaths) {
  // Shows that an ordinary file in this directory does give an excerpt; without this, the empty
  // results below could have some other cause.
  ASSERT_NE(format_excerpt(dir_ + "/real.cpp", 2), "");
  // Past the cap on what is read for one excerpt: 64 MiB of one line.
  {
    std::ofstream huge(dir_ + "/huge.cpp");
    huge << "x";
  }
  std::filesystem::resize_file(dir_ + "/huge.cpp", std::uintmax_t{65} << 20);

  const std::string cases[] = {
      dir_ + "/fifo.cpp",  // no writer: opening it for reading would wait
      dir_ + "/link.cpp",  // the same FIFO behind a symbolic link
      "/dev/zero",         // a line that never ends
      dir_ + "/dir.cpp",
      dir_ + "/huge.cpp",
  };
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(format_excerpt(path, 1), "");
  }

  // A relative path is not read, even where it names a file from here.
  const std::filesystem::path here = std::filesystem::current_path();
  // The current directory belongs to the whole process, so it is changed for this one call and put
  // back before the result is checked. From here "real.cpp" does name a readable file, so the
  // empty result comes from the check for a leading slash.
  std::filesystem::current_path(dir_);
  const std::string relative = format_excerpt("real.cpp", 2);
  std::filesystem::current_path(here);
  EXPECT_EQ(relative, "");
}

TEST_F(UnsafeSource, LongLinesAreCutBetweenCharacters) {
  // Line 1 is exactly at the cap; line 2 passes it in the middle of "é".
  const std::string at_cap(1024, 'a');
  const std::string before_cut(1023, 'b');
  {
    // The inner block closes the stream, so the whole text is on disk before the excerpt is read.
    std::ofstream source(dir_ + "/long.cpp");
    source << at_cap << "\n"
           << before_cut << "\u00e9" << std::string(5000, 'c') << "\n"
           << "three\n";
  }
  const std::string expected = "       1 \u2502 " + at_cap + "\n" +
                               "\x1b[37;1m       2 > " + before_cut +
                               "\u2026\x1b[0m\n" + "       3 \u2502 three";
  EXPECT_EQ(format_excerpt(dir_ + "/long.cpp", 2), expected);
}

class FrameFilterVariable : public ::testing::Test {
 protected:
  // The settings in use outlive a test, so the defaults are put back here; otherwise the last
  // values applied would reach later tests that write a section.
  void TearDown() override { use_trace_settings({}); }

  const test_support::ScopedEnvironment env_{all_frames_variable};
};

// The section takes the frame filter from the current trace settings, so each case must set the
// variable, read the settings and put them into use, in that order, before it writes. Comparing
// with format_section given the expected flag shows that the variable's value made it through all
// of these steps.
TEST_F(FrameFilterVariable, SectionReadsItAndAppends) {
  const StackTrace trace = realistic_trace();
  struct Case {
    const char* value;
    bool all;
  };
  const Case cases[] = {{"on", true}, {"true", false}, {nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
    env_.set(all_frames_variable, c.value);
    use_trace_settings(read_trace_settings());
    // Text already in the buffer shows that the section is appended, and that it adds no line feed
    // of its own before the rule line.
    std::string out = "before\n";
    write_stack_trace_section(out, trace, TraceLevel::Frames);
    EXPECT_EQ(out,
              "before\n" + format_section(trace, TraceLevel::Frames, c.all));
  }
}

TEST(StackTraceCapture, FindsTheCallerWithItsFileAndLine) {
  unsigned call_line = 0;
  const StackTrace trace = capture_from_probe(call_line);
  // An assertion that ends the test, because front() on an empty vector is undefined.
  ASSERT_FALSE(trace.empty());
  ASSERT_TRUE(trace.front().function.has_value());
  EXPECT_EQ(*trace.front().function, "olmet::report::capture_stack_trace()");

  std::optional<std::size_t> probe;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    // Matches part of the name, because the debug information may record the probe with or without
    // its namespace and parameters. The first hit is the innermost one.
    if (trace[i].function &&
        trace[i].function->find("capture_from_probe") != std::string::npos) {
      probe = i;
      break;
    }
  }
  ASSERT_TRUE(probe.has_value());
  const StackEntry& entry = trace[*probe];
  ASSERT_TRUE(entry.file.has_value());
  // Only the end of the path is compared, as what comes before it depends on where the sources
  // were built.
  EXPECT_TRUE(
      std::string_view(*entry.file).ends_with("/report/stack_trace_test.cpp"))
      << *entry.file;
  // Compares the optional directly, so an entry without a line fails the check instead of being
  // dereferenced.
  EXPECT_EQ(entry.line, call_line);

  // On a real stack the filters start at the probe and end at main.
  const std::vector<std::size_t> kept = filtered_positions(trace);
  ASSERT_FALSE(kept.empty());
  // The probe's qualified name, outside olmet::report, is what ends the leading report run. This
  // test's own body lies in olmet::report, so if the probe kept a bare name, the run would
  // continue through that body and the kept entries would begin after the probe.
  EXPECT_EQ(kept.front(), *probe);
  ASSERT_TRUE(trace[kept.back()].function.has_value());
  EXPECT_EQ(*trace[kept.back()].function, "main");
}

}  // namespace
}  // namespace olmet::report
