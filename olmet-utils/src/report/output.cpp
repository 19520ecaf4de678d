#include "report/output.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

#include <unistd.h>

#include "report/error_report.h"

namespace olmet::report {
namespace {

// Large enough for every line this program writes; a longer text bypasses the
// buffer rather than growing it, so printing never allocates.
constexpr std::size_t stdout_capacity = 8192;

class StdoutBuffer {
 public:
  void print(std::string_view text) {
    const std::size_t last_line_feed = text.rfind('\n');
    if (last_line_feed == std::string_view::npos) {
      append(text);
      return;
    }
    const std::string_view lines = text.substr(0, last_line_feed + 1);
    if (used_ == 0) {
      // Nothing held back: the lines go out from the caller's own text, with
      // no copy in the buffer to make and wipe.
      write_or_die(lines);
    } else if (used_ + lines.size() <= buffer_.size()) {
      std::memcpy(buffer_.data() + used_, lines.data(), lines.size());
      used_ += lines.size();
      flush();
    } else {
      flush();
      write_or_die(lines);
    }
    append(text.substr(last_line_feed + 1));
  }

  void flush() {
    if (used_ == 0)
      return;
    const std::size_t length = used_;
    // Cleared before the write: a failed write aborts and must not leave the
    // bytes for a later flush to repeat.
    used_ = 0;
    write_or_die(std::string_view(buffer_.data(), length));
    // The buffer carries keys; don't leave them behind for the next line.
    std::memset(buffer_.data(), 0, length);
  }

  void flush_ignoring_errors() {
    (void)write_fully(1, std::string_view(buffer_.data(), used_));
    std::memset(buffer_.data(), 0, used_);
    used_ = 0;
  }

 private:
  void append(std::string_view text) {
    if (used_ + text.size() > buffer_.size()) {
      flush();
      if (text.size() > buffer_.size()) {
        write_or_die(text);
        return;
      }
    }
    std::memcpy(buffer_.data() + used_, text.data(), text.size());
    used_ += text.size();
  }

  static void write_or_die(std::string_view text,
                           SourceLocation where = SourceLocation::current()) {
    if (const int error = write_fully(1, text); error != 0) {
      char buffer[256];
      fatal_error(std::string("failed printing to stdout: ") +
                      std::string(os_error_text(error, buffer)),
                  where);
    }
  }

  std::array<char, stdout_capacity> buffer_{};
  std::size_t used_ = 0;
};

StdoutBuffer stdout_buffer;

}  // namespace

int write_fully(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      // An absent standard handle swallows the text, as a closed console
      // would; every other failure is the caller's to report.
      return errno == EBADF ? 0 : errno;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

std::string_view os_error_text(int error_number, char (&buffer)[256]) {
  // strerror is not thread-safe, strerror_r has two signatures; strerrordesc_np
  // is neither and never allocates, which the crash path relies on.
  const char* description = strerrordesc_np(error_number);
  std::size_t used = 0;
  const auto put = [&](std::string_view piece) {
    const std::size_t room = sizeof buffer - used;
    const std::size_t n = piece.size() < room ? piece.size() : room;
    std::memcpy(buffer + used, piece.data(), n);
    used += n;
  };
  put(description != nullptr ? description : "Unknown error");
  put(" (os error ");
  char digits[16];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, error_number);
  put(std::string_view(digits, ec == std::errc() ? end - digits : 0));
  put(")");
  return std::string_view(buffer, used);
}

void print_stdout(std::string_view text) { stdout_buffer.print(text); }

void print_stderr(std::string_view text) {
  if (const int error = write_fully(2, text); error != 0) {
    char buffer[256];
    fatal_error(std::string("failed printing to stderr: ") +
                std::string(os_error_text(error, buffer)));
  }
}

void flush_stdout_at_exit() { stdout_buffer.flush_ignoring_errors(); }

}  // namespace olmet::report
