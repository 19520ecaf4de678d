#include "bin/corvane-keygen/json_line.h"

#include <string>

#include <nlohmann/json.hpp>

#include "lib/secure_wipe.h"
#include "report/output.h"

namespace olmet::keygen {
namespace {

void wipe(std::string& text) { secure_wipe(text.data(), text.size()); }

constexpr std::string_view hex_digits = "0123456789abcdef";

// Escapes byte by byte: quotation mark, backslash and the control bytes, and
// nothing else. Bytes of non-ASCII characters pass unchanged, valid UTF-8 or
// not, which a decoding writer could not promise.
void append_json_string(std::string& out, std::string_view text) {
  out += '"';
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

// Compact form, no white space anywhere. Objects come out in the value
// model's own key order, which is byte order.
void append_compact(std::string& out, const nlohmann::json& value) {
  switch (value.type()) {
  case nlohmann::json::value_t::object: {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first)
        out += ',';
      first = false;
      append_json_string(out, key);
      out += ':';
      append_compact(out, member);
    }
    out += '}';
    return;
  }
  case nlohmann::json::value_t::array: {
    out += '[';
    bool first = true;
    for (const nlohmann::json& element : value) {
      if (!first)
        out += ',';
      first = false;
      append_compact(out, element);
    }
    out += ']';
    return;
  }
  case nlohmann::json::value_t::string:
    append_json_string(out, value.get_ref<const std::string&>());
    return;
  case nlohmann::json::value_t::null:
  case nlohmann::json::value_t::boolean:
  case nlohmann::json::value_t::number_integer:
  case nlohmann::json::value_t::number_unsigned:
  case nlohmann::json::value_t::number_float:
  case nlohmann::json::value_t::binary:
  case nlohmann::json::value_t::discarded:
    // Scalars carry no text of ours; the library writes them compactly.
    out += value.dump();
    return;
  }
}

}  // namespace

std::string render_json_key(std::string_view network, std::string_view address,
                            std::string_view wif, std::string_view secret_hex) {
  // The object orders its keys itself: inserted in this order, written as
  // address, network, secret_hex, wif.
  nlohmann::json object = nlohmann::json::object();
  object["network"] = network;
  object["address"] = address;
  object["wif"] = wif;
  object["secret_hex"] = secret_hex;
  std::string line;
  // One allocation for the whole line: a growing string would leave copies
  // of the key behind in the blocks it gives up.
  line.reserve(256);
  append_compact(line, object);
  // The object's own copies of the private key and the secret go back to the
  // allocator; leave nothing of them there.
  wipe(object["wif"].get_ref<std::string&>());
  wipe(object["secret_hex"].get_ref<std::string&>());
  return line;
}

void write_json_line(std::string_view network, std::string_view address,
                     std::string_view wif, std::string_view secret_hex) {
  std::string line = render_json_key(network, address, wif, secret_hex);
  line += '\n';
  report::print_stdout(line);
  wipe(line);
}

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

}  // namespace olmet::keygen
