#ifndef OLMET_TESTING_TEST_SUPPORT_H_
#define OLMET_TESTING_TEST_SUPPORT_H_

// What the tests share: a guard for environment variables, temporary
// folders (temporary.h), hex input, and the program's fixed texts. The texts
// are spelled out here, never taken from the program, so that the tests
// compare the program against a copy of their own.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temporary.h"

namespace olmet::test_support {

namespace platform {

// Windows' C runtime has no setenv; the tests built there set no empty
// values (for which _putenv_s would unset).
inline void set_variable(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

inline void unset_variable(const char* name) {
#if defined(_WIN32)
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}

}  // namespace platform

/// Clears the named environment variables for the life of the object, then
/// gives each back the value it had, or its absence.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(std::initializer_list<std::string_view> names) {
    for (const std::string_view name : names) {
      std::string key(name);
      const char* value = std::getenv(key.c_str());
      saved_.emplace_back(
          std::move(key),
          value ? std::optional<std::string>(value) : std::nullopt);
      platform::unset_variable(saved_.back().first.c_str());
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value)
        platform::set_variable(name.c_str(), value->c_str());
      else
        platform::unset_variable(name.c_str());
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  /// Sets one of the guarded variables; a null `value` unsets it. Any other
  /// name fails the test: its value would outlive the guard.
  void set(std::string_view name, const char* value) const {
    for (const auto& saved : saved_) {
      if (saved.first != name)
        continue;
      if (value)
        platform::set_variable(saved.first.c_str(), value);
      else
        platform::unset_variable(saved.first.c_str());
      return;
    }
    ADD_FAILURE() << "not a guarded variable: " << name;
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

/// The bytes that `hex` spells, two digits each, either case. A text that is
/// not whole pairs of hex digits fails the test.
inline std::vector<std::uint8_t> bytes_from_hex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  if (hex.size() % 2 != 0) {
    ADD_FAILURE() << "odd number of hex digits: " << hex;
    return bytes;
  }
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const char* const pair = hex.data() + i;
    unsigned value = 0;
    // An unsigned value takes no sign, so only the two digits can match.
    const auto [end, error] = std::from_chars(pair, pair + 2, value, 16);
    if (error != std::errc() || end != pair + 2) {
      ADD_FAILURE() << "not hex at " << i << ": " << hex;
      return {};
    }
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return bytes;
}

/// The same for a text of exactly N bytes; any other length fails the test.
template <std::size_t N>
std::array<std::uint8_t, N> array_from_hex(std::string_view hex) {
  const std::vector<std::uint8_t> bytes = bytes_from_hex(hex);
  std::array<std::uint8_t, N> out{};
  if (bytes.size() != N) {
    ADD_FAILURE() << "expected " << N << " bytes, got " << bytes.size() << ": "
                  << hex;
    return out;
  }
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

/// The arguments of a run, quoted, for SCOPED_TRACE.
template <typename Strings>
std::string trace_of(const Strings& args) {
  std::string trace;
  for (const auto& arg : args)
    trace += testing::PrintToString(std::string(arg)) + " ";
  return trace;
}

/// A secret key and what it derives to. Secret 1 and the group order minus
/// 1 (the generator and its negation): their HASH160s and WIFs are widely
/// published, and the addresses put those hashes behind our prefixes
/// (computed independently with Python's hashlib).
struct KnownKey {
  std::string_view secret_hex;
  std::string_view hash160_hex;
  std::string_view mainnet_address, mainnet_wif;
  std::string_view testnet_address, testnet_wif;
};

inline constexpr KnownKey key_one = {
    "0000000000000000000000000000000000000000000000000000000000000001",
    "751e76e8199196d454941c45d1b3a323f1433bd6",
    "N1Bm72r9hZ9WvgLEDJiM3gPKNH4Ku4n3BGR",
    "KwDiBf89QgGbjEhKnhXJuH7LrciVrZi3qYjgd9M7rFU73sVHnoWn",
    "nmH2sBPxwa1KyUGqPf37WMsk9ZQrWM7uZ67",
    "cMahea7zqjxrtgAbB7LSGbcQUr1uX1ojuat9jZodMN87JcbXMTcA",
};

inline constexpr KnownKey key_order_minus_one = {
    "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140",
    "adde4c73c7b9cee17da6c7b3e2b2eea1a0dcbe67",
    "N1GwAgTkVitdU4bRXVa5biukL7sav2txKXz",
    "L5oLkpV3aqBjhki6LmvChTCV6odsp4SXM6FfU2Gppt5kFLaHLuZ9",
    "nmNCvq1ZjjkSWrY2hqtr4QQB7QE7XPk9spN",
    "cWALDjUu1tszsCBMjBjL4mhYj2wHUWYDR8Q8aSjLKzjkW5eBtpzu",
};

/// The order of the secp256k1 group: the first value that is no secret key.
inline constexpr std::string_view group_order_hex =
    "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";

// The program's fixed texts.

/// What follows keys printed as text, on standard error.
inline const std::string closing_warning =
    "\nKeep the private key. It is the only way to spend what is paid to the "
    "address, and nothing else in Corvane holds a copy.\n";

/// The hint lines that close an error or crash report, each with its line
/// feed.
inline const std::string trace_omitted_hint =
    "Stack trace omitted. Run with CORVANE_BACKTRACE=1 to display it.\n";
inline const std::string frame_filter_hint =
    "Run with CORVANE_BACKTRACE_ALL_FRAMES=1 to disable frame filtering.\n";
inline const std::string source_excerpt_hint =
    "Run with CORVANE_BACKTRACE=full to include source snippets.\n";
/// The hints of a report without its stack trace, and of one with it.
inline const std::string hints_without_trace =
    trace_omitted_hint + source_excerpt_hint;
inline const std::string hints_with_trace =
    frame_filter_hint + source_excerpt_hint;

/// The start of an error report for `message`, up to its stack trace or hints.
inline std::string error_report_head(std::string_view message) {
  return "Error: \n   0: \x1b[91m" + std::string(message) + "\x1b[0m\n\n";
}

/// The start of a crash report, up to its message.
inline const std::string crash_report_head =
    "\x1b[31mThe application panicked (crashed).\x1b[0m\nMessage:  \x1b[36m";

/// `piece` `times` times over.
inline std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i)
    out += piece;
  return out;
}

/// The heading line of a stack trace, without its indentation.
inline const std::string backtrace_rule =
    repeat("\u2501", 34) + " BACKTRACE " + repeat("\u2501", 35);

/// What --secret says of a text that is hex but no secret key.
inline const std::string invalid_secret_message =
    "--secret is not a valid secp256k1 secret key: malformed or out-of-range "
    "secret key";

/// The version line. The version itself is the build's, which has it from
/// the project's one statement of it.
inline const std::string version_line =
    std::string("corvane-keygen ") + OLMET_VERSION + "\n";

/// Pieces of a usage error: the generic usage line, the closing line (each
/// with the empty line before it), the network values under a network error,
/// and the message of a missing --network.
inline const std::string generic_usage =
    "\n\nUsage: corvane-keygen [OPTIONS] --network <NETWORK>";
inline const std::string more_info =
    "\n\nFor more information, try '--help'.\n";
inline const std::string network_values_line =
    "\n  [possible values: mainnet, testnet, regtest]";
inline const std::string missing_network =
    "error: the following required arguments were not provided:\n"
    "  --network <NETWORK>";

}  // namespace olmet::test_support

#endif  // OLMET_TESTING_TEST_SUPPORT_H_
