/*
 * Builds the usage line, the two help layouts and the version line as strings, and writes to no
 * stream itself. The option texts come from the table behind option_text and the network values
 * from the shared network list, so a new entry in either appears here without edits to the loops.
 * render_help embeds the generic form of render_usage, then walks the options in display order,
 * one line each in the short layout or indented paragraphs in the long one.
 */
#include "bin/corvane-keygen/help.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "bin/corvane-keygen/style.h"
#include "lib/network.h"

namespace olmet::keygen {
namespace {

constexpr std::string_view about_text =
    "Generates a Corvane transparent key and its address, offline";

// Ten spaces: where the long layout starts every line of a help text.
constexpr std::string_view long_indent = "          ";

// Both layouts print this text, so they cannot disagree. It is written by hand and not computed
// from the parser's default.
constexpr std::string_view count_default = "[default: 1]";

// The "--name" and " <VALUE>" halves of a display carry different roles.
std::string styled_display(CliOption option, bool styled) {
  const OptionText& text = option_text(option);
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
    out += c;
    // The indent follows a line feed, so the first line gets none and the caller must write it.
    if (c == '\n')
      out += long_indent;
  }
  return out;
}

// What the short layout adds after an option's help: the values it takes or
// the one it defaults to.
std::string short_extras(CliOption option) {
  switch (option) {
  case CliOption::Network: {
    std::string out = "[possible values: ";
    for (const NetworkInfo& network : networks) {
      // The separator goes before a value, and the first network is recognised by its enumeration
      // value, so networks must hold no network twice.
      if (network.network != networks.front().network)
        out += ", ";
      out += network.value;
    }
    out += ']';
    return out;
  }
  case CliOption::Count:
    return std::string(count_default);
  case CliOption::Secret:
  case CliOption::Json:
  case CliOption::Help:
  case CliOption::Version:
    break;
  }
  // An empty result tells render_help to leave out the brackets and the space before them.
  return {};
}

}  // namespace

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
  for (const CliOption option : given) {
    // The list starts with the network option, so one in given is dropped as a repeat: Count,
    // Network, Count gives --network and then --count.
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
  for (const CliOption option : all_options)
    help_column =
        std::max(help_column, 2 + 4 + option_display(option).size() + 2);

  for (const CliOption option : all_options) {
    const OptionText& text = option_text(option);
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
      // The padding is counted from the plain display, since styling may add bytes that take no
      // width. "--json" has 6 characters, so it gets 27 - 12 = 15 spaces.
      out.append(help_column - (2 + 4 + text.display.size()), ' ');
      out += text.short_help;
      if (const std::string brackets = short_extras(option);
          !brackets.empty()) {
        out += ' ';
        out += style(brackets, StyleRole::Context, styled);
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
      for (const NetworkInfo& network : networks) {
        out += '\n';
        out += long_indent;
        out += "- ";
        out += style(network.value, StyleRole::Literal, styled);
        out += ": ";
        out += network.help;
      }
      break;
    case CliOption::Count:
      // Both line feeds get the indent, so the default starts at the help text's column.
      out += indent_lines("\n\n");
      out += style(count_default, StyleRole::Context, styled);
      break;
    case CliOption::Secret:
    case CliOption::Json:
    case CliOption::Help:
    case CliOption::Version:
      break;
    }
    out += "\n\n";
  }

  // The long layout leaves a blank line after its last option; trimming to the last visible
  // character and adding one line feed gives both layouts the same ending.
  const std::size_t end = out.find_last_not_of(" \t\n\r\f\v");
  out.erase(end == std::string::npos ? 0 : end + 1);
  out += '\n';
  return out;
}

std::string render_version() {
  return std::string(command_name) + " " + std::string(command_version) + "\n";
}

}  // namespace olmet::keygen
