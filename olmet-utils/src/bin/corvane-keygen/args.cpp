/*
 * Turns the argument vector into either the settings for a run or a finished text (help, version
 * or usage error) with the stream it belongs on. One pass sorts each argument into option, value
 * or stray, and the first refusal ends it. A value given as a separate argument is checked only
 * once a later argument or the end settles its option, so the order of those steps decides which
 * error is reported. Apart from the parse, a second scan finds the arguments that carry the
 * --secret value, using the same rule for what counts as an option.
 */
#include "bin/corvane-keygen/args.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <utility>
#include <vector>

#include "base/secure_wipe.h"
#include "base/utf8.h"
#include "bin/corvane-keygen/help.h"
#include "bin/corvane-keygen/options.h"
#include "bin/corvane-keygen/style.h"
#include "bin/corvane-keygen/suggest.h"
#include "process/process.h"

namespace olmet::keygen {
namespace {

// Matches the whole name, without its dashes. Abbreviations are not accepted: a shortened name
// ends up as an undeclared option, at best with a suggestion.
std::optional<CliOption> find_long_option(std::string_view name) {
  for (const CliOption option : all_options) {
    if (option_long_name(option) == name)
      return option;
  }
  return std::nullopt;
}

// Independent of the locale, unlike `std::tolower`; bytes outside A to Z, those of multi-byte
// characters included, pass unchanged.
char fold_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The four-iterator form of `std::equal` also compares lengths, so a mere prefix does not match.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return fold_ascii(x) == fold_ascii(y);
  });
}

// Errors made without an option, such as a stray argument, still carry Network in `option`, so
// read `error_case` before relying on that field.
UsageError usage_error(UsageErrorCase error_case,
                       CliOption option = CliOption::Network) {
  UsageError error;
  error.error_case = error_case;
  error.option = option;
  return error;
}

std::vector<std::string> listed_network_values() {
  return {std::begin(network_values), std::end(network_values)};
}

// Reasons worded as users of other command-line tools know them.
std::optional<std::string_view> parse_count(std::string_view text,
                                            std::uint64_t& count) {
  if (text.empty())
    return "cannot parse integer from empty string";
  std::string_view digits = text;
  // One plus sign is allowed: "+5" is 5, while "+", "++5" and "-5" are refused as invalid digits.
  if (digits.front() == '+')
    digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) {
        return c >= '0' && c <= '9';
      }))
    return "invalid digit found in string";
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (const char c : digits) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap unnoticed. The maximum ends in
    // ...1615: with `value` at 1844674407370955161, a 5 still fits because the bound is that same
    // number, while a 6 lowers the bound by one and is refused.
    if (value > (max - digit) / 10)
      return "number too large to fit in target type";
    value = value * 10 + digit;
  }
  // Written only on success, so a refused text leaves the caller's count as it was.
  count = value;
  return std::nullopt;
}

}  // namespace

std::string invocation_name(std::string_view argument_zero,
                            std::string_view separators) {
  const std::size_t separator = argument_zero.find_last_of(separators);
  const std::string_view last = separator == std::string_view::npos
                                    ? argument_zero
                                    : argument_zero.substr(separator + 1);
  // An argument zero ending in a separator leaves nothing after it and falls back to the built-in
  // name, as do names that are not UTF-8, since the result is put into usage and help texts.
  if (last.empty() || last == "." || last == ".." || !base::is_valid_utf8(last))
    return std::string(command_name);
  return std::string(last);
}

namespace {

// One left-to-right pass over the arguments. At most one value-taking
// option is "open": met, but not yet checked, because its value may still
// follow as the next argument.
class Parser {
 public:
  // Keeps views only, so the strings behind `argv` must outlive the parser. An empty `argv` is
  // allowed: the name falls back to `command_name`, and the parse then finds --network missing.
  Parser(std::span<const std::string_view> argv, StyleChoice styles)
      : argv_(argv),
        styles_(styles),
        invocation_(argv.empty() ? std::string(command_name)
                                 : invocation_name(argv.front(),
                                                   process::path_separators())) {}

  // A parse that ends in a help, version or usage text keeps the --secret
  // value it read here, and the run that would wipe it never comes; the text
  // may then wait on its stream for as long as the reader likes.
  ~Parser() {
    if (args_.secret)
      base::secure_wipe(args_.secret->data(), args_.secret->size());
  }
  // A copy would put the --secret value in a second place.
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  std::variant<Args, ParseExit> run();

 private:
  struct Open {
    CliOption option;
    // A view into `argv_`. Empty while the option still waits for its value; once set, the option
    // stays open until it is settled, and a further plain argument is stray.
    std::optional<std::string_view> value;
  };

  std::optional<UsageError> settle(CliOption option,
                                   std::optional<std::string_view> value);
  std::optional<UsageError> settle_open();
  // Settling just before another error: only the given-options list matters.
  void settle_open_silently() { (void)settle_open(); }
  std::optional<UsageError> apply_value(CliOption option,
                                        std::string_view value);

  UsageError undeclared_long(std::string_view name);
  UsageError undeclared_short(std::string_view group);
  UsageError stray(std::string_view argument);
  UsageError invalid_unicode() const {
    UsageError error = usage_error(UsageErrorCase::InvalidUnicode);
    error.usage = generic_usage();
    return error;
  }
  std::string generic_usage() const {
    return render_usage(invocation_, {}, styles_.stderr_styled);
  }

  // Refusals go to stderr and help to stdout, so each is rendered with the style choice of its own
  // stream: one may be a terminal while the other is redirected.
  ParseExit refuse(const UsageError& error) const {
    return {render_usage_error(error, styles_.stderr_styled),
            /*to_stderr=*/true, 2, error};
  }
  ParseExit help(HelpLayout layout) const {
    return {render_help(layout, invocation_, styles_.stdout_styled),
            /*to_stderr=*/false, 0, std::nullopt};
  }
  static ParseExit version() {
    return {render_version(), /*to_stderr=*/false, 0, std::nullopt};
  }

  bool was_given(CliOption option) const {
    return std::find(given_.begin(), given_.end(), option) != given_.end();
  }

  std::span<const std::string_view> argv_;
  StyleChoice styles_;
  std::string invocation_;
  // Options in the order they were settled, each at most once. An option whose value proved bad is
  // in it too; one that lacked its value is not.
  std::vector<CliOption> given_;
  std::optional<Open> open_;
  Args args_;
};

// The order of the checks decides the error: "--count 1 --count" reports a missing value, and
// "--count 1 --count x" a repeated option, not a bad number.
std::optional<UsageError> Parser::settle(
    CliOption option, std::optional<std::string_view> value) {
  if (option_takes_value(option) && !value) {
    UsageError error = usage_error(UsageErrorCase::MissingValue, option);
    if (option == CliOption::Network)
      error.values = listed_network_values();
    return error;
  }
  if (was_given(option)) {
    UsageError error = usage_error(UsageErrorCase::RepeatedOption, option);
    error.usage = generic_usage();
    return error;
  }
  // Recorded before the value is checked, so that a usage line built after `settle_open_silently`
  // lists the option even when its value was bad.
  given_.push_back(option);
  if (option == CliOption::Json) {
    args_.json = true;
    return std::nullopt;
  }
  return apply_value(option, value.value_or(""));
}

std::optional<UsageError> Parser::settle_open() {
  if (!open_)
    return std::nullopt;
  const Open open = *open_;
  // Cleared before settling, because `settle_open` runs again at later options and at the end. In
  // "--count 5 --json" the final call would otherwise settle --count twice and refuse it as
  // repeated.
  open_.reset();
  return settle(open.option, open.value);
}

std::optional<UsageError> Parser::apply_value(CliOption option,
                                              std::string_view value) {
  switch (option) {
  case CliOption::Network: {
    // "--network=" has a value, but an empty one, and is reported like "--network" with nothing
    // after it.
    if (value.empty()) {
      UsageError error = usage_error(UsageErrorCase::MissingValue, option);
      error.values = listed_network_values();
      return error;
    }
    for (const NetworkInfo& network : networks) {
      if (equal_ignoring_ascii_case(value, network.value)) {
        args_.network = network.network;
        return std::nullopt;
      }
    }
    UsageError error = usage_error(UsageErrorCase::InvalidNetworkValue, option);
    // Unlike the other two values, this one is not refused for bad UTF-8: if it matches no network
    // it is echoed with U+FFFD for the ill-formed parts, and the suggestion is sought from that
    // same text.
    error.text = base::to_utf8_lossy(value);
    error.values = listed_network_values();
    if (const auto match = closest_match(error.text, network_values))
      error.suggestion = std::string(*match);
    return error;
  }
  case CliOption::Count: {
    // Checked ahead of the digits, so a value with ill-formed bytes is reported as invalid Unicode
    // and not as an invalid digit.
    if (!base::is_valid_utf8(value))
      return invalid_unicode();
    if (const auto reason = parse_count(value, args_.count)) {
      UsageError error = usage_error(UsageErrorCase::InvalidCount, option);
      error.text = std::string(value);
      error.reason = std::string(*reason);
      return error;
    }
    return std::nullopt;
  }
  // An empty value is accepted, so "--secret=" leaves the optional set to an empty string,
  // distinct from the option not being given. The error for bad UTF-8 carries none of the value.
  case CliOption::Secret:
    if (!base::is_valid_utf8(value))
      return invalid_unicode();
    if (args_.secret)
      base::secure_wipe(args_.secret->data(), args_.secret->size());
    args_.secret = std::string(value);
    return std::nullopt;
  case CliOption::Json:
  case CliOption::Help:
  case CliOption::Version:
    break;
  }
  return std::nullopt;  // flags have no value to check
}

UsageError Parser::undeclared_long(std::string_view name) {
  // Must come before `given_` is copied below: in "--count 5 --jsn" it is what puts --count into
  // the usage line. Any error in the open option's value is dropped in favour of this one.
  settle_open_silently();
  UsageError error = usage_error(UsageErrorCase::UndeclaredOption);
  error.text = "--" + base::to_utf8_lossy(name);
  std::array<std::string_view, all_options.size()> names;
  std::transform(all_options.begin(), all_options.end(),
                 names.begin(), option_long_name);
  std::vector<CliOption> listed = given_;
  if (const auto match = closest_match(base::to_utf8_lossy(name), names)) {
    // Dereferenced without a check: this relies on `closest_match` returning one of `names`, which
    // are the long names of `all_options`.
    const CliOption suggested = *find_long_option(*match);
    error.suggestion = "--" + std::string(*match);
    listed.push_back(suggested);
  }
  error.usage = render_usage(invocation_, listed, styles_.stderr_styled);
  return error;
}

UsageError Parser::undeclared_short(std::string_view group) {
  settle_open_silently();
  // The whole first character is shown, even when it takes several bytes.
  const std::string_view first = group.substr(0, base::utf8_char_length(group));
  UsageError error = usage_error(UsageErrorCase::UndeclaredOption);
  // Appended rather than `"-" + text`: GCC 12 at -O3 takes that operator's
  // insert at the front for an overlapping copy and warns (-Wrestrict).
  error.text = "-";
  error.text += base::to_utf8_lossy(first);
  error.usage = generic_usage();
  return error;
}

UsageError Parser::stray(std::string_view argument) {
  settle_open_silently();
  UsageError error = usage_error(UsageErrorCase::StrayArgument);
  error.text = base::to_utf8_lossy(argument);
  error.usage = generic_usage();
  return error;
}

std::variant<Args, ParseExit> Parser::run() {
  for (std::size_t i = 1; i < argv_.size(); ++i) {
    const std::string_view argument = argv_[i];

    if (argument == "--") {
      // Not silent, unlike before a stray argument: "--count x -- y" reports the bad count, while
      // "--count x y" reports the stray y. "--secret --" is a missing value, as "--" is never
      // taken as one.
      if (auto error = settle_open())
        return refuse(*error);
      // Nothing is declared positional, so whatever follows is stray.
      if (i + 1 < argv_.size())
        return refuse(stray(argv_[i + 1]));
      break;
    }

    if (argument.size() > 2 && argument.starts_with("--")) {
      const std::string_view body = argument.substr(2);
      // Split at the first '=', so "--secret=a=b" has the value "a=b". Without one, `equals` is
      // npos and the name is the whole body.
      const std::size_t equals = body.find('=');
      const std::string_view name = body.substr(0, equals);
      std::optional<std::string_view> attached;
      if (equals != std::string_view::npos)
        attached = body.substr(equals + 1);

      const std::optional<CliOption> option = find_long_option(name);
      if (!option)
        return refuse(undeclared_long(name));

      if (option_takes_value(*option)) {
        // The earlier option is settled first, so its error is reported before any in this one,
        // and `open_` is free to be reused.
        if (auto error = settle_open())
          return refuse(*error);
        if (attached) {
          // An attached value is complete, so it is checked at once and never passes through
          // `open_`.
          if (auto error = settle(*option, attached))
            return refuse(*error);
        } else {
          open_ = Open{*option, std::nullopt};
        }
        continue;
      }

      if (attached) {
        // The usage line shows what was given before this argument; an
        // occurrence still waiting for its value is not among it.
        std::vector<CliOption> listed = given_;
        listed.push_back(*option);
        settle_open_silently();
        UsageError error = usage_error(UsageErrorCase::ValueForFlag, *option);
        error.text = base::to_utf8_lossy(*attached);
        error.usage = render_usage(invocation_, listed, styles_.stderr_styled);
        return refuse(error);
      }

      // Comes before the flag acts, so "--count x --help" reports the bad count instead of showing
      // help. What follows --help is never looked at.
      if (auto error = settle_open())
        return refuse(*error);
      switch (*option) {
      case CliOption::Help:
        return help(HelpLayout::Long);
      case CliOption::Version:
        return version();
      case CliOption::Json:
        // Waits for no value, so it is settled on the spot; a second --json is refused as
        // repeated.
        if (auto error = settle(*option, std::nullopt))
          return refuse(*error);
        continue;
      case CliOption::Network:
      case CliOption::Count:
      case CliOption::Secret:
        break;
      }
      continue;
    }

    // Tested before an open option can take the argument, so a separate value cannot start with a
    // dash: "--count -5" is refused as undeclared "-5"'s first character, "-5" itself here, and a
    // secret such as "-x" must be attached with '='. A lone "-" has size 1, passes on and can be a
    // value.
    if (argument.size() > 1 && argument.front() == '-') {
      // Only the first character of a group is ever acted on: "h" and "V"
      // end the parse, anything else is refused.
      const char first = argument[1];
      if (first != 'h' && first != 'V')
        return refuse(undeclared_short(argument.substr(1)));
      if (auto error = settle_open())
        return refuse(*error);
      return first == 'h' ? help(HelpLayout::Short) : version();
    }

    if (open_ && !open_->value) {
      // Only stored. The check waits for the next settling, which lets a stray argument right
      // after it take precedence over a bad value.
      open_->value = argument;
      continue;
    }
    return refuse(stray(argument));
  }

  // The last option may still be open, with or without its value. This must precede the test
  // below, since "--network" and its value as the final arguments reach `given_` only here.
  if (auto error = settle_open())
    return refuse(*error);
  if (!was_given(CliOption::Network)) {
    std::vector<CliOption> listed = given_;
    listed.push_back(CliOption::Network);
    UsageError error =
        usage_error(UsageErrorCase::MissingOption, CliOption::Network);
    error.usage = render_usage(invocation_, listed, styles_.stderr_styled);
    return refuse(error);
  }
  return std::move(args_);
}

}  // namespace

// Works in two passes: the first finds where --secret values are read, the second adds other
// arguments equal to such a value. For the arguments "--secret abc abc" after the program name it
// gives indexes 2 and 3, both at offset 0. The result has at most one place per argument, in
// argument order. The scan does not stop where the parse would, so values after --help are found
// too.
std::vector<ArgumentPlace> secret_places(
    std::span<const std::string_view> argv) {
  constexpr std::string_view option = "--secret";
  // What the parser takes as an option, and so never as a value.
  const auto is_option = [](std::string_view argument) {
    // Has to stay in step with the dash tests in `Parser::run`, including a lone "-" counting as a
    // value.
    return argument.size() > 1 && argument.front() == '-';
  };
  std::vector<ArgumentPlace> read;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string_view argument = argv[i];
    // For "--secret=abc" the offset is 8 + 1 = 9, the first byte after the '='. The pre-increment
    // in the other branch records the value's index and also skips it, so the value is not scanned
    // as an option.
    if (argument.size() > option.size() && argument.starts_with(option) &&
        argument[option.size()] == '=')
      read.push_back({i, option.size() + 1});
    else if (argument == option && i + 1 < argv.size() &&
             !is_option(argv[i + 1]))
      read.push_back({++i, 0});
  }
  std::vector<ArgumentPlace> places;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const auto read_here = std::find_if(
        read.begin(), read.end(),
        [&](const ArgumentPlace& place) { return place.index == i; });
    if (read_here != read.end()) {
      // An empty value, as in "--secret=", has its offset at the very end and is left out: there
      // are no bytes to point at.
      if (read_here->offset < argv[i].size())
        places.push_back(*read_here);
      continue;
    }
    const bool is_a_value =
        std::any_of(read.begin(), read.end(), [&](const ArgumentPlace& place) {
          const std::string_view value = argv[place.index].substr(place.offset);
          // Without the test for empty, "--secret=" would make every empty argument count as a
          // copy of the value.
          return !value.empty() && value == argv[i];
        });
    if (is_a_value)
      places.push_back({i, 0});
  }
  return places;
}

std::variant<Args, ParseExit> parse_args(std::span<const std::string_view> argv,
                                         StyleChoice styles) {
  return Parser(argv, styles).run();
}

std::variant<Args, ParseExit> Args::parse(int argc, const char* const* argv) {
  // Decided separately for each stream and passed in, so `parse_args` itself never asks about the
  // terminal.
  const StyleChoice styles{.stdout_styled = use_styles(OutputStream::Stdout),
                           .stderr_styled = use_styles(OutputStream::Stderr)};
  std::vector<std::string_view> arguments;
  // Also stops at a null pointer before `argc` is reached, since a string_view cannot be built
  // from null.
  for (int i = 0; i < argc && argv[i] != nullptr; ++i)
    arguments.emplace_back(argv[i]);
  return parse_args(arguments, styles);
}

}  // namespace olmet::keygen
