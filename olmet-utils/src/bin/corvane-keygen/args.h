#ifndef OLMET_BIN_CORVANE_KEYGEN_ARGS_H_
#define OLMET_BIN_CORVANE_KEYGEN_ARGS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bin/corvane-keygen/usage_error.h"
#include "lib/network.h"

namespace olmet::keygen {

/// The name usage lines show: argument zero's last component, the text after
/// its last character from `separators`, unless that is empty, "." or "..",
/// or not valid UTF-8; then the command's own name.
[[nodiscard]] std::string invocation_name(std::string_view argument_zero,
                                          std::string_view separators);

/// Where a text lies in the arguments: argument `index` of argv (argument
/// zero first), from byte `offset` to the argument's end.
struct ArgumentPlace {
  std::size_t index = 0;
  std::size_t offset = 0;
  bool operator==(const ArgumentPlace&) const = default;
};

/// Every place in `argv` that holds a `--secret` value, in argument order:
/// where the parser reads one, or would if the parse got that far (the
/// argument after "--secret" unless it is an option, and what follows
/// "--secret="), and any other argument that is one of those values whole,
/// which is the same secret all the same. Empty values hold nothing.
[[nodiscard]] std::vector<ArgumentPlace> secret_places(
    std::span<const std::string_view> argv);

/// A parse that ends the process: the text, where it goes and the status.
struct ParseExit {
  std::string text;
  bool to_stderr = false;
  int status = 0;
  /// What the text reports, when the command line was refused.
  std::optional<UsageError> refusal;
};

/// The accepted command line.
struct Args {
  Network network = Network::Mainnet;
  std::uint64_t count = 1;
  std::optional<std::string> secret;
  bool json = false;

  /// Reads the process's arguments, styling any text for the streams it
  /// goes to. A help or version request or a refused command line gives the
  /// text that ends the process and its status; nothing is written here.
  static std::variant<Args, ParseExit> parse(int argc, const char* const* argv);
};

/// Whether help, version and usage texts are styled, per stream.
struct StyleChoice {
  bool stdout_styled = false;
  bool stderr_styled = false;
};

/// The whole parse without side effects: `argv` is argument zero followed by
/// the arguments, as raw bytes. Never exits, never writes.
std::variant<Args, ParseExit> parse_args(std::span<const std::string_view> argv,
                                         StyleChoice styles);

}  // namespace olmet::keygen

#endif  // OLMET_BIN_CORVANE_KEYGEN_ARGS_H_
