#include "bin/corvane-keygen/style.h"

#include <cstdlib>

#include "base/sgr.h"
#include "process/stdio.h"

namespace olmet::keygen {
namespace {

std::string_view sgr_of(StyleRole role) {
  switch (role) {
  case StyleRole::Heading:
  case StyleRole::UsageHeading:
    return base::sgr::bold_underline;
  case StyleRole::Literal:
    return base::sgr::bold;
  case StyleRole::Error:
    return base::sgr::bold_red;
  case StyleRole::Valid:
    return base::sgr::green;
  case StyleRole::Invalid:
    return base::sgr::yellow;
  case StyleRole::Placeholder:
  case StyleRole::Context:
    return "";
  }
  return "";
}

bool is_set(const char* value) {
  return value != nullptr;
}
bool is_set_nonempty(const char* value) {
  return value != nullptr && *value != '\0';
}

}  // namespace

std::string style(std::string_view text, StyleRole role, bool styled) {
  const std::string_view sgr = sgr_of(role);
  if (!styled || sgr.empty())
    return std::string(text);
  std::string out(sgr);
  out += text;
  out += base::sgr::reset;
  return out;
}

bool use_styles_on(bool is_terminal) {
  if (is_set_nonempty(std::getenv("NO_COLOR")))
    return false;
  if (is_set_nonempty(std::getenv("CLICOLOR_FORCE")))
    return true;
  const char* clicolor = std::getenv("CLICOLOR");
  if (clicolor != nullptr && std::string_view(clicolor) == "0")
    return false;
  if (!is_terminal)
    return false;
  const char* term = std::getenv("TERM");
  if (term == nullptr || std::string_view(term) != "dumb")
    return true;
  // A dumb terminal gets styles only when asked for; CLICOLOR=0 left above.
  return is_set(clicolor) || is_set(std::getenv("CI"));
}

bool use_styles(OutputStream stream) {
  const process::Stream os_stream = stream == OutputStream::Stdout
                                        ? process::Stream::Stdout
                                        : process::Stream::Stderr;
  const bool styled = use_styles_on(process::is_terminal(os_stream));
  if (styled && !process::enable_escape_sequences(os_stream)) {
    // A console that would print the sequences as text: its own text
    // attributes carry the styles, unless TERM names a terminal that reads
    // the sequences itself. A console without attributes gets plain text.
    const char* term = std::getenv("TERM");
    if (term == nullptr || std::string_view(term) == "dumb" ||
        std::string_view(term) == "cygwin")
      return process::use_text_attributes(os_stream);
  }
  return styled;
}

}  // namespace olmet::keygen
