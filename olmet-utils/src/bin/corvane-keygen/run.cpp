#include "bin/corvane-keygen/run.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

#include "bin/corvane-keygen/json_line.h"
#include "process/process.h"
#include "process/random.h"
#include "process/secure_wipe.h"
#include "process/stdio.h"
#include "report/error_report.h"
#include "report/output.h"

namespace olmet::keygen {
namespace {

constexpr std::string_view hex_digits = "0123456789abcdef";

constexpr std::string_view closing_warning =
    "Keep the private key. It is the only way to spend what is paid to the "
    "address, and nothing else in Corvane holds a copy.\n";

// Length in bytes of the Unicode white-space character at the start of
// `text`, or 0 when it starts with anything else.
std::size_t leading_space(std::string_view text) {
  if (text.empty())
    return 0;
  const auto b = [&](std::size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
  };
  const unsigned c0 = b(0);
  if ((c0 >= 0x09 && c0 <= 0x0D) || c0 == 0x20)
    return 1;
  if (c0 == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0))
    return 2;  // U+0085, U+00A0
  if (c0 == 0xE1 && b(1) == 0x9A && b(2) == 0x80)
    return 3;  // U+1680
  if (c0 == 0xE2 && b(1) == 0x80 &&
      (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF) &&
      b(2) >= 0x80)
    return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
  if (c0 == 0xE2 && b(1) == 0x81 && b(2) == 0x9F)
    return 3;  // U+205F
  if (c0 == 0xE3 && b(1) == 0x80 && b(2) == 0x80)
    return 3;  // U+3000
  return 0;
}

// Length in bytes of the Unicode white-space character that ends `text`, or 0.
std::size_t trailing_space(std::string_view text) {
  // A UTF-8 character is at most 3 bytes among the white-space ones; try the
  // last one, two and three bytes as the start of the final character.
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    const std::string_view tail = text.substr(text.size() - length);
    if (leading_space(tail) == length)
      return length;
  }
  return 0;
}

std::string_view trim_unicode_space(std::string_view text) {
  while (const std::size_t n = leading_space(text))
    text.remove_prefix(n);
  while (const std::size_t n = trailing_space(text))
    text.remove_suffix(n);
  return text;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// The byte as a character literal: the character whose code point is the
// byte's value, with the usual escapes, between single quotes.
std::string char_literal(unsigned char byte) {
  std::string text = "'";
  switch (byte) {
  case '\t': text += "\\t"; break;
  case '\n': text += "\\n"; break;
  case '\r': text += "\\r"; break;
  case '\0': text += "\\0"; break;
  case '\'': text += "\\'"; break;
  case '\\': text += "\\\\"; break;
  default:
    if (byte < 0x20 || byte == 0x7F) {
      text += "\\u{";
      if (byte >= 0x10)
        text += hex_digits[byte >> 4];
      text += hex_digits[byte & 0x0F];
      text += '}';
    } else if (byte < 0x80) {
      text += static_cast<char>(byte);
    } else {
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  text += '\'';
  return text;
}

report::RunError hex_error(std::string_view hex_message) {
  return report::RunError::make("--secret is not hex: " + std::string(hex_message));
}

}  // namespace

std::string_view display_name(Network network) {
  switch (network) {
  case Network::Mainnet: return "Mainnet";
  case Network::Testnet: return "Testnet";
  case Network::Regtest: return "Regtest";
  }
  report::fatal_error("a network outside its enumeration");
}

std::string encode_hex(std::span<const std::uint8_t> bytes) {
  std::string text(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    text[2 * i] = hex_digits[bytes[i] >> 4];
    text[2 * i + 1] = hex_digits[bytes[i] & 0x0F];
  }
  return text;
}

Secret generate_secret() {
  Secret secret;
  // A rejection happens with probability below 2^-127; drawing afresh keeps
  // the accepted secret uniform over the valid range.
  do {
    if (const int error = process::take_random(secret); error != 0) {
      char text[256];
      report::fatal_error(
          std::string("failed to draw random bytes from the operating system: ") +
          std::string(process::os_error_text(error, text)));
    }
  } while (!is_valid_secret(secret));
  return secret;
}

report::Result<Secret> parse_secret(std::string_view text) {
  const std::string_view hex = trim_unicode_space(text);
  // The length is judged before any character, as a decoder of pairs would.
  if (hex.size() % 2 != 0)
    return hex_error("Odd number of digits");
  for (std::size_t i = 0; i < hex.size(); ++i) {
    if (hex_value(hex[i]) < 0) {
      char position[24];
      const auto [end, ec] = std::to_chars(position, position + sizeof position, i);
      return hex_error("Invalid character " +
                       char_literal(static_cast<unsigned char>(hex[i])) +
                       " at position " + std::string(position, end));
    }
  }
  Secret secret{};
  bool valid = hex.size() == 2 * secret.size();
  if (valid) {
    for (std::size_t i = 0; i < secret.size(); ++i)
      secret[i] = static_cast<std::uint8_t>(hex_value(hex[2 * i]) << 4 |
                                            hex_value(hex[2 * i + 1]));
    valid = is_valid_secret(secret);
  }
  if (!valid) {
    process::secure_wipe(secret.data(), secret.size());
    return report::RunError::make(
        "--secret is not a valid secp256k1 secret key: malformed or "
        "out-of-range secret key");
  }
  return secret;
}

void write_text_key(Network network, const TransparentKey& key,
                    std::span<const std::uint8_t, 32> secret, bool is_first) {
  // Every text is made before the first line goes out, so that a failed
  // allocation cannot leave half a key block behind.
  std::string address = key.address.to_string();
  std::string hex = encode_hex(secret);
  std::string line;
  line.reserve(80);
  if (!is_first)
    report::print_stdout("\n");
  // Each line is one write: a reader that stops part-way sees whole lines.
  const auto put = [&](std::string_view label, std::string_view value) {
    line.assign(label);
    line += value;
    line += '\n';
    report::print_stdout(line);
  };
  put("network:      ", display_name(network));
  put("address:      ", address);
  put("private key:  ", key.wif);
  put("secret (hex): ", hex);
  process::secure_wipe(hex.data(), hex.size());
  process::secure_wipe(line.data(), line.capacity());
}

report::Result<void> run(const Args& args) {
  if (args.count == 0)
    return report::RunError::make("--count 0 would generate nothing");
  if (args.secret && args.count != 1)
    return report::RunError::make(
        "--secret derives one key, so --count must be 1");
  bool is_first = true;
  for (std::uint64_t number = 1; number <= args.count; ++number) {
    Secret secret;
    if (args.secret) {
      report::Result<Secret> parsed = parse_secret(*args.secret);
      if (!parsed.has_value())
        return parsed.error();
      secret = parsed.value();
      process::secure_wipe(parsed.value().data(), parsed.value().size());
    } else {
      secret = generate_secret();
    }
    {
      const TransparentKey key = TransparentKey::from_secret(args.network, secret);
      if (args.json) {
        std::string hex = encode_hex(secret);
        write_json_line(display_name(args.network), key.address.to_string(),
                        key.wif, hex);
        process::secure_wipe(hex.data(), hex.size());
      } else {
        write_text_key(args.network, key, secret, is_first);
      }
    }
    process::secure_wipe(secret.data(), secret.size());
    // The calls above leave parts of the key in their dead stack frames.
    process::burn_stack();
    is_first = false;
    process::end_if_stopped();
  }
  if (!args.json) {
    report::print_stderr("\n");
    report::print_stderr(closing_warning);
  }
  return {};
}

report::Result<void> run_main(int argc, char** argv) {
  if (report::Result<void> installed = report::install_error_report();
      !installed.has_value())
    return installed;
  Args args = Args::parse(argc, argv);
  if (args.secret)
    process::conceal_argument(argc, argv, "--secret", args.secret->c_str());
  process::defer_stop_signals();
  report::Result<void> outcome = run(args);
  if (args.secret)
    process::secure_wipe(args.secret->data(), args.secret->size());
  return outcome;
}

}  // namespace olmet::keygen
