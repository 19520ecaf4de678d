#include "bin/corvane-keygen/json_line.h"

#include <cstdint>
#include <string>

#include "base/constant_time.h"
#include "base/fixed_text.h"
#include "report/crash_report.h"
#include "report/output.h"

namespace olmet::keygen {
namespace {

constexpr std::string_view hex_digits = "0123456789abcdef";

// 1 for a byte that JSON must escape (a control byte, the quotation mark, the
// backslash), else 0, without a branch: the WIF and the hex text are secrets.
std::uint32_t needs_escape(unsigned char byte) {
  const std::uint32_t b = byte;
  const auto is_zero = [](std::uint32_t value) { return (value - 1) >> 31; };
  return ((b - 0x20) >> 31) | is_zero(b ^ '"') | is_zero(b ^ '\\');
}

// Escapes byte by byte: quotation mark, backslash and the control bytes, and
// nothing else. Bytes of non-ASCII characters pass unchanged, valid UTF-8 or
// not, which a decoding writer could not promise. `Out` is a std::string or
// a line made in place.
template <class Out>
void append_json_string(Out& out, std::string_view text) {
  // One pass over every byte decides whether any needs an escape, so that
  // the decision is the only thing a text's bytes can steer.
  std::uint32_t escapes = 0;
  for (const char c : text)
    escapes |= needs_escape(static_cast<unsigned char>(c));
  // Public: a key's texts come from the Base58 and hex alphabets and the
  // network names, none of which ever needs an escape.
  base::declassify(&escapes, sizeof escapes);
  out += '"';
  if (escapes == 0) {
    out += text;
    out += '"';
    return;
  }
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\')
      continue;
    // Runs of bytes that need no escape go in whole.
    out.append(text, plain_from, i - plain_from);
    plain_from = i + 1;
    switch (byte) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\f': out += "\\f"; break;
    case '\r': out += "\\r"; break;
    default:
      out += "\\u00";
      out += hex_digits[byte >> 4];
      out += hex_digits[byte & 0x0F];
    }
  }
  out.append(text, plain_from);
  out += '"';
}

// The compact object, then `terminator`. The members are written in byte
// order of their names, the order of a JSON object that sorts its keys,
// whatever order the caller has them in.
template <class Out>
void render_json_line(Out& line, std::string_view network, std::string_view address,
                      std::string_view wif, std::string_view secret_hex,
                      std::string_view terminator) {
  line += R"({"address":)";
  append_json_string(line, address);
  line += R"(,"network":)";
  append_json_string(line, network);
  line += R"(,"secret_hex":)";
  append_json_string(line, secret_hex);
  line += R"(,"wif":)";
  append_json_string(line, wif);
  line += '}';
  line += terminator;
}

// The members' names and punctuation, the line feed and the longest texts of
// a key: none of them ever needs an escape.
constexpr std::size_t longest_key_line =
    std::string_view(R"({"address":"","network":"","secret_hex":"","wif":""})").size() + 1 +
    longest_address + longest_network_name + SecretHex::capacity + WifText::capacity;

// The line of one key, made in place in the writer's frame: on the locked
// stack, with no allocation, and no block that held its text handed back to
// the allocator. Wiped by its destructor.
class KeyLine {
 public:
  void operator+=(char c) { add(std::string_view(&c, 1)); }
  void operator+=(std::string_view text) { add(text); }
  void append(std::string_view text, std::size_t from,
              std::size_t count = std::string_view::npos) {
    add(text.substr(from, count));
  }
  std::string_view view() const { return line_; }

 private:
  void add(std::string_view text) {
    report::check_invariant(line_.append(text), "a key's JSON line outgrew its bound");
  }

  base::FixedText<longest_key_line> line_;
};

}  // namespace

std::string render_json_key(std::string_view network, std::string_view address,
                            std::string_view wif, std::string_view secret_hex) {
  std::string line;
  // Reserved for a key's line, so that rendering one never grows it: each
  // block it gave up would hold a copy of what was written so far.
  line.reserve(longest_key_line);
  render_json_line(line, network, address, wif, secret_hex, "");
  return line;
}

void write_json_line(const KeyRecord& key) {
  KeyLine json;
  render_json_line(json, key.network, key.address, key.wif, key.secret_hex, "\n");
  const std::string_view line = json.view();
  // The finished line is the output: it is written to be read.
  base::declassify(line.data(), line.size());
  report::print_stdout(line);
}

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

}  // namespace olmet::keygen
