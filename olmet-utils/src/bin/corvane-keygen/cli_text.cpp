/*
 * Renders the help, usage, version and error texts of a command-line key generator, decides
 * whether they are styled, and finds the closest known word for a mistyped one. One constant
 * table, indexed by the option's enum value, feeds the help, usage and error renderers. They pass
 * their marked stretches through one styling helper, so plain and styled output differ only in
 * escape sequences. The renderers keep no state: the `styled` flag comes in as an argument, and an
 * error takes its usage line already rendered. Suggestions are scored in whole-number counts and
 * compared as exact fractions, so rounding cannot change a threshold or a tie.
 */
#include "bin/corvane-keygen/cli_text.h"

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "process/stdio.h"

namespace olmet::keygen {
namespace {

constexpr std::string_view about_text =
    "Generates a Corvane transparent key and its address, offline";

// Ten spaces: where the long layout starts every line of a help text.
constexpr std::string_view long_indent = "          ";

// One row of the option table. An empty view or '\0' means "absent", and the renderers branch on
// that.
struct OptionText {
  std::string_view long_name;
  std::string_view value_name;  // empty for a flag
  char short_name;              // '\0' for none
  // Must spell out `--long_name <VALUE>` exactly: styled_display rebuilds the same text from the
  // other fields, while the help column is measured on this one.
  std::string_view display;
  std::string_view short_help;
  std::string_view long_help;  // empty where the short text serves
  std::string_view extras;     // short layout only
};

// Rows stand in the order of the CliOption enumerators, because text_of uses the enumerator's
// value as the index. A row moved or inserted on one side alone gives options each other's texts.
constexpr std::array<OptionText, 6> option_texts = {{
    {"network", "NETWORK", '\0', "--network <NETWORK>",
     "The network to derive the address for", "",
     "[possible values: mainnet, testnet, regtest]"},
    {"count", "COUNT", '\0', "--count <COUNT>", "How many keys to generate", "",
     "[default: 1]"},
    {"secret", "SECRET", '\0', "--secret <SECRET>",
     "Derive from this secret key, 32 bytes as hex, instead of generating one",
     "Derive from this secret key, 32 bytes as hex, instead of generating "
     "one.\n\nFor test vectors and for checking that a secret you hold derives "
     "the address you expect. Never pass a secret you use: a shell records its "
     "arguments, and so does the process list.",
     ""},
    {"json", "", '\0', "--json",
     "Print each key as one line of JSON, with the fields `network`, "
     "`address`, `wif` and `secret_hex`, and nothing on standard error",
     "Print each key as one line of JSON, with the fields `network`, "
     "`address`, `wif` and `secret_hex`, and nothing on standard error.\n\nFor "
     "installers and other programs. The key is still printed in full, so its "
     "output needs the same care as the default output.",
     ""},
    {"help", "", 'h', "--help", "Print help (see more with '--help')",
     "Print help (see a summary with '-h')", ""},
    {"version", "", 'V', "--version", "Print version", "", ""},
}};

// Runs parallel to `network_values`: render_help pairs the two by index and takes its loop bound
// from this array, so both must grow together and keep one order.
constexpr std::array<std::string_view, 3> network_value_help = {
    "The production network. Addresses lead with `N1`",
    "The public test network. Addresses lead with `nm`",
    "A private network for local testing. It shares Testnet's encodings"};

// The index is not checked; a new enumerator needs its row before anything asks for its text.
const OptionText& text_of(CliOption option) {
  return option_texts[static_cast<std::size_t>(option)];
}

// An empty result marks a plain role, for which style() writes neither an opening sequence nor a
// reset.
std::string_view sgr_of(StyleRole role) {
  switch (role) {
  case StyleRole::Heading:
  case StyleRole::UsageHeading:
    return "\x1b[1m\x1b[4m";
  case StyleRole::Literal:
    return "\x1b[1m";
  case StyleRole::Error:
    return "\x1b[1m\x1b[31m";
  case StyleRole::Valid:
    return "\x1b[32m";
  case StyleRole::Invalid:
    return "\x1b[33m";
  case StyleRole::Placeholder:
  case StyleRole::Context:
    return "";
  }
  return "";
}

// The "--name" and " <VALUE>" halves of a display carry different roles.
std::string styled_display(CliOption option, bool styled) {
  const OptionText& text = text_of(option);
  std::string out = style(std::string("--").append(text.long_name),
                          StyleRole::Literal, styled);
  if (!text.value_name.empty()) {
    out += style(std::string(" <").append(text.value_name).append(">"),
                 StyleRole::Placeholder, styled);
  }
  return out;
}

// Help texts may hold paragraphs; each of their lines keeps the indent.
std::string indent_lines(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // The indent goes in after each line feed, even a final one or one before a blank line. The
    // first line gets none, so the caller writes that indent itself.
    out += c;
    if (c == '\n')
      out += long_indent;
  }
  return out;
}

// Greedy matching: each code point of `a` takes the first unused equal one of `b` within the
// window. For "net" and "testnet" the window is 7 / 2 - 1 = 2: 'n' finds nothing, 'e' takes place
// 1 and 't' takes place 0, which gives 2 matches.
JaroScore jaro_of(const std::u32string& a, const std::u32string& b) {
  JaroScore score;
  score.length_a = a.size();
  score.length_b = b.size();
  // The lengths are already stored, since value_of needs them to tell two empty texts (1) from one
  // empty text (0).
  if (a.empty() || b.empty())
    return score;
  const std::size_t half = std::max(a.size(), b.size()) / 2;
  // When neither text is longer than one code point, `half` is 0 and the unsigned subtraction
  // would wrap round; window 0 compares equal positions only.
  const std::size_t window = half > 0 ? half - 1 : 0;
  std::vector<bool> b_matched(b.size(), false);
  std::u32string a_matches;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t from = i > window ? i - window : 0;
    // Exclusive end. Where `a` runs far past the end of `b`, `from` reaches or passes `to` and the
    // inner loop does not run.
    const std::size_t to = std::min(i + window + 1, b.size());
    for (std::size_t j = from; j < to; ++j) {
      if (!b_matched[j] && b[j] == a[i]) {
        b_matched[j] = true;
        a_matches += a[i];
        break;
      }
    }
  }
  score.matches = a_matches.size();
  // Walks the matches in the order of `b` against their order in `a`. For "net" and "testnet" that
  // is "te" against "et": both places differ, which makes one transposition. `k` stays in range
  // because every marked place in `b` added one entry to `a_matches`.
  std::size_t out_of_order = 0;
  std::size_t k = 0;
  for (std::size_t j = 0; j < b.size(); ++j) {
    if (!b_matched[j])
      continue;
    if (b[j] != a_matches[k])
      ++out_of_order;
    ++k;
  }
  score.transpositions = out_of_order / 2;
  return score;
}

// Wide enough for the fraction of any two texts that fit in memory: its
// denominator is 3 * length_a * length_b * matches.
__extension__ typedef unsigned __int128 Wide;

// Not reduced to lowest terms. The denominator must not be 0, as compare_fractions divides by it
// at once.
struct Fraction {
  Wide numerator;
  Wide denominator;
};

Fraction value_of(const JaroScore& score) {
  if (score.length_a == 0 && score.length_b == 0)
    return {1, 1};
  // Also covers exactly one empty text, so the denominator below has no zero factor.
  if (score.matches == 0)
    return {0, 1};
  // Widened before multiplying; the products could wrap in std::size_t. With m = 2, lengths 3 and
  // 7 and one transposition, the result is (4 * 10 + 1 * 21) / (3 * 3 * 7 * 2) = 61/126.
  const Wide m = score.matches;
  const Wide a = score.length_a;
  const Wide b = score.length_b;
  // m/a + m/b + (m - t)/m over the common denominator a*b*m, then the mean.
  return {m * m * (a + b) + (m - score.transpositions) * a * b, 3 * a * b * m};
}

// Compares the whole parts, then the reciprocals of what is left over, which
// turns the order round: a continued-fraction walk that multiplies nothing,
// so no size of fraction can overflow it.
std::strong_ordering compare_fractions(Fraction x, Fraction y) {
  bool reversed = false;
  const auto oriented = [&](std::strong_ordering order) {
    return reversed ? 0 <=> order : order;
  };
  // Example: 61/126 against 7/10. Both whole parts are 0, so the reciprocals 126/61 and 10/7 are
  // compared; their whole parts 2 and 1 say "greater", and the one reversal turns that into
  // "less". The loop ends because the remainders shrink as in Euclid's algorithm.
  while (true) {
    const Wide whole_x = x.numerator / x.denominator;
    const Wide whole_y = y.numerator / y.denominator;
    if (whole_x != whole_y)
      return oriented(whole_x <=> whole_y);
    x.numerator %= x.denominator;
    y.numerator %= y.denominator;
    // With a zero on either side the numerators alone settle the order: two zeros are equal, and a
    // single zero is the smaller. This has to come before the swap, which would turn a zero
    // numerator into a divisor.
    if (x.numerator == 0 || y.numerator == 0)
      return oriented(x.numerator <=> y.numerator);
    x = {x.denominator, x.numerator};
    y = {y.denominator, y.numerator};
    reversed = !reversed;
  }
}

bool is_set(const char* value) {
  return value != nullptr;
}
bool is_set_nonempty(const char* value) {
  return value != nullptr && *value != '\0';
}


}  // namespace

std::string_view option_long_name(CliOption option) {
  return text_of(option).long_name;
}

std::string_view option_display(CliOption option) {
  return text_of(option).display;
}

bool option_takes_value(CliOption option) {
  return !text_of(option).value_name.empty();
}

std::string style(std::string_view text, StyleRole role, bool styled) {
  const std::string_view sgr = sgr_of(role);
  if (!styled || sgr.empty())
    return std::string(text);
  std::string out(sgr);
  out += text;
  // The reset ends all attributes, not just this role's, so styled stretches are joined side by
  // side and not nested.
  out += "\x1b[0m";
  return out;
}

std::string render_usage(std::string_view invocation,
                         std::span<const CliOption> given, bool styled) {
  std::string out = style(invocation, StyleRole::Literal, styled);
  if (given.empty()) {
    out += ' ';
    out += style("[OPTIONS]", StyleRole::Placeholder, styled);
    out += ' ';
    out += styled_display(CliOption::Network, styled);
    return out;
  }
  // The required option always leads; the rest follow in the order given.
  std::vector<CliOption> listed = {CliOption::Network};
  // Drops repeats as well as a given `--network`: Count, Network, Secret is listed as Network,
  // Count, Secret.
  for (const CliOption option : given) {
    if (std::find(listed.begin(), listed.end(), option) == listed.end())
      listed.push_back(option);
  }
  for (const CliOption option : listed) {
    out += ' ';
    out += styled_display(option, styled);
  }
  return out;
}

std::string render_help(HelpLayout layout, std::string_view invocation,
                        bool styled) {
  std::string out(about_text);
  out += "\n\n";
  out += style("Usage:", StyleRole::UsageHeading, styled);
  out += ' ';
  out += render_usage(invocation, {}, styled);
  out += "\n\n";
  out += style("Options:", StyleRole::Heading, styled);
  out += '\n';

  std::size_t help_column = 0;
  for (const OptionText& text : option_texts)
    help_column = std::max(help_column, 2 + 4 + text.display.size() + 2);

  for (const CliOption option : all_options) {
    const OptionText& text = text_of(option);
    out += "  ";
    if (text.short_name != '\0') {
      out +=
          style(std::string("-") + text.short_name, StyleRole::Literal, styled);
      out += ", ";
    } else {
      out += "    ";
    }
    out += styled_display(option, styled);

    if (layout == HelpLayout::Short) {
      // Measured on the plain display, since escape sequences take up bytes but no columns.
      // `--json` gets 27 - 12 = 15 spaces.
      out.append(help_column - (2 + 4 + text.display.size()), ' ');
      out += text.short_help;
      if (!text.extras.empty()) {
        out += ' ';
        out += style(text.extras, StyleRole::Context, styled);
      }
      out += '\n';
      continue;
    }

    out += '\n';
    out += long_indent;
    out +=
        indent_lines(text.long_help.empty() ? text.short_help : text.long_help);
    switch (option) {
    case CliOption::Network:
      out += "\n\n";
      out += long_indent;
      out += "Possible values:";
      for (std::size_t i = 0; i < network_value_help.size(); ++i) {
        out += '\n';
        out += long_indent;
        out += "- ";
        out += style(network_values[i], StyleRole::Literal, styled);
        out += ": ";
        out += network_value_help[i];
      }
      break;
    case CliOption::Count:
      // The blank line carries the ten spaces here, unlike the one before "Possible values:",
      // which is empty.
      out += indent_lines("\n\n");
      out += style("[default: 1]", StyleRole::Context, styled);
      break;
    case CliOption::Secret:
    case CliOption::Json:
    case CliOption::Help:
    case CliOption::Version:
      break;
    }
    out += "\n\n";
  }

  // Each entry ends with its own line feeds; cutting them all and adding one back gives both
  // layouts the same ending.
  const std::size_t end = out.find_last_not_of(" \t\n\r\f\v");
  out.erase(end == std::string::npos ? 0 : end + 1);
  out += '\n';
  return out;
}

std::string render_version() {
  return std::string(command_name) + " " + std::string(command_version) + "\n";
}

std::string render_usage_error(const UsageError& error, bool styled) {
  const auto invalid = [styled](std::string_view text) {
    return style(text, StyleRole::Invalid, styled);
  };
  const auto literal = [styled](std::string_view text) {
    return style(text, StyleRole::Literal, styled);
  };
  const auto valid = [styled](std::string_view text) {
    return style(text, StyleRole::Valid, styled);
  };
  // Looked up for every case, which works for those without an option because the field defaults
  // to a declared one.
  const std::string_view display = option_display(error.option);

  std::string out = style("error:", StyleRole::Error, styled);
  out += ' ';
  switch (error.error_case) {
  case UsageErrorCase::UndeclaredOption:
  case UsageErrorCase::StrayArgument:
    out += "unexpected argument '" + invalid(error.text) + "' found";
    break;
  case UsageErrorCase::MissingValue:
    out += "a value is required for '" + literal(display) +
           "' but none was supplied";
    break;
  case UsageErrorCase::InvalidNetworkValue:
    out += "invalid value '" + invalid(error.text) + "' for '" +
           literal(display) + "'";
    break;
  case UsageErrorCase::InvalidCount:
    out += "invalid value '" + invalid(error.text) + "' for '" +
           literal(display) + "': " + error.reason;
    break;
  case UsageErrorCase::RepeatedOption:
    out +=
        "the argument '" + invalid(display) + "' cannot be used multiple times";
    break;
  case UsageErrorCase::ValueForFlag:
    out += "unexpected value '" + invalid(error.text) + "' for '" +
           literal(display) + "' found; no more were expected";
    break;
  case UsageErrorCase::MissingOption:
    out += "the following required arguments were not provided:\n  ";
    out += valid(display);
    break;
  case UsageErrorCase::InvalidUnicode:
    out += "invalid UTF-8 was detected in one or more arguments";
    break;
  }

  // The blocks from here on depend on which fields are filled, not on the case, and always appear
  // in this order: values, tip, usage, closing hint.
  if (!error.values.empty()) {
    out += "\n  [possible values: ";
    for (std::size_t i = 0; i < error.values.size(); ++i) {
      if (i > 0)
        out += ", ";
      out += valid(error.values[i]);
    }
    out += ']';
  }
  if (error.suggestion) {
    const bool is_option = error.error_case == UsageErrorCase::UndeclaredOption;
    out += "\n\n  " + valid("tip:") + " a similar " +
           (is_option ? "argument" : "value") + " exists: '" +
           valid(*error.suggestion) + "'";
  }
  // Inserted as it stands, so it has to be rendered with the same `styled` value beforehand.
  if (error.usage) {
    out += "\n\n" + style("Usage:", StyleRole::UsageHeading, styled) + " " +
           *error.usage;
  }
  out += "\n\nFor more information, try '" + literal("--help") + "'.\n";
  return out;
}

JaroScore jaro_similarity(std::string_view a, std::string_view b) {
  return jaro_of(base::decode_utf8_lossy(a), base::decode_utf8_lossy(b));
}

std::strong_ordering compare_scores(const JaroScore& x, const JaroScore& y) {
  return compare_fractions(value_of(x), value_of(y));
}

// `denominator` must not be 0, as it is used as a divisor.
std::strong_ordering compare_score(const JaroScore& score,
                                   std::uint64_t numerator,
                                   std::uint64_t denominator) {
  return compare_fractions(value_of(score), {numerator, denominator});
}

// The result is a view of the winning candidate's characters, not a copy, so it is valid only as
// long as they are.
std::optional<std::string_view> closest_match(
    std::string_view text, std::span<const std::string_view> candidates) {
  const std::u32string given = base::decode_utf8_lossy(text);
  std::optional<std::string_view> best;
  // A default score has two zero lengths and so counts as 1, the highest value; the `!best` test
  // keeps it from being compared before a first candidate is accepted.
  JaroScore best_score;
  for (const std::string_view candidate : candidates) {
    const JaroScore score = jaro_of(given, base::decode_utf8_lossy(candidate));
    // Exact comparisons: in floating point a score of exactly 7/10 would pass
    // the threshold, and equal scores reached by different terms would not
    // tie. ">=" hands a tie to the later candidate.
    if (compare_score(score, 7, 10) > 0 &&
        (!best || compare_scores(score, best_score) >= 0)) {
      best = candidate;
      best_score = score;
    }
  }
  return best;
}

// The first rule that applies decides, so the order is the precedence: NO_COLOR beats
// CLICOLOR_FORCE, which beats CLICOLOR=0 and the terminal test.
bool use_styles_on(bool is_terminal) {
  if (is_set_nonempty(std::getenv("NO_COLOR")))
    return false;
  // Any non-empty value forces styles, even "0", and even when the stream is no terminal.
  if (is_set_nonempty(std::getenv("CLICOLOR_FORCE")))
    return true;
  const char* clicolor = std::getenv("CLICOLOR");
  // Only the exact text "0" switches styles off; "00" or an empty value does not.
  if (clicolor != nullptr && std::string_view(clicolor) == "0")
    return false;
  if (!is_terminal)
    return false;
  const char* term = std::getenv("TERM");
  // An unset or empty TERM counts as capable.
  if (term == nullptr || std::string_view(term) != "dumb")
    return true;
  // A dumb terminal gets styles only when asked for; CLICOLOR=0 left above.
  return is_set(clicolor) || is_set(std::getenv("CI"));
}

bool use_styles(OutputStream stream) {
  const process::Stream os_stream =
      stream == OutputStream::Stdout ? process::Stream::Stdout : process::Stream::Stderr;
  const bool styled = use_styles_on(process::is_terminal(os_stream));
  // The console is touched only when styles are wanted, which with CLICOLOR_FORCE includes a
  // stream that is not a terminal.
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
