#ifndef OLMET_FUZZ_FUZZ_CHECK_H_
#define OLMET_FUZZ_FUZZ_CHECK_H_

// The checks of the fuzz targets. A failed one says, before it aborts, which
// check it was and, for a comparison, both values it compared: a finding
// after hours of fuzzing is read from that message and the input libFuzzer
// keeps, without a debugger.

#include <concepts>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>

namespace olmet::fuzz {

/// `text` quoted, with every byte outside printable ASCII as \xHH, so that
/// the message shows exactly what was compared.
inline std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7f) {
      out += c;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    }
  }
  return out + "\"";
}

template <typename T>
std::string describe(const T& value);

template <typename T>
std::string describe_one(const T& value) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return quoted(value);
  } else if constexpr (std::same_as<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_enum_v<T>) {
    return "enum value " +
           std::to_string(static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (std::is_arithmetic_v<T>) {
    return std::to_string(value);
  } else if constexpr (std::ranges::range<T>) {
    std::string out = "{";
    for (const auto& element : value)
      out += (out.size() > 1 ? ", " : "") + describe(element);
    return out + "}";
  } else {
    return "(a value that cannot be shown)";
  }
}

template <typename T>
std::string describe_one(const std::optional<T>& value) {
  return value ? describe(*value) : "nullopt";
}

template <typename T>
std::string describe(const T& value) {
  return describe_one(value);
}

[[noreturn]] inline void fail(std::string_view what, std::string_view details,
                              const char* file, int line) {
  // clang 14 with GCC 12's library has no std::source_location.
  std::fprintf(stderr, "fuzz check failed at %s:%d: %.*s\n%.*s", file, line,
               static_cast<int>(what.size()), what.data(),
               static_cast<int>(details.size()), details.data());
  std::fflush(stderr);
  std::abort();
}

inline void check(bool holds, std::string_view expression, const char* file,
                  int line) {
  if (!holds)
    fail(expression, {}, file, line);
}

template <typename T>
void check_about(bool holds, const T& subject, std::string_view expression,
                 std::string_view subject_text, const char* file, int line) {
  if (!holds)
    fail(expression,
         "  where " + std::string(subject_text) + " = " + describe(subject) +
             "\n",
         file, line);
}

template <typename A, typename B>
void check_equal(const A& actual, const B& expected,
                 std::string_view actual_text, std::string_view expected_text,
                 const char* file, int line) {
  if (actual == expected)
    return;
  fail(std::string(actual_text) + " == " + std::string(expected_text),
       "  left:  " + describe(actual) + "\n  right: " + describe(expected) +
           "\n",
       file, line);
}

}  // namespace olmet::fuzz

#define FUZZ_CHECK(...)                                                        \
  ::olmet::fuzz::check(static_cast<bool>(__VA_ARGS__), #__VA_ARGS__, __FILE__, \
                       __LINE__)
// A check of a property of SUBJECT, which a failure shows.
#define FUZZ_CHECK_ABOUT(subject, ...)                                  \
  ::olmet::fuzz::check_about(static_cast<bool>(__VA_ARGS__), (subject), \
                             #__VA_ARGS__, #subject, __FILE__, __LINE__)
#define FUZZ_CHECK_EQ(actual, expected)                                \
  ::olmet::fuzz::check_equal((actual), (expected), #actual, #expected, \
                             __FILE__, __LINE__)

#endif  // OLMET_FUZZ_FUZZ_CHECK_H_
