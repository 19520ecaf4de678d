// Hiding a secret argument in the copies of the command line that Windows and
// its C runtime keep: the cutting of a line into arguments by the runtime's
// rules, and the search of every copy.
#include "process/windows/command_line.h"

#include <cstdlib>
#include <string_view>

// The C runtime's own copies of the command line, _acmdln and _wcmdln.
#include <process.h>
#include <windows.h>
// This one builds on windows.h.
#include <winternl.h>

#include "base/secure_wipe.h"
#include "process/platform.h"
#include "process/windows/wide_text.h"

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

namespace {

// Overwrites every occurrence of `value` in the characters [text, text +
// size) with asterisks.
template <typename Char>
void overwrite_all(Char* text, std::size_t size,
                   std::basic_string_view<Char> value) {
  if (text == nullptr || value.empty())
    return;
  std::basic_string_view<Char> whole(text, size);
  for (std::size_t at = whole.find(value); at != whole.npos;
       at = whole.find(value, at)) {
    for (std::size_t i = 0; i < value.size(); ++i)
      text[at + i] = Char('*');
    at += value.size();
  }
}

template <typename Char>
std::size_t length_of(const Char* text) {
  return text == nullptr ? 0 : std::char_traits<Char>::length(text);
}

// As GetCommandLineA made its copy of the line.
std::string ansi_from_wide(std::wstring_view text) {
  const int size =
      WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                          nullptr, 0, nullptr, nullptr);
  std::string ansi(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                        ansi.data(), size, nullptr, nullptr);
  return ansi;
}

// Whether `line`, cut by `rule`, gives exactly the arguments the runtime gave
// the program.
template <typename Char>
bool cuts_as_runtime(std::basic_string_view<Char> line, QuoteRule rule,
                     const std::vector<RawArgument>& arguments,
                     Char* const* argv) {
  if (argv == nullptr || arguments.size() != static_cast<std::size_t>(__argc))
    return false;
  bool same = true;
  for (std::size_t i = 0; same && i < arguments.size(); ++i) {
    std::basic_string<Char> text = argument_text(line, rule, arguments[i], i);
    same = argv[i] != nullptr && text == argv[i];
    base::secure_wipe(text.data(), text.size() * sizeof(Char));
  }
  return same;
}

// Hides argument `index` of the command line [line, line + size) from its
// character `offset` on. The line is cut by whichever reading of quote pairs
// gives the runtime's own arguments `argv`; where none does, the secret's
// text is searched for instead.
template <typename Char>
void conceal_in_line(Char* line, std::size_t size, Char* const* argv,
                     std::size_t index, std::size_t offset,
                     std::basic_string_view<Char> secret) {
  if (line == nullptr)
    return;
  const std::basic_string_view<Char> view(line, size);
  for (const QuoteRule rule :
       {QuoteRule::PairEndsQuote, QuoteRule::PairStaysQuoted}) {
    const std::vector<RawArgument> arguments = split_command_line(view, rule);
    if (!cuts_as_runtime(view, rule, arguments, argv))
      continue;
    if (index < arguments.size() &&
        conceal_argument_tail(std::span<Char>(line, size), rule,
                              arguments[index], offset))
      return;
    break;
  }
  overwrite_all(line, size, secret);
}

}  // namespace

namespace platform {

void conceal_in_command_line(std::size_t index, std::string_view prefix,
                             std::string_view secret) {
  // Other processes read the command line the system keeps in the process
  // environment block; the runtime and kernel32 keep copies of their own,
  // narrow and wide. In each, the characters that made the secret are found
  // by the runtime's own cutting of the line into arguments: with quotes or
  // backslashes in it, the line does not hold the secret's text.
  std::wstring wide_prefix = wide_from_utf8(prefix);
  std::wstring wide_secret = wide_from_utf8(secret);
  std::string narrow_secret = ansi_from_wide(wide_secret);
  const std::size_t wide_offset = wide_prefix.size();
  const std::size_t narrow_offset = ansi_from_wide(wide_prefix).size();
  const std::wstring_view wide_view(wide_secret);
  const std::string_view narrow_view(narrow_secret);

  const void* done[5] = {};
  std::size_t done_count = 0;
  // A buffer shared by two of the names below is hidden once: read again,
  // it no longer holds what the runtime cut.
  const auto first_time = [&](const void* line) {
    for (std::size_t i = 0; i < done_count; ++i)
      if (done[i] == line)
        return false;
    done[done_count++] = line;
    return true;
  };
  PROCESS_BASIC_INFORMATION basic{};
  if (NtQueryInformationProcess(GetCurrentProcess(), ProcessBasicInformation,
                                &basic, sizeof basic, nullptr) >= 0 &&
      basic.PebBaseAddress != nullptr &&
      basic.PebBaseAddress->ProcessParameters != nullptr) {
    const UNICODE_STRING& line =
        basic.PebBaseAddress->ProcessParameters->CommandLine;
    if (first_time(line.Buffer))
      conceal_in_line(line.Buffer, line.Length / sizeof(wchar_t), __wargv,
                      index, wide_offset, wide_view);
  }
  for (wchar_t* const line : {GetCommandLineW(), _wcmdln})
    if (first_time(line))
      conceal_in_line(line, length_of(line), __wargv, index, wide_offset,
                      wide_view);
  for (char* const line : {GetCommandLineA(), _acmdln})
    if (first_time(line))
      conceal_in_line(line, length_of(line), __argv, index, narrow_offset,
                      narrow_view);
  for (int i = 0; __argv != nullptr && i < __argc && __argv[i] != nullptr; ++i)
    overwrite_all(__argv[i], length_of(__argv[i]), narrow_view);
  for (int i = 0; __wargv != nullptr && i < __argc && __wargv[i] != nullptr;
       ++i)
    overwrite_all(__wargv[i], length_of(__wargv[i]), wide_view);
  base::secure_wipe(wide_secret.data(), wide_secret.size() * sizeof(wchar_t));
  base::secure_wipe(narrow_secret.data(), narrow_secret.size());
}

}  // namespace platform

}  // namespace olmet::process
