#include "report/error_report.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <typeinfo>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "report/output.h"
#include "report/utf8.h"

namespace olmet::report {
namespace {

constexpr std::string_view reset = "\x1b[0m";
constexpr std::string_view bright_red = "\x1b[91m";
constexpr std::string_view red = "\x1b[31m";
constexpr std::string_view cyan = "\x1b[36m";
constexpr std::string_view magenta = "\x1b[35m";

constexpr std::string_view trace_omitted_hint =
    "Stack trace omitted. Run with CORVANE_BACKTRACE=1 to display it.";
constexpr std::string_view frame_filter_hint =
    "Run with CORVANE_BACKTRACE_ALL_FRAMES=1 to disable frame filtering.";
constexpr std::string_view source_excerpt_hint =
    "Run with CORVANE_BACKTRACE=full to include source snippets.";

std::atomic<bool> installed{false};

// The hint section: which lines appear depends on whether a trace was shown
// and on whether the level already includes source excerpts.
void append_hints(std::string& out, bool trace_shown, TraceLevel level) {
  out += trace_shown ? frame_filter_hint : trace_omitted_hint;
  if (level != TraceLevel::Full) {
    out += '\n';
    out += source_excerpt_hint;
  }
}

void append_number(std::string& out, unsigned long value) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, ec == std::errc() ? end : digits);
}

// Opens /dev/null on a closed standard descriptor: writes to it then vanish
// as the absent handle asks, and no file opened later (libdw opens several
// while symbolising) can land on 1 or 2 and receive the program's output.
void occupy_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    const int opened = open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

[[noreturn]] void on_terminate() {
  std::string message = "terminate called without an active exception";
  if (const std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      message = std::string("uncaught exception: ") + e.what();
    } catch (...) {
      message = "uncaught exception of an unknown type";
    }
  }
  fatal_error(message);
}

std::atomic<bool> reporting_crash{false};

// Stack overflow. The fault happens with no stack left to run a handler on,
// so the handler gets a stack of its own. What it may do there is little:
// write a fixed notice and abort, as after any fatal error.
constexpr std::size_t overflow_stack_size = 64 * 1024;
alignas(16) unsigned char overflow_stack[overflow_stack_size];
// Where the main thread's stack may end: its start (near enough, taken in
// main's first call) less the stack limit. A fault within a megabyte of that
// is taken for an overflow; anything else is an ordinary crash.
std::uintptr_t stack_limit_address = 0;
constexpr std::uintptr_t overflow_window = 1 << 20;

void on_segmentation_fault(int signal_number, siginfo_t* info, void*) {
  const auto fault = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (stack_limit_address != 0 && fault + overflow_window > stack_limit_address &&
      fault < stack_limit_address + overflow_window) {
    static constexpr char notice[] = "\nstack overflow in thread main\n";
    (void)!::write(2, notice, sizeof notice - 1);
    std::abort();
  }
  // Not ours to explain: let the default action end the process, with the
  // signal it would have had.
  std::signal(signal_number, SIG_DFL);
}

void install_overflow_notice() {
  rlimit limit;
  const unsigned char here = 0;
  if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < reinterpret_cast<std::uintptr_t>(&here))
    stack_limit_address = reinterpret_cast<std::uintptr_t>(&here) - limit.rlim_cur;
  stack_t alternate{};
  alternate.ss_sp = overflow_stack;
  alternate.ss_size = sizeof overflow_stack;
  if (sigaltstack(&alternate, nullptr) != 0)
    return;
  struct sigaction action {};
  action.sa_sigaction = on_segmentation_fault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, nullptr);
  sigaction(SIGBUS, &action, nullptr);
}

}  // namespace

TraceLevel trace_level_from(const char* value) {
  if (value == nullptr || !is_valid_utf8(value))
    return TraceLevel::None;
  const std::string_view text(value);
  if (text == "0")
    return TraceLevel::None;
  if (text == "full")
    return TraceLevel::Full;
  return TraceLevel::Frames;
}

TraceLevel error_trace_level() {
  const char* library = std::getenv(lib_backtrace_variable.data());
  if (library != nullptr && is_valid_utf8(library))
    return trace_level_from(library);
  return trace_level_from(std::getenv(backtrace_variable.data()));
}

TraceLevel crash_trace_level() {
  return trace_level_from(std::getenv(backtrace_variable.data()));
}

Result<void> install_error_report() {
  if (installed.exchange(true))
    return RunError::make(
        "cannot install the error report: an error-report hook is already "
        "installed");
  // A vanished reader, or a file that the file-size limit stops from
  // growing, must turn into a failed write (EPIPE, EFBIG) that the crash
  // report names, not into a silent death by signal. The parser's help and
  // usage texts come after this, so they are covered too.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  occupy_closed_standard_descriptors();
  std::set_terminate(on_terminate);
  install_overflow_notice();
  return {};
}

RunError RunError::make(std::string message) {
  std::optional<StackTrace> trace;
  if (error_trace_level() != TraceLevel::None)
    trace = capture_stack_trace();
  return RunError(std::move(message), std::move(trace));
}

void result_misuse() {
  fatal_error("a Result was read for what it does not hold");
}

std::string render_error_report(const RunError& error) {
  std::string out;
  // The chain has one entry. Its text goes through an indenting writer: the
  // index before the first line, six spaces before each later non-empty one.
  std::string body;
  body += bright_red;
  body += error.message();
  body += reset;
  std::size_t start = 0;
  for (bool first = true;; first = false) {
    const std::size_t end = body.find('\n', start);
    const std::string_view line =
        std::string_view(body).substr(start, end - start);
    out += '\n';
    if (!line.empty())
      out += first ? "   0: " : "      ";
    out += line;
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  const TraceLevel level = error_trace_level();
  if (error.stack_trace()) {
    out += "\n\n";
    write_stack_trace_section(out, *error.stack_trace(), level);
  }
  out += "\n\n";
  append_hints(out, error.stack_trace().has_value(), level);
  return out;
}

int exit_status(const Result<void>& outcome) {
  flush_stdout_at_exit();
  if (outcome.has_value())
    return 0;
  std::string text = "Error: ";
  text += render_error_report(outcome.error());
  text += '\n';
  (void)write_fully(2, text);
  return 1;
}

void fatal_error(std::string_view message, SourceLocation where) {
  if (reporting_crash.exchange(true)) {
    // A fault inside the crash report: say what it was, briefly, and stop.
    std::string notice = "fatal error while reporting a fatal error: ";
    notice += message;
    notice += '\n';
    (void)write_fully(2, notice);
    std::abort();
  }
  std::string report;
  report += red;
  report += "The application panicked (crashed).";
  report += reset;
  report += "\nMessage:  ";
  report += cyan;
  report += message;
  report += reset;
  report += "\nLocation: ";
  report += magenta;
  report += where.file;
  report += reset;
  report += ':';
  report += magenta;
  append_number(report, where.line);
  report += reset;
  const TraceLevel level = crash_trace_level();
  const bool with_trace = level != TraceLevel::None;
  if (with_trace) {
    report += "\n\n";
    write_stack_trace_section(report, capture_stack_trace(), level);
  }
  report += "\n\n";
  append_hints(report, with_trace, level);
  report += '\n';
  (void)write_fully(2, report);
  std::abort();
}

}  // namespace olmet::report
