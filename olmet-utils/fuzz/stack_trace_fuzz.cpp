// libFuzzer target for the layout of the stack-trace section, on made-up
// stacks: odd function and file names (line feeds, invalid UTF-8, names that
// look like the section's own lines), missing parts and any line number.
// Source excerpts are left out: they read files.
//
// The section is read back and must hold: every non-empty line indented by
// two spaces; the exact rule line; each entry numbered by its place in the
// stack, in order, with its name and position exactly; a marker exactly
// where entries are hidden, counting them, so that entries and hidden ones
// add up to the stack; and the filters keeping main and dropping nameless
// and report entries.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/stack_trace.h"
#include "report/stack_trace_format.h"
#include "fuzz_check.h"

namespace {

using olmet::report::StackEntry;
using olmet::report::StackTrace;
namespace format = olmet::report::trace_format;

// Names from real stacks, so that the filters meet what they look for.
constexpr std::string_view known_names[] = {
    "main",
    "_start",
    "__libc_start_main",
    "olmet::report::fatal_error(std::basic_string_view<char, "
    "std::char_traits<char> >, olmet::report::SourceLocation)",
    "olmet::report::RunError::make(std::__cxx11::basic_string<char, "
    "std::char_traits<char>, std::allocator<char> >)",
    "olmet::report::(anonymous namespace)::write_report()",
    "olmet::keygen::run(olmet::keygen::Args const&)",
    "olmet::keygen::(anonymous namespace)::fill_from_os(std::span<unsigned "
    "char, 18446744073709551615ul>)",
    "void olmet::report::print<int>(int)",
    "std::vector<int, std::allocator<int> >::push_back(int const&)",
    "operator new(unsigned long)",
    "bool operator< <olmet::X>(olmet::X const&, olmet::X const&)",
    "write_report",
};

// Reads the input front to back; past its end every read gives zeros.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size)
      : data_(data), size_(size) {}

  bool done() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string text() {
    std::string out;
    const std::size_t length = byte();
    while (out.size() < length && !done())
      out += static_cast<char>(byte());
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

StackEntry read_entry(Reader& in) {
  const std::uint8_t parts = in.byte();
  StackEntry entry;
  if (parts & 1) {
    if (parts & 8) {
      std::string name(known_names[in.byte() % std::size(known_names)]);
      if (parts & 16)
        name += in.text();
      entry.function = name;
    } else {
      entry.function = in.text();
    }
  }
  if (parts & 2)
    entry.file = in.text();
  if (parts & 4) {
    unsigned line = 0;
    for (int i = 0; i < 4; ++i)
      line = line << 8 | in.byte();
    entry.line = line;
  }
  return entry;
}

// Consumes `expected` at the front of `rest`.
void expect(std::string_view& rest, std::string_view expected) {
  FUZZ_CHECK_EQ(rest.substr(0, expected.size()), expected);
  rest.remove_prefix(expected.size());
}

std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text)
    count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// Reads a hidden-entries marker at the front of `rest` and returns its count.
std::size_t read_marker(std::string_view& rest) {
  expect(rest, "\x1b[96m");
  const std::size_t end = rest.find("\x1b[0m");
  FUZZ_CHECK_ABOUT(rest, end != std::string_view::npos);
  std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end + 4);
  // Centred in 80 characters with spaces, an odd one over on the right.
  FUZZ_CHECK_EQ(characters(line), 80u);
  const std::size_t left = line.find_first_not_of(' ');
  FUZZ_CHECK_ABOUT(line, left != std::string_view::npos);
  const std::size_t right = line.size() - 1 - line.find_last_not_of(' ');
  FUZZ_CHECK_ABOUT(line, right == left || right == left + 1);
  line = line.substr(left, line.size() - left - right);
  expect(line, "\u22EE ");
  const std::size_t digits = line.find_first_not_of("0123456789");
  FUZZ_CHECK_ABOUT(line, digits > 0 && digits != std::string_view::npos &&
                             line[0] != '0');
  const std::size_t hidden = std::stoul(std::string(line.substr(0, digits)));
  line.remove_prefix(digits);
  FUZZ_CHECK_EQ(line, (hidden == 1 ? " frame hidden \u22EE" : " frames hidden \u22EE"));
  return hidden;
}

std::string decimal(std::uint64_t value) {
  return std::to_string(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  Reader in(data, size);
  const bool all_frames = (in.byte() & 1) != 0;
  StackTrace trace;
  while (!in.done())
    trace.push_back(read_entry(in));

  const std::string section = format::format_section(
      trace, olmet::report::TraceLevel::Frames, all_frames);

  // Take the indent off every non-empty line.
  std::string body;
  for (std::size_t begin = 0;;) {
    const std::size_t end = section.find('\n', begin);
    const std::string_view line = std::string_view(section).substr(
        begin, end == std::string::npos ? std::string::npos : end - begin);
    if (!line.empty()) {
      FUZZ_CHECK_ABOUT(line, line.starts_with("  "));
      body += line.substr(2);
    }
    if (end == std::string::npos)
      break;
    body += '\n';
    begin = end + 1;
  }

  std::string_view rest = body;
  std::string rule;
  for (int i = 0; i < 34; ++i)
    rule += "\u2501";
  rule += " BACKTRACE ";
  for (int i = 0; i < 35; ++i)
    rule += "\u2501";
  expect(rest, rule);

  if (rest == "\n<empty backtrace>") {
    FUZZ_CHECK(all_frames ? trace.empty()
                     : format::filtered_positions(trace).empty());
    return 0;
  }

  std::vector<std::size_t> shown;  // entry numbers, from 1
  std::size_t accounted = 0;       // entries shown or counted by a marker
  std::optional<std::size_t> marker;
  while (!rest.empty()) {
    expect(rest, "\n");
    if (rest.starts_with("\x1b[96m")) {
      FUZZ_CHECK(!marker);  // never two markers in a row
      marker = read_marker(rest);
      accounted += *marker;
      continue;
    }
    // "NN: " with the number right-aligned in two columns.
    const std::size_t colon = rest.find(": ");
    FUZZ_CHECK_ABOUT(rest, colon != std::string_view::npos && colon >= 2);
    std::string_view number = rest.substr(0, colon);
    if (number.front() == ' ') {
      FUZZ_CHECK_EQ(number.size(), 2u);
      number.remove_prefix(1);
    }
    FUZZ_CHECK_ABOUT(number, number.find_first_not_of("0123456789") ==
                                     std::string_view::npos &&
                                 number.front() != '0');
    const std::size_t n = std::stoul(std::string(number));
    rest.remove_prefix(colon + 2);
    FUZZ_CHECK_ABOUT(n, n >= 1 && n <= trace.size());
    const std::size_t previous = shown.empty() ? 0 : shown.back();
    FUZZ_CHECK_ABOUT(previous, n > previous);
    // A marker stands exactly before each run of hidden entries.
    FUZZ_CHECK_EQ(marker.value_or(0), n - previous - 1);
    marker.reset();
    shown.push_back(n);
    ++accounted;

    const StackEntry& entry = trace[n - 1];
    expect(rest, format::is_own_entry(entry) ? "\x1b[91m" : "\x1b[32m");
    expect(rest,
           entry.function ? std::string_view(*entry.function) : "<unknown>");
    expect(rest, "\x1b[0m\n    at \x1b[35m");
    expect(rest, entry.file ? std::string_view(*entry.file)
                            : "<unknown source file>");
    expect(rest, "\x1b[0m:\x1b[35m");
    expect(rest, entry.line ? decimal(*entry.line) : "<unknown line>");
    expect(rest, "\x1b[0m");
  }
  FUZZ_CHECK(!shown.empty());
  // The entries below the last one shown are counted by the last marker.
  FUZZ_CHECK_EQ(marker.value_or(0), trace.size() - shown.back());
  FUZZ_CHECK_EQ(accounted, trace.size());

  if (all_frames) {
    FUZZ_CHECK_EQ(shown.size(), trace.size());
    return 0;
  }
  std::optional<std::size_t> main_number;
  for (std::size_t i = 0; i < trace.size() && !main_number; ++i) {
    if (trace[i].function &&
        format::qualified_name(*trace[i].function) == "main")
      main_number = i + 1;
  }
  for (const std::size_t n : shown) {
    const StackEntry& entry = trace[n - 1];
    FUZZ_CHECK(entry.function && !format::is_report_function(*entry.function));
    FUZZ_CHECK(!main_number || n <= *main_number);
  }
  if (main_number) {
    FUZZ_CHECK(std::find(shown.begin(), shown.end(), *main_number) != shown.end());
  }
  return 0;
}
