/*
 * Holds the constant table of option texts and the lookups that the help and the messages read it
 * through. A lookup turns the enumeration's value straight into an index, without a search or a
 * range check. What makes that sound is the compile-time check after the table: it ties the order
 * of the enumeration, of all_options and of the entries together, so an option has to be added to
 * all three at the same place.
 */
#include "bin/corvane-keygen/options.h"

#include <cstddef>

namespace olmet::keygen {
namespace {

// Sized by the list of options, so that a missing entry leaves one
// value-initialised, which the check below refuses.
constexpr std::array<OptionText, all_options.size()> option_texts = {{
    {CliOption::Network, "network", "NETWORK", '\0', "--network <NETWORK>",
     "The network to derive the address for", ""},
    {CliOption::Count, "count", "COUNT", '\0', "--count <COUNT>",
     "How many keys to generate", ""},
    {CliOption::Secret, "secret", "SECRET", '\0', "--secret <SECRET>",
     "Derive from this secret key, 32 bytes as hex, instead of generating one",
     "Derive from this secret key, 32 bytes as hex, instead of generating "
     "one.\n\nFor test vectors and for checking that a secret you hold derives "
     "the address you expect. Never pass a secret you use: a shell records its "
     "arguments, and so does the process list."},
    {CliOption::Json, "json", "", '\0', "--json",
     "Print each key as one line of JSON, with the fields `network`, "
     "`address`, `wif` and `secret_hex`, and nothing on standard error",
     "Print each key as one line of JSON, with the fields `network`, "
     "`address`, `wif` and `secret_hex`, and nothing on standard error.\n\nFor "
     "installers and other programs. The key is still printed in full, so its "
     "output needs the same care as the default output."},
    {CliOption::Help, "help", "", 'h', "--help",
     "Print help (see more with '--help')",
     "Print help (see a summary with '-h')"},
    {CliOption::Version, "version", "", 'V', "--version", "Print version", ""},
}};

// The table is read by the enumeration's value and listed in display order;
// an entry out of place, missing or named apart from its display would give
// one option another's texts.
static_assert([] {
  for (std::size_t i = 0; i < option_texts.size(); ++i) {
    const OptionText& text = option_texts[i];
    // A value-initialised entry has an empty long name, which is refused here even where its zero
    // option value would match the position.
    if (all_options[i] != static_cast<CliOption>(i) ||
        text.option != all_options[i] || text.long_name.empty())
      return false;
    const std::string_view display = text.display;
    if (!display.starts_with("--") ||
        display.substr(2, text.long_name.size()) != text.long_name)
      return false;
    // The prefix and the name have matched by now, so this start lies within the display and
    // substr cannot go out of range.
    const std::string_view rest = display.substr(2 + text.long_name.size());
    // A flag's display ends with its name. Otherwise the 3 counts the space and the two angle
    // brackets: " <COUNT>" has 5 + 3 = 8 characters. The help pads by the display but prints from
    // the names, so a different length would shift its column.
    if (text.value_name.empty()
            ? !rest.empty()
            : rest.size() != text.value_name.size() + 3 ||
                  rest.substr(2, text.value_name.size()) != text.value_name)
      return false;
  }
  return true;
}());

}  // namespace

const OptionText& option_text(CliOption option) {
  // The reference points into the constant table and stays valid for the whole run.
  return option_texts[static_cast<std::size_t>(option)];
}

std::string_view option_long_name(CliOption option) {
  return option_text(option).long_name;
}

std::string_view option_display(CliOption option) {
  return option_text(option).display;
}

bool option_takes_value(CliOption option) {
  // An empty value name is the one mark of a flag, so --json, --help and --version give false.
  return !option_text(option).value_name.empty();
}

}  // namespace olmet::keygen
