#include "process/windows/command_line.h"

namespace olmet::process {
namespace {

template <typename Char>
bool is_blank(Char c) {
  return c == Char(' ') || c == Char('\t');
}

// The line as the runtime sees it: up to its first null character.
template <typename Char>
std::basic_string_view<Char> up_to_null(std::basic_string_view<Char> line) {
  return line.substr(0, line.find(Char(0)));
}

// One step of the runtime's reading of an argument after the first: a run
// of backslashes with the quote that may follow it, a pair of quotes inside
// a quoted part, or one other character. Only a step that starts where the
// previous one ended reads as the runtime reads.
struct Step {
  std::size_t end = 0;
  std::size_t backslashes = 0;  // the backslash characters it gives
  bool gives_quote = false;
  bool gives_itself = false;  // the character it starts with, as it is
  bool quoted_after = false;

  std::size_t count() const {
    return backslashes + (gives_quote ? 1 : 0) + (gives_itself ? 1 : 0);
  }
};

// 2n backslashes and a quote give n backslashes and open or close a quoted
// part; 2n+1 give n and a quote character; backslashes before anything else
// are themselves.
template <typename Char>
Step next_step(std::basic_string_view<Char> line, std::size_t at, bool quoted,
               QuoteRule rule) {
  Step step;
  step.quoted_after = quoted;
  std::size_t after_run = at;
  while (after_run < line.size() && line[after_run] == Char('\\'))
    ++after_run;
  const std::size_t run = after_run - at;
  if (after_run < line.size() && line[after_run] == Char('"')) {
    step.backslashes = run / 2;
    step.end = after_run + 1;
    if (run % 2 == 1) {
      step.gives_quote = true;
    } else if (quoted && step.end < line.size() &&
               line[step.end] == Char('"')) {
      step.gives_quote = true;
      step.end += 1;
      step.quoted_after = rule == QuoteRule::PairStaysQuoted;
    } else {
      step.quoted_after = !quoted;
    }
    return step;
  }
  if (run > 0) {
    step.backslashes = run;
    step.end = after_run;
    return step;
  }
  step.gives_itself = true;
  step.end = at + 1;
  return step;
}

template <typename Char>
bool ends_argument(std::basic_string_view<Char> line, std::size_t at,
                   bool quoted) {
  return at >= line.size() || (!quoted && is_blank(line[at]));
}

// Argument zero is a file name: whatever lies between a leading quote and
// the next one, or up to the first blank, as it is; backslashes are path
// separators there.
template <typename Char>
RawArgument program_name(std::basic_string_view<Char> line) {
  if (!line.empty() && line[0] == Char('"')) {
    const std::size_t close = line.find(Char('"'), 1);
    return {0, close == line.npos ? line.size() : close + 1};
  }
  std::size_t end = 0;
  while (end < line.size() && !is_blank(line[end]))
    ++end;
  return {0, end};
}

}  // namespace

template <typename Char>
std::vector<RawArgument> split_command_line(std::basic_string_view<Char> line,
                                            QuoteRule rule) {
  line = up_to_null(line);
  std::vector<RawArgument> arguments;
  if (line.empty())
    return arguments;
  arguments.push_back(program_name(line));
  std::size_t at = arguments.back().end;
  for (;;) {
    while (at < line.size() && is_blank(line[at]))
      ++at;
    if (at >= line.size())
      break;
    RawArgument argument{at, at};
    bool quoted = false;
    while (!ends_argument(line, at, quoted)) {
      const Step step = next_step(line, at, quoted, rule);
      at = step.end;
      quoted = step.quoted_after;
    }
    argument.end = at;
    arguments.push_back(argument);
  }
  return arguments;
}

template <typename Char>
std::basic_string<Char> argument_text(std::basic_string_view<Char> line,
                                      QuoteRule rule, RawArgument argument,
                                      std::size_t index) {
  line = up_to_null(line);
  std::basic_string<Char> text;
  // Never longer than its raw characters: reserved once, so that no copy of
  // a secret is left behind in a block given up while growing.
  text.reserve(argument.end - argument.begin);
  if (index == 0) {
    std::basic_string_view<Char> name =
        line.substr(argument.begin, argument.end - argument.begin);
    if (!name.empty() && name[0] == Char('"')) {
      name.remove_prefix(1);
      if (!name.empty() && name.back() == Char('"'))
        name.remove_suffix(1);
    }
    text.append(name);
    return text;
  }
  bool quoted = false;
  for (std::size_t at = argument.begin; at < argument.end;) {
    const Step step = next_step(line, at, quoted, rule);
    text.append(step.backslashes, Char('\\'));
    if (step.gives_quote)
      text.push_back(Char('"'));
    if (step.gives_itself)
      text.push_back(line[at]);
    at = step.end;
    quoted = step.quoted_after;
  }
  return text;
}

template <typename Char>
bool conceal_argument_tail(std::span<Char> line, QuoteRule rule,
                           RawArgument argument, std::size_t offset) {
  const std::basic_string_view<Char> view =
      up_to_null(std::basic_string_view<Char>(line.data(), line.size()));
  if (argument.begin == 0 || argument.end > view.size())
    return false;
  // The part to overwrite starts after the last step that gives characters
  // before `offset`: the quotes between those and the hidden part go with
  // it. A run of backslashes that gives characters on both sides goes whole.
  std::size_t from = argument.begin;
  bool quoted_at_from = false;
  std::size_t count = 0;
  bool reached = false;
  bool quoted = false;
  for (std::size_t at = argument.begin; at < argument.end;) {
    const Step step = next_step(view, at, quoted, rule);
    if (step.count() > 0) {
      if (count + step.count() > offset) {
        reached = true;
        break;
      }
      count += step.count();
      from = step.end;
      quoted_at_from = step.quoted_after;
    }
    at = step.end;
    quoted = step.quoted_after;
  }
  if (!reached)
    return false;
  for (std::size_t at = from; at < argument.end; ++at)
    line[at] = Char('*');
  // Inside quotes the argument would run on into the next one: a quote
  // closes it where it closed before.
  if (quoted_at_from && argument.end < view.size())
    line[argument.end - 1] = Char('"');
  return true;
}

template std::vector<RawArgument> split_command_line(std::string_view,
                                                     QuoteRule);
template std::vector<RawArgument> split_command_line(std::wstring_view,
                                                     QuoteRule);
template std::string argument_text(std::string_view, QuoteRule, RawArgument,
                                   std::size_t);
template std::wstring argument_text(std::wstring_view, QuoteRule, RawArgument,
                                    std::size_t);
template bool conceal_argument_tail(std::span<char>, QuoteRule, RawArgument,
                                    std::size_t);
template bool conceal_argument_tail(std::span<wchar_t>, QuoteRule, RawArgument,
                                    std::size_t);

}  // namespace olmet::process
