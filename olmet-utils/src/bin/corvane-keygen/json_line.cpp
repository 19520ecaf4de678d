#include "bin/corvane-keygen/json_line.h"

#include <string>

#include <nlohmann/json.hpp>

#include "process/secure_wipe.h"
#include "report/output.h"

namespace olmet::keygen {
namespace {

void wipe(std::string& text) { process::secure_wipe(text.data(), text.size()); }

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

// Compact form, no white space anywhere, of the one shape a key has: an
// object of strings, written in the value model's own key order, which is
// byte order. The library's own writer gives the same bytes for valid UTF-8
// but costs more per line than one per cent of the keys' throughput.
void append_compact(std::string& out, const nlohmann::json& object) {
  out += '{';
  bool first = true;
  for (const auto& [key, member] : object.items()) {
    if (!first)
      out += ',';
    first = false;
    append_json_string(out, key);
    out += ':';
    append_json_string(out, member.get_ref<const std::string&>());
  }
  out += '}';
}

// The object and the line of one key, kept for the whole run: from the second
// key on, filling them again reuses their storage, so writing a key allocates
// nothing and hands no block that held its text back to the allocator.
class JsonKeyLine {
 public:
  JsonKeyLine() {
    // The object orders its keys itself: inserted in this order, written as
    // address, network, secret_hex, wif.
    object_["network"] = "";
    object_["address"] = "";
    object_["wif"] = "";
    object_["secret_hex"] = "";
    network_ = &object_["network"].get_ref<std::string&>();
    address_ = &object_["address"].get_ref<std::string&>();
    wif_ = &object_["wif"].get_ref<std::string&>();
    secret_hex_ = &object_["secret_hex"].get_ref<std::string&>();
    // One allocation for the whole line: a growing string would leave copies
    // of the key behind in the blocks it gives up.
    line_.reserve(256);
  }

  // The compact object, then `terminator`; valid until wipe().
  std::string_view render(std::string_view network, std::string_view address,
                          std::string_view wif, std::string_view secret_hex,
                          std::string_view terminator) {
    network_->assign(network);
    address_->assign(address);
    wif_->assign(wif);
    secret_hex_->assign(secret_hex);
    line_.clear();
    append_compact(line_, object_);
    line_ += terminator;
    return line_;
  }

  // Leaves nothing of the private key and the secret in the object or the
  // line once the key is written.
  void wipe() {
    olmet::keygen::wipe(*wif_);
    olmet::keygen::wipe(*secret_hex_);
    olmet::keygen::wipe(line_);
  }

 private:
  nlohmann::json object_ = nlohmann::json::object();
  std::string* network_ = nullptr;
  std::string* address_ = nullptr;
  std::string* wif_ = nullptr;
  std::string* secret_hex_ = nullptr;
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

void write_json_line(std::string_view network, std::string_view address,
                     std::string_view wif, std::string_view secret_hex) {
  static JsonKeyLine json;
  report::print_stdout(json.render(network, address, wif, secret_hex, "\n"));
  json.wipe();
}

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

}  // namespace olmet::keygen
