// libFuzzer target for the command-line parser. The first input byte picks
// which streams are styled; the rest is argument zero and the arguments,
// separated by NUL bytes as no real argument can contain one.
//
// An accepted command line must hold values that were given, and parse to
// the same values when written back in a canonical form, in either order. A
// help or version request must give one of those texts. A refusal must be one
// of the usage errors, with the parts its kind calls for, taken from the
// arguments as given.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/utf8.h"
#include "bin/corvane-keygen/args.h"
#include "bin/corvane-keygen/help.h"
#include "bin/corvane-keygen/options.h"
#include "bin/corvane-keygen/suggest.h"
#include "bin/corvane-keygen/usage_error.h"
#include "fuzz_check.h"
#include "lib/network.h"

namespace {

using olmet::base::is_valid_utf8;
using olmet::base::to_utf8_lossy;
using olmet::keygen::Args;
using olmet::keygen::CliOption;
using olmet::keygen::ParseExit;
using olmet::keygen::StyleChoice;
using olmet::keygen::UsageError;
using olmet::keygen::UsageErrorCase;

constexpr std::array<CliOption, 6> all_options = {
    CliOption::Network, CliOption::Count, CliOption::Secret,
    CliOption::Json,    CliOption::Help,  CliOption::Version};

constexpr std::string_view more_info =
    "\n\nFor more information, try '--help'.\n";

bool takes_value(CliOption option) {
  return option == CliOption::Network || option == CliOption::Count ||
         option == CliOption::Secret;
}

bool equal_folding_ascii(std::string_view a, std::string_view b) {
  const auto fold = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return fold(x) == fold(y); });
}

// The last path component of argument zero, or the command's name where it
// names no file or is not valid UTF-8. The fuzz targets run on Linux, where
// only '/' separates: a backslash belongs to the file's name.
std::string invocation(const std::vector<std::string_view>& argv) {
  const std::string fallback(olmet::keygen::command_name);
  if (argv.empty())
    return fallback;
  std::string_view last = argv.front();
  if (const std::size_t slash = last.rfind('/');
      slash != std::string_view::npos)
    last.remove_prefix(slash + 1);
  if (last.empty() || last == "." || last == ".." || !is_valid_utf8(last))
    return fallback;
  return std::string(last);
}

// The reason a --count value is refused for, or none if it is a number that
// fits in 64 bits.
std::optional<std::string_view> count_refusal(std::string_view text) {
  if (text.empty())
    return "cannot parse integer from empty string";
  std::string_view digits = text;
  if (digits.front() == '+')
    digits.remove_prefix(1);
  if (digits.empty() ||
      digits.find_first_not_of("0123456789") != std::string_view::npos)
    return "invalid digit found in string";
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
  constexpr std::string_view max = "18446744073709551615";
  if (digits.size() > max.size() ||
      (digits.size() == max.size() && digits > max))
    return "number too large to fit in target type";
  return std::nullopt;
}

// An argument that names `option` as a long option, with or without "=".
bool names_option(std::string_view argument, CliOption option) {
  const std::string name =
      "--" + std::string(olmet::keygen::option_long_name(option));
  return argument == name || argument.starts_with(name + "=");
}

// The usage line must be the generic form or the given-options form: the
// invocation, "--network <NETWORK>", then other options, each at most once.
enum class UsageForm { Generic, Given };
UsageForm check_usage(std::string_view usage, const std::string& name) {
  FUZZ_CHECK_ABOUT(usage, usage.starts_with(name + " "));
  std::string_view rest = usage.substr(name.size() + 1);
  if (rest == "[OPTIONS] --network <NETWORK>")
    return UsageForm::Generic;
  constexpr std::string_view network = "--network <NETWORK>";
  FUZZ_CHECK_ABOUT(usage, rest.starts_with(network));
  rest.remove_prefix(network.size());
  std::vector<CliOption> listed;
  while (!rest.empty()) {
    FUZZ_CHECK_ABOUT(usage, rest.front() == ' ');
    rest.remove_prefix(1);
    bool found = false;
    for (const CliOption option : all_options) {
      const std::string_view display = olmet::keygen::option_display(option);
      if (option != CliOption::Network && rest.starts_with(display) &&
          (rest.size() == display.size() || rest[display.size()] == ' ')) {
        FUZZ_CHECK_ABOUT(usage, std::find(listed.begin(), listed.end(),
                                          option) == listed.end());
        listed.push_back(option);
        rest.remove_prefix(display.size());
        found = true;
        break;
      }
    }
    FUZZ_CHECK_ABOUT(usage, found);
  }
  return UsageForm::Given;
}

// The text after "=" of a long option written with one.
std::optional<std::string_view> attached_value(std::string_view argument,
                                               CliOption option) {
  const std::string name =
      "--" + std::string(olmet::keygen::option_long_name(option)) + "=";
  if (!argument.starts_with(name))
    return std::nullopt;
  return argument.substr(name.size());
}

// What the checks of one refusal look at: the error, the arguments after the
// program's name, and the form of the usage line, where the error has one.
struct Refusal {
  const UsageError& error;
  std::span<const std::string_view> arguments;
  std::optional<UsageForm> form;

  template <typename Holds>
  bool any_argument(Holds&& holds) const {
    return std::any_of(arguments.begin(), arguments.end(), holds);
  }
  // The value as given: a whole argument, or attached to the option.
  bool given_as_value(CliOption option, std::string_view text) const {
    return any_argument([&](std::string_view argument) {
      const auto attached = attached_value(argument, option);
      return to_utf8_lossy(argument) == text ||
             (attached && to_utf8_lossy(*attached) == text);
    });
  }
  // How many arguments name `option`.
  std::ptrdiff_t namings(CliOption option) const {
    return std::count_if(arguments.begin(), arguments.end(),
                         [&](std::string_view argument) {
                           return names_option(argument, option);
                         });
  }
};

// What every refusal holds by its case: a usage line, the network values, a
// reason.
std::optional<UsageForm> check_refusal_parts(
    const UsageError& error, const std::vector<std::string_view>& argv) {
  const bool has_usage =
      error.error_case != UsageErrorCase::MissingValue &&
      error.error_case != UsageErrorCase::InvalidNetworkValue &&
      error.error_case != UsageErrorCase::InvalidCount;
  FUZZ_CHECK_EQ(error.usage.has_value(), has_usage);
  std::optional<UsageForm> form;
  if (error.usage)
    form = check_usage(*error.usage, invocation(argv));

  const bool lists_values =
      error.error_case == UsageErrorCase::InvalidNetworkValue ||
      (error.error_case == UsageErrorCase::MissingValue &&
       error.option == CliOption::Network);
  if (lists_values) {
    const std::vector<std::string> network_list = {"mainnet", "testnet",
                                                   "regtest"};
    FUZZ_CHECK_EQ(error.values, network_list);
  } else {
    FUZZ_CHECK(error.values.empty());
  }
  FUZZ_CHECK_EQ(error.reason.empty(), (error.error_case != UsageErrorCase::InvalidCount));
  return form;
}

// A long name as typed, without any "=" part, that is not declared; the
// suggestion is the closest declared one, and the usage line lists it.
void check_undeclared_long(const Refusal& r) {
  const UsageError& error = r.error;
  FUZZ_CHECK(r.any_argument([&](std::string_view argument) {
    if (argument.size() <= 2 || !argument.starts_with("--"))
      return false;
    const std::string_view name = argument.substr(2, argument.find('=') - 2);
    return "--" + to_utf8_lossy(name) == error.text;
  }));
  const std::string name = error.text.substr(2);
  FUZZ_CHECK(std::none_of(
      all_options.begin(), all_options.end(), [&](CliOption option) {
        return olmet::keygen::option_long_name(option) == name;
      }));
  std::array<std::string_view, all_options.size()> names;
  std::transform(all_options.begin(), all_options.end(), names.begin(),
                 olmet::keygen::option_long_name);
  const auto match = olmet::keygen::closest_match(name, names);
  FUZZ_CHECK_EQ(error.suggestion, (match ? std::optional("--" + std::string(*match)) : std::nullopt));
  if (error.suggestion) {
    FUZZ_CHECK_EQ(r.form, UsageForm::Given);
    FUZZ_CHECK(error.usage->find(" " + *error.suggestion) != std::string::npos);
  }
}

// One character of a short group, neither h nor V.
void check_undeclared_short(const Refusal& r) {
  const UsageError& error = r.error;
  const std::string character = error.text.substr(1);
  FUZZ_CHECK_EQ(olmet::base::decode_utf8_lossy(character).size(), 1u);
  FUZZ_CHECK(character != "h" && character != "V");
  FUZZ_CHECK(r.any_argument([&](std::string_view argument) {
    if (argument.size() < 2 || argument[0] != '-' || argument[1] == '-')
      return false;
    for (std::size_t length = 1; length <= 4 && length < argument.size();
         ++length) {
      if (to_utf8_lossy(argument.substr(1, length)) == character)
        return true;
    }
    return false;
  }));
  FUZZ_CHECK(!error.suggestion);
  FUZZ_CHECK_EQ(r.form, UsageForm::Generic);
}

// A value attached to a flag, as typed; the usage line lists the flag where
// it first came.
void check_value_for_flag(const Refusal& r) {
  const UsageError& error = r.error;
  FUZZ_CHECK(!takes_value(error.option));
  FUZZ_CHECK(r.any_argument([&](std::string_view argument) {
    const auto attached = attached_value(argument, error.option);
    return attached && to_utf8_lossy(*attached) == error.text;
  }));
  FUZZ_CHECK(!error.suggestion);
  FUZZ_CHECK_EQ(r.form, UsageForm::Given);
  // The given options are listed in the order they came, each once: a flag
  // given before, as in "--json --secret=a --json=1", keeps its first place.
  // Named only by the refused argument, it came last.
  const std::string listed =
      " " + std::string(olmet::keygen::option_display(error.option));
  const std::string& usage = *error.usage;
  FUZZ_CHECK_ABOUT(usage, usage.ends_with(listed) ||
                              usage.find(listed + " ") != std::string::npos);
  if (r.namings(error.option) == 1)
    FUZZ_CHECK_ABOUT(usage, usage.ends_with(listed));
}

void check_refusal(const UsageError& error,
                   const std::vector<std::string_view>& argv) {
  const Refusal r{error,
                  argv.empty() ? std::span<const std::string_view>()
                               : std::span(argv).subspan(1),
                  check_refusal_parts(error, argv)};

  switch (error.error_case) {
  case UsageErrorCase::UndeclaredOption:
    FUZZ_CHECK(!error.text.empty() && error.text.front() == '-');
    if (error.text.starts_with("--"))
      check_undeclared_long(r);
    else
      check_undeclared_short(r);
    break;
  case UsageErrorCase::StrayArgument:
    FUZZ_CHECK(r.any_argument([&](std::string_view argument) {
      return to_utf8_lossy(argument) == error.text;
    }));
    FUZZ_CHECK(!error.suggestion);
    FUZZ_CHECK_EQ(r.form, UsageForm::Generic);
    break;
  case UsageErrorCase::MissingValue:
    FUZZ_CHECK(takes_value(error.option));
    FUZZ_CHECK(r.any_argument([&](std::string_view argument) {
      return argument == "--" + std::string(olmet::keygen::option_long_name(
                                    error.option)) ||
             (error.option == CliOption::Network && argument == "--network=");
    }));
    FUZZ_CHECK(!error.suggestion);
    break;
  case UsageErrorCase::InvalidNetworkValue:
    FUZZ_CHECK_EQ(error.option, CliOption::Network);
    FUZZ_CHECK(!error.text.empty());
    FUZZ_CHECK(r.given_as_value(CliOption::Network, error.text));
    for (const std::string_view value : olmet::network_values)
      FUZZ_CHECK(!equal_folding_ascii(error.text, value));
    FUZZ_CHECK_EQ(error.suggestion, olmet::keygen::closest_match(
                                        error.text, olmet::network_values));
    break;
  case UsageErrorCase::InvalidCount:
    FUZZ_CHECK_EQ(error.option, CliOption::Count);
    FUZZ_CHECK(is_valid_utf8(error.text));
    FUZZ_CHECK(r.given_as_value(CliOption::Count, error.text));
    FUZZ_CHECK_EQ(count_refusal(error.text), error.reason);
    FUZZ_CHECK(!error.suggestion);
    break;
  case UsageErrorCase::RepeatedOption:
    FUZZ_CHECK(error.option != CliOption::Help &&
               error.option != CliOption::Version);
    FUZZ_CHECK(r.namings(error.option) >= 2);
    FUZZ_CHECK(!error.suggestion);
    FUZZ_CHECK_EQ(r.form, UsageForm::Generic);
    break;
  case UsageErrorCase::ValueForFlag:
    check_value_for_flag(r);
    break;
  case UsageErrorCase::MissingOption:
    FUZZ_CHECK_EQ(error.option, CliOption::Network);
    FUZZ_CHECK(r.namings(CliOption::Network) == 0);
    FUZZ_CHECK(!error.suggestion);
    FUZZ_CHECK_EQ(r.form, UsageForm::Given);
    break;
  case UsageErrorCase::InvalidUnicode:
    FUZZ_CHECK(r.any_argument(
        [](std::string_view argument) { return !is_valid_utf8(argument); }));
    FUZZ_CHECK(!error.suggestion);
    FUZZ_CHECK_EQ(r.form, UsageForm::Generic);
    break;
  }
}

// The number a --count text stands for, if it is one.
std::optional<std::uint64_t> count_value(std::string_view text) {
  if (count_refusal(text))
    return std::nullopt;
  if (text.front() == '+')
    text.remove_prefix(1);
  std::uint64_t value = 0;
  for (const char c : text)
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  return value;
}

// Each accepted value was given: as an argument, or attached to its option.
void check_values_given(const Args& args,
                        const std::vector<std::string_view>& argv) {
  const std::span<const std::string_view> arguments =
      std::span(argv).subspan(1);
  const auto given = [&](CliOption option, auto&& matches) {
    const std::string attached =
        "--" + std::string(olmet::keygen::option_long_name(option)) + "=";
    return std::any_of(arguments.begin(), arguments.end(),
                       [&](std::string_view argument) {
                         if (argument.starts_with(attached))
                           argument.remove_prefix(attached.size());
                         return matches(argument);
                       });
  };
  FUZZ_CHECK(given(CliOption::Network, [&](std::string_view value) {
    return equal_folding_ascii(value, olmet::network_info(args.network).value);
  }));
  // 1 is also the default.
  FUZZ_CHECK(args.count == 1 || given(CliOption::Count, [&](std::string_view value) {
          return count_value(value) == args.count;
        }));
  FUZZ_CHECK(!args.secret || given(CliOption::Secret, [&](std::string_view value) {
    return value == *args.secret;
  }));
  FUZZ_CHECK_EQ(args.json, std::any_of(arguments.begin(), arguments.end(),
                                 [](std::string_view argument) {
                                   return argument == "--json";
                                 }));
}

bool same_args(const Args& a, const Args& b) {
  return a.network == b.network && a.count == b.count && a.secret == b.secret &&
         a.json == b.json;
}

// The accepted values written back with every option attached, so that no
// value can be mistaken for an option.
void check_round_trip(const Args& args, std::string_view zero,
                      StyleChoice styles) {
  std::vector<std::string> options = {
      "--network=" + std::string(olmet::network_info(args.network).value),
      "--count=" + std::to_string(args.count)};
  if (args.secret)
    options.push_back("--secret=" + *args.secret);
  if (args.json)
    options.push_back("--json");
  for (const bool reversed : {false, true}) {
    std::vector<std::string_view> argv = {zero};
    if (reversed)
      argv.insert(argv.end(), options.rbegin(), options.rend());
    else
      argv.insert(argv.end(), options.begin(), options.end());
    const auto again = olmet::keygen::parse_args(argv, styles);
    FUZZ_CHECK(std::holds_alternative<Args>(again));
    FUZZ_CHECK(same_args(std::get<Args>(again), args));
  }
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

  const auto outcome = olmet::keygen::parse_args(argv, styles);
  // Styling changes the texts, never what the parse decides.
  const auto plain = olmet::keygen::parse_args(argv, {});
  FUZZ_CHECK_EQ(outcome.index(), plain.index());

  if (const auto* accepted = std::get_if<Args>(&outcome)) {
    FUZZ_CHECK(same_args(*accepted, std::get<Args>(plain)));
    FUZZ_CHECK(!accepted->secret || is_valid_utf8(*accepted->secret));
    check_values_given(*accepted, argv);
    check_round_trip(*accepted, argv.front(), styles);
    return 0;
  }

  const ParseExit& exit = std::get<ParseExit>(outcome);
  const ParseExit& plain_exit = std::get<ParseExit>(plain);
  FUZZ_CHECK_EQ(exit.to_stderr, plain_exit.to_stderr);
  FUZZ_CHECK_EQ(exit.status, (exit.to_stderr ? 2 : 0));
  FUZZ_CHECK(!exit.text.empty() && exit.text.back() == '\n');
  FUZZ_CHECK(is_valid_utf8(exit.text));
  // Escape sequences only where the stream is styled, or where an echoed
  // argument brought its own.
  const bool styled =
      exit.to_stderr ? styles.stderr_styled : styles.stdout_styled;
  if (!styled && rest.find('\x1b') == std::string_view::npos)
    FUZZ_CHECK_EQ(exit.text.find('\x1b'), std::string::npos);

  if (!exit.to_stderr) {
    FUZZ_CHECK(!exit.refusal && !plain_exit.refusal);
    const std::string name = invocation(argv);
    using olmet::keygen::HelpLayout;
    const auto requested = [&](auto&& holds) {
      return std::any_of(argv.begin() + 1, argv.end(), holds);
    };
    if (exit.text == olmet::keygen::render_version()) {
      FUZZ_CHECK(requested([](std::string_view argument) {
        return argument == "--version" || argument.starts_with("-V");
      }));
    } else if (exit.text == olmet::keygen::render_help(HelpLayout::Long, name,
                                                       styles.stdout_styled)) {
      FUZZ_CHECK(requested(
          [](std::string_view argument) { return argument == "--help"; }));
    } else {
      FUZZ_CHECK_EQ(exit.text, olmet::keygen::render_help(HelpLayout::Short, name,
                                                    styles.stdout_styled));
      FUZZ_CHECK(requested([](std::string_view argument) {
        return argument.starts_with("-h");
      }));
    }
    return 0;
  }

  FUZZ_CHECK(exit.refusal.has_value() && plain_exit.refusal.has_value());
  FUZZ_CHECK_EQ(exit.text, olmet::keygen::render_usage_error(*exit.refusal, styles.stderr_styled));
  FUZZ_CHECK(plain_exit.text.starts_with("error: "));
  FUZZ_CHECK(plain_exit.text.ends_with(more_info));
  FUZZ_CHECK_EQ(plain_exit.refusal->error_case, exit.refusal->error_case);
  FUZZ_CHECK_EQ(plain_exit.refusal->text, exit.refusal->text);
  check_refusal(*plain_exit.refusal, argv);
  return 0;
}
