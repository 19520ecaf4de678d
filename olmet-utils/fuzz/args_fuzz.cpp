// libFuzzer target for the command-line parser. The first input byte picks
// which streams are styled; the rest is argument zero and the arguments,
// separated by NUL bytes as no real argument can contain one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>
#include <vector>

#include "bin/corvane-keygen/args.h"
#include "bin/corvane-keygen/cli_text.h"
#include "report/utf8.h"

namespace {

using olmet::keygen::Args;
using olmet::keygen::ParseExit;
using olmet::keygen::StyleChoice;

void check(bool holds) {
  if (!holds)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0)
    return 0;
  const StyleChoice styles{.stdout_styled = (data[0] & 1) != 0,
                           .stderr_styled = (data[0] & 2) != 0};
  const std::string_view rest(reinterpret_cast<const char*>(data + 1),
                              size - 1);
  // An empty remainder stands for a process started without argument zero.
  std::vector<std::string_view> argv;
  if (!rest.empty()) {
    std::size_t start = 0;
    while (true) {
      const std::size_t end = rest.find('\0', start);
      argv.push_back(rest.substr(start, end - start));
      if (end == std::string_view::npos)
        break;
      start = end + 1;
    }
  }

  const std::variant<Args, ParseExit> outcome =
      olmet::keygen::parse_args(argv, styles);
  if (const auto* exit = std::get_if<ParseExit>(&outcome)) {
    // Help and version go to standard output with 0, refusals to standard
    // error with 2; every text is one or more whole lines of valid UTF-8,
    // with escape sequences only where that stream is styled (or where an
    // echoed argument brought its own).
    check(exit->status == (exit->to_stderr ? 2 : 0));
    check(!exit->text.empty() && exit->text.back() == '\n');
    check(olmet::is_valid_utf8(exit->text));
    const bool styled =
        exit->to_stderr ? styles.stderr_styled : styles.stdout_styled;
    if (!styled && rest.find('\x1b') == std::string_view::npos)
      check(exit->text.find('\x1b') == std::string_view::npos);
  } else {
    const Args& args = std::get<Args>(outcome);
    check(!args.secret || olmet::is_valid_utf8(*args.secret));
  }
  return 0;
}
