// The stack-trace section: filters, markers, colours and source excerpts, the
// same on every platform; capture is each platform's own.
#include "report/stack_trace.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sgr.h"
#include "base/utf8.h"
#include "report/source_file.h"
#include "report/stack_trace_format.h"
#include "report/trace_settings.h"

namespace olmet::report {

namespace trace_format {
namespace {

constexpr std::string_view own_code_colour = base::sgr::bright_red;
constexpr std::string_view foreign_code_colour = base::sgr::green;
constexpr std::string_view position_colour = base::sgr::magenta;
constexpr std::string_view active_line_colour = base::sgr::bold_white;
constexpr std::string_view marker_colour = base::sgr::bright_cyan;

// Every source file of ours has this in its path as compiled.
constexpr std::string_view own_source_tree = "/olmet-utils/src/";

constexpr std::size_t section_width = 80;
constexpr unsigned excerpt_lines = 5;
constexpr unsigned excerpt_lines_before = 2;
// A longer source line is cut: the excerpt is there to place the entry, and
// a generated or hostile file must not grow the report without end.
constexpr std::size_t max_excerpt_line_bytes = 1024;
// Reading stops here, wherever the excerpt is: no source file worth showing
// puts its line that far in, and a pseudo-file may never end.
constexpr std::size_t max_scanned_bytes = std::size_t{64} << 20;

std::string paint(std::string_view colour, std::string_view text) {
  std::string out;
  out.reserve(colour.size() + text.size() + base::sgr::reset.size());
  out += colour;
  out += text;
  out += base::sgr::reset;
  return out;
}

std::string decimal(std::size_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string right_aligned(std::size_t value, std::size_t width) {
  std::string digits = decimal(value);
  if (digits.size() < width)
    digits.insert(0, width - digits.size(), ' ');
  return digits;
}

bool starts_word(std::string_view name, std::size_t at) {
  if (at == 0)
    return true;
  const char before = name[at - 1];
  return before == ':' || before == ' ' || before == '(' || before == '<' ||
         before == ',';
}

// The characters an operator's symbol is made of, as in "operator<<=".
bool is_operator_symbol(char c) {
  return std::string_view("<>=!+-*/%^&|~,[]").find(c) != std::string_view::npos;
}

// Splits "a\nb" into lines and indents the non-empty ones.
std::string indent_lines(std::string_view body) {
  std::string out;
  out.reserve(body.size() + 64);
  std::size_t begin = 0;
  while (true) {
    const std::size_t end = body.find('\n', begin);
    const std::string_view line = body.substr(
        begin,
        end == std::string_view::npos ? std::string_view::npos : end - begin);
    if (!line.empty())
      out += "  ";
    out += line;
    if (end == std::string_view::npos)
      break;
    out += '\n';
    begin = end + 1;
  }
  return out;
}

}  // namespace

bool shows_all_frames(const char* value) {
  if (value == nullptr)
    return false;
  const std::string_view text = value;
  return text == "1" || text == "on" || text == "y";
}

std::string_view qualified_name(std::string_view name) {
  constexpr std::string_view anonymous = "(anonymous namespace)";
  constexpr std::string_view operator_word = "operator";
  std::size_t start = 0;
  std::size_t end = name.size();
  int depth = 0;
  std::size_t i = 0;
  while (i < name.size()) {
    const std::string_view rest = name.substr(i);
    if (rest.starts_with(anonymous)) {
      i += anonymous.size();
      continue;
    }
    // An operator's symbol ("operator<", "operator()") or the space of
    // "operator new" must not count as brackets or as the return type's end.
    if (depth == 0 && rest.starts_with(operator_word) && starts_word(name, i)) {
      i += operator_word.size();
      if (name.substr(i).starts_with("()"))
        i += 2;
      else if (i < name.size() && name[i] == ' ')
        ++i;
      else
        while (i < name.size() && is_operator_symbol(name[i]))
          ++i;
      continue;
    }
    const char c = name[i];
    if (c == '(' && depth == 0) {
      end = i;
      break;
    }
    if (c == '<' || c == '(' || c == '[' || c == '{')
      ++depth;
    else if ((c == '>' || c == ')' || c == ']' || c == '}') && depth > 0)
      --depth;
    else if (c == ' ' && depth == 0)
      start = i + 1;
    ++i;
  }
  return name.substr(start, end - start);
}

bool is_own_function(std::string_view name) {
  const std::string_view qualified = qualified_name(name);
  return qualified == "main" || qualified.starts_with("olmet::");
}

bool is_own_entry(const StackEntry& entry) {
  if (!entry.function)
    return false;
  if (is_own_function(*entry.function))
    return true;
  const bool bare =
      qualified_name(*entry.function).find("::") == std::string_view::npos;
  return bare && entry.file &&
         entry.file->find(own_source_tree) != std::string::npos;
}

bool is_report_function(std::string_view name) {
  return qualified_name(name).starts_with("olmet::report::");
}

std::vector<std::size_t> filtered_positions(const StackTrace& trace) {
  // Start-up filter, bottom: nothing below main is the program's. Where the
  // capture knew main's frame by its address, that holds even for a program
  // without symbols; else main is known by its name.
  std::size_t end = trace.size();
  const auto start_up = std::find_if(
      trace.begin(), trace.end(),
      [](const StackEntry& entry) { return entry.below_main; });
  if (start_up != trace.end()) {
    end = static_cast<std::size_t>(start_up - trace.begin());
  } else {
    for (std::size_t i = 0; i < trace.size(); ++i) {
      if (trace[i].function && qualified_name(*trace[i].function) == "main") {
        end = i + 1;
        break;
      }
    }
  }
  // Start-up filter, top: the machinery is the report entries that lead the
  // stack. Debug information without namespaces leaves the report's
  // internal helpers with bare names ("write_report"), so nameless and
  // unqualified entries do not end that run; the first qualified name outside
  // the report does, and the run ends at its last report entry.
  std::size_t begin = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (!trace[i].function)
      continue;
    if (is_report_function(*trace[i].function))
      begin = i + 1;
    else if (qualified_name(*trace[i].function).find("::") !=
             std::string_view::npos)
      break;
  }
  // Report filter.
  std::vector<std::size_t> kept;
  for (std::size_t i = begin; i < end; ++i) {
    if (trace[i].function && !is_report_function(*trace[i].function))
      kept.push_back(i);
  }
  return kept;
}

std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    // Continuation bytes (10xxxxxx) do not start a character.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
      ++count;
  }
  return count;
}

std::string centre(std::string_view text, std::size_t width,
                   std::string_view fill) {
  const std::size_t used = count_characters(text);
  const std::size_t leftover = used < width ? width - used : 0;
  const std::size_t left = leftover / 2;
  std::string out;
  out.reserve(text.size() + leftover * fill.size());
  for (std::size_t i = 0; i < left; ++i)
    out += fill;
  out += text;
  for (std::size_t i = left; i < leftover; ++i)
    out += fill;
  return out;
}

std::string rule_line() {
  return centre(" BACKTRACE ", section_width, "\u2501");
}

std::string hidden_marker(std::size_t hidden) {
  std::string text = "\u22EE ";
  text += decimal(hidden);
  text += hidden == 1 ? " frame" : " frames";
  text += " hidden \u22EE";
  return paint(marker_colour, centre(text, section_width, " "));
}

std::string format_entry(std::size_t number, const StackEntry& entry) {
  std::string out = right_aligned(number, 2);
  out += ": ";
  if (entry.function)
    out += paint(is_own_entry(entry) ? own_code_colour : foreign_code_colour,
                 *entry.function);
  else
    out += paint(foreign_code_colour, "<unknown>");
  out += "\n    at ";
  out += paint(position_colour, entry.file ? std::string_view(*entry.file)
                                           : "<unknown source file>");
  out += ':';
  out += paint(position_colour,
               entry.line ? decimal(*entry.line) : "<unknown line>");
  return out;
}

std::optional<std::string> excerpt_path(const StackEntry& entry) {
  if (!entry.file || entry.file->empty())
    return std::nullopt;
  if (entry.file->front() == '/')
    return *entry.file;
  if (!entry.directory || entry.directory->empty() ||
      entry.directory->front() != '/')
    return std::nullopt;
  std::string path = *entry.directory;
  if (path.back() != '/')
    path += '/';
  path += *entry.file;
  return path;
}

std::string format_excerpt(const std::string& path, unsigned line) {
  if (line == 0 || path.empty() || path.front() != '/')
    return {};
  const unsigned first =
      line > excerpt_lines_before ? line - excerpt_lines_before : 1;
  const std::uint64_t last = std::uint64_t{first} + excerpt_lines - 1;
  std::vector<std::string> texts;
  std::string current;  // the line being read, at most one byte over the cap
  bool pending = false;  // bytes read since the last line feed
  unsigned number = 1;
  std::size_t scanned = 0;
  bool done = false;
  bool too_long = false;
  const bool read = read_regular_file(path, [&](std::string_view chunk) {
    scanned += chunk.size();
    if (scanned > max_scanned_bytes) {
      too_long = true;
      return false;
    }
    while (!chunk.empty()) {
      const std::size_t feed = chunk.find('\n');
      const std::string_view piece = chunk.substr(0, feed);
      pending = pending || !piece.empty();
      if (number >= first && current.size() <= max_excerpt_line_bytes)
        current.append(
            piece.substr(0, max_excerpt_line_bytes + 1 - current.size()));
      if (feed == std::string_view::npos)
        break;
      chunk.remove_prefix(feed + 1);
      if (number >= first)
        texts.push_back(std::move(current));
      current.clear();
      pending = false;
      if (number == last) {
        done = true;
        return false;
      }
      ++number;
    }
    return true;
  });
  if (!read || too_long)
    return {};
  // A last line without a line feed.
  if (!done && pending && number >= first)
    texts.push_back(std::move(current));

  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::string& text = texts[i];
    if (text.size() > max_excerpt_line_bytes) {
      text.resize(base::utf8_prefix_length(text, max_excerpt_line_bytes));
      text += "\u2026";
    } else if (!text.empty() && text.back() == '\r') {
      // A CRLF file must not put a carriage return into the report.
      text.pop_back();
    }
    const unsigned shown = first + static_cast<unsigned>(i);
    if (i > 0)
      out += '\n';
    if (shown == line)
      out += paint(active_line_colour, right_aligned(shown, 8) + " > " + text);
    else
      out += right_aligned(shown, 8) + " \u2502 " + text;
  }
  return out;
}

std::string format_section(const StackTrace& trace, TraceLevel level,
                           bool all_frames) {
  std::vector<std::size_t> shown;
  if (all_frames) {
    shown.resize(trace.size());
    for (std::size_t i = 0; i < trace.size(); ++i)
      shown[i] = i;
  } else {
    shown = filtered_positions(trace);
  }

  std::string body = rule_line();
  if (shown.empty()) {
    body += "\n<empty backtrace>";
    return indent_lines(body);
  }
  std::size_t next = 0;  // position expected if nothing were hidden
  for (const std::size_t position : shown) {
    body += '\n';
    if (position > next) {
      body += hidden_marker(position - next);
      body += '\n';
    }
    const StackEntry& entry = trace[position];
    body += format_entry(position + 1, entry);
    if (level == TraceLevel::Full && entry.line) {
      const std::optional<std::string> path = excerpt_path(entry);
      const std::string excerpt =
          path ? format_excerpt(*path, *entry.line) : std::string();
      if (!excerpt.empty()) {
        body += '\n';
        body += excerpt;
      }
    }
    next = position + 1;
  }
  if (next < trace.size()) {
    body += '\n';
    body += hidden_marker(trace.size() - next);
  }
  return indent_lines(body);
}

}  // namespace trace_format

void write_stack_trace_section(std::string& out, const StackTrace& trace,
                               TraceLevel level) {
  out += trace_format::format_section(trace, level,
                                      trace_settings().all_frames);
}

}  // namespace olmet::report
