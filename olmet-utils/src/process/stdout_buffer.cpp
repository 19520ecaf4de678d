#include <cstring>

#include "process/platform.h"
#include "process/secret_area.h"
#include "process/stdio.h"

namespace olmet::process {
namespace {

// Lines go out as soon as they end; a partial line waits in the buffer. A text
// longer than the buffer bypasses it rather than growing it, so writing never
// allocates.
class StdoutBuffer {
 public:
  int write(std::string_view text) {
    const std::size_t last_line_feed = text.rfind('\n');
    if (last_line_feed == std::string_view::npos)
      return append(text);
    const std::string_view lines = text.substr(0, last_line_feed + 1);
    int error = 0;
    if (used_ == 0) {
      // Nothing held back: the lines go out from the caller's own text, with
      // no copy in the buffer to make and wipe.
      error = platform::write_all(Stream::Stdout, lines);
    } else if (used_ + lines.size() <= buffer_.size()) {
      std::memcpy(buffer_.data() + used_, lines.data(), lines.size());
      used_ += lines.size();
      error = flush();
    } else {
      error = flush();
      if (error == 0)
        error = platform::write_all(Stream::Stdout, lines);
    }
    if (error != 0)
      return error;
    return append(text.substr(last_line_feed + 1));
  }

  // What was held is forgotten whether or not the write succeeds: after a
  // failure nothing may repeat it.
  int flush() {
    if (used_ == 0)
      return 0;
    const int error =
        platform::write_all(Stream::Stdout, std::string_view(buffer_.data(), used_));
    // The buffer carries keys; don't leave them behind for the next line.
    std::memset(buffer_.data(), 0, used_);
    used_ = 0;
    return error;
  }

 private:
  int append(std::string_view text) {
    if (used_ + text.size() > buffer_.size()) {
      if (const int error = flush(); error != 0)
        return error;
      if (text.size() > buffer_.size())
        return platform::write_all(Stream::Stdout, text);
    }
    std::memcpy(buffer_.data() + used_, text.data(), text.size());
    used_ += text.size();
    return 0;
  }

  std::array<char, 8192>& buffer_ = secret_area.stdout_buffer;
  std::size_t used_ = 0;
};

StdoutBuffer stdout_buffer;

}  // namespace

int write_stdout(std::string_view text) { return stdout_buffer.write(text); }

int write_stderr(std::string_view text) {
  return platform::write_all(Stream::Stderr, text);
}

void flush_stdout_ignoring_failure() { (void)stdout_buffer.flush(); }

void write_ignoring_failure(Stream stream, std::string_view text) {
  (void)platform::write_all(stream, text);
}

bool is_terminal(Stream stream) { return platform::is_terminal(stream); }

bool enable_escape_sequences(Stream stream) {
  return platform::enable_escape_sequences(stream);
}

bool use_text_attributes(Stream stream) {
  return platform::use_text_attributes(stream);
}

}  // namespace olmet::process
