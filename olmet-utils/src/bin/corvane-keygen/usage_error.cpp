/*
 * Builds the complete message for one refused command line. After a fixed "error:" opening, the
 * error case picks the sentence, then up to three optional parts follow in a set order: possible
 * values, a tip and the usage line. A pointer to --help closes every message. The styling flag
 * goes unchanged into each style call, so styled and plain output share one wording.
 */
#include "bin/corvane-keygen/usage_error.h"

#include <cstddef>
#include <string_view>

#include "bin/corvane-keygen/style.h"

namespace olmet::keygen {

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
  // Looked up for every case; the undeclared, stray and Unicode cases leave the result unused.
  const std::string_view display = option_display(error.option);

  std::string out = style("error:", StyleRole::Error, styled);
  out += ' ';
  // There is no default label: an enumerator added without a case here would leave nothing after
  // "error: ".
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
    // Quotes the option's display form, not the word as typed.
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

  // Two values, mainnet and testnet, give "[possible values: mainnet, testnet]" on an indented
  // line of its own.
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
    // Only an undeclared option is called an argument; a suggestion with any other case is worded
    // as a value.
    const bool is_option = error.error_case == UsageErrorCase::UndeclaredOption;
    out += "\n\n  " + valid("tip:") + " a similar " +
           (is_option ? "argument" : "value") + " exists: '" +
           valid(*error.suggestion) + "'";
  }
  if (error.usage) {
    out += "\n\n" + style("Usage:", StyleRole::UsageHeading, styled) + " " +
           *error.usage;
  }
  out += "\n\nFor more information, try '" + literal("--help") + "'.\n";
  return out;
}

}  // namespace olmet::keygen
