#include "bin/corvane-keygen/json_line.h"

#include <cstdint>
#include <string>

#include "base/constant_time.h"
#include "base/secure_wipe.h"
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
// not, which a decoding writer could not promise.
void append_json_string(std::string& out, std::string_view text) {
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

// The line of one key, kept for the whole run: from the second key on,
// filling it again reuses its storage, so writing a key allocates nothing and
// hands no block that held its text back to the allocator.
class JsonKeyLine {
 public:
  // One allocation for the whole line: a growing string would leave copies
  // of the key behind in the blocks it gives up.
  JsonKeyLine() { line_.reserve(256); }

  // The compact object, then `terminator`; valid until wipe(). The members
  // are written in byte order of their names, the order of a JSON object
  // that sorts its keys, whatever order the caller has them in.
  std::string_view render(std::string_view network, std::string_view address,
                          std::string_view wif, std::string_view secret_hex,
                          std::string_view terminator) {
    line_.clear();
    line_ += R"({"address":)";
    append_json_string(line_, address);
    line_ += R"(,"network":)";
    append_json_string(line_, network);
    line_ += R"(,"secret_hex":)";
    append_json_string(line_, secret_hex);
    line_ += R"(,"wif":)";
    append_json_string(line_, wif);
    line_ += '}';
    line_ += terminator;
    return line_;
  }

  // Leaves nothing of the private key and the secret in the line once the
  // key is written.
  void wipe() { base::secure_wipe(line_.data(), line_.size()); }

 private:
  std::string line_;
};

}  // namespace

std::string render_json_key(std::string_view network, std::string_view address,
                            std::string_view wif, std::string_view secret_hex) {
  JsonKeyLine json;
  std::string line(json.render(network, address, wif, secret_hex, ""));
  json.wipe();
  return line;
}

void write_json_line(const KeyRecord& key) {
  static JsonKeyLine json;
  const std::string_view line =
      json.render(key.network, key.address, key.wif, key.secret_hex, "\n");
  // The finished line is the output: it is written to be read.
  base::declassify(line.data(), line.size());
  report::print_stdout(line);
  json.wipe();
}

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

}  // namespace olmet::keygen
