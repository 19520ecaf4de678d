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

#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/keygen_process.h"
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

// needs-libdw: watches the Linux build load libdw.
OLMET_TEST_WITH_LABELS(TraceBinary, LoadsTheSymboliserOnlyForATrace,
                       "needs-libdw") {
  // The dynamic loader's own log names every library it maps.
  const RunOutput quiet = run_keygen(count_zero, {"LD_DEBUG=files"});
  EXPECT_EQ(quiet.exit_status, 1);
  EXPECT_NE(quiet.stderr_bytes.find("libc.so.6"), std::string::npos);
  EXPECT_EQ(quiet.stderr_bytes.find("libdw"), std::string::npos);

  const RunOutput traced =
      run_keygen(count_zero, {"LD_DEBUG=files", "CORVANE_BACKTRACE=1"});
  EXPECT_EQ(traced.exit_status, 1);
  EXPECT_NE(traced.stderr_bytes.find("libdw.so.1"), std::string::npos);
}

// A port on 127.0.0.1 that takes connections and never answers them; a
// connection stays queued until contacted() finds it.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ >= 0 &&
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(fd_, 16) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
      port_ = ntohs(address.sin_port);
  }
  ~SilentServer() {
    if (fd_ >= 0)
      close(fd_);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  int port() const { return port_; }
  bool contacted() const {
    const int connection = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0)
      return false;
    close(connection);
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// needs-libdw: watches the Linux build's libdw and its download client.
OLMET_TEST_WITH_LABELS(TraceBinary,
                       NeverLoadsTheDownloadClientNorReachesItsServers,
                       "needs-libdw") {
  // Without debug information of its own, the program sends libdw looking
  // for it elsewhere: that is when libdw would turn to the servers of
  // DEBUGINFOD_URLS, after loading their client and its libraries.
  const TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string bare = dir.path() + "/corvane-keygen";
  const RunOutput strip =
      test_support::run_program(OBJCOPY, {"--strip-debug", test_support::keygen_path(), bare});
  ASSERT_EQ(strip.exit_status, 0) << strip.stderr_bytes;

  const SilentServer server;
  ASSERT_NE(server.port(), 0);
  RunOptions options;
  options.env = {
      "CORVANE_BACKTRACE=1", "LD_DEBUG=files",
      "DEBUGINFOD_URLS=http://127.0.0.1:" + std::to_string(server.port())};
  options.deadline = std::chrono::seconds(30);
  const RunOutput out = test_support::run_program(bare, count_zero, options);
  EXPECT_FALSE(out.timed_out);
  EXPECT_EQ(out.exit_status, 1);
  EXPECT_FALSE(server.contacted());
  // The dynamic loader's log names every library mapped, libdw's too.
  EXPECT_NE(out.stderr_bytes.find("file=libdw.so.1"), std::string::npos);
  EXPECT_EQ(out.stderr_bytes.find("debuginfod"), std::string::npos)
      << out.stderr_bytes;
  EXPECT_EQ(out.stderr_bytes.find("libcurl"), std::string::npos);
  // The symbol table still names the program's functions.
  EXPECT_NE(out.stderr_bytes.find("olmet::keygen::run("), std::string::npos)
      << out.stderr_bytes;
}

// Where the dynamic loader finds `library` for this process.
std::string library_path(const char* library) {
  void* handle = dlopen(library, RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr)
    return {};
  link_map* map = nullptr;
  std::string path;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr)
    path = map->l_name;
  dlclose(handle);
  return path;
}

// needs-libdw: takes libdw away from the Linux build.
OLMET_TEST_WITH_LABELS(TraceBinary, FramesGiveNoEntriesWhenLibdwCannotBeLoaded,
                       "needs-libdw") {
  const TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string zlib = library_path("libz.so.1");
  ASSERT_FALSE(zlib.empty());
  const std::string planted = dir.path() + "/libdw.so.1";
  const std::string expected = count_zero_error + rule_line() +
                               "\n  <empty backtrace>\n\n" + hints_with_trace;
  // What the loader finds first under that name: bytes that are no library,
  // then a library without libdw's functions.
  for (const bool is_library : {false, true}) {
    std::filesystem::remove(planted);
    if (is_library)
      std::filesystem::copy_file(zlib, planted);
    else
      std::ofstream(planted) << "not a library\n";
    for (const char* all_frames : {"0", "1"}) {
      SCOPED_TRACE(std::string(is_library ? "zlib" : "junk") +
                   ", all frames " + all_frames);
      const RunOutput out = run_keygen(
          count_zero,
          {"CORVANE_BACKTRACE=1", "LD_LIBRARY_PATH=" + dir.path(),
           std::string("CORVANE_BACKTRACE_ALL_FRAMES=") + all_frames});
      EXPECT_EQ(out.exit_status, 1);
      EXPECT_EQ(out.stdout_bytes, "");
      EXPECT_EQ(out.stderr_bytes, expected);
    }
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

// From where the program cannot even be loaded up to where it always names
// its frames, every limit on the address space ends a traced run error in
// the whole report, or in the notice of the allocation that failed; never in
// libdw's own message and exit, nor in a fault.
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

  // Names come and go over the first few MiB above that, as libdw's mappings
  // and allocations fit or fail; 4 MiB of named traces in a row end it.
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
