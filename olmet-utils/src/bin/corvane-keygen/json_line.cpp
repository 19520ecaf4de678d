#include "bin/corvane-keygen/json_line.h"

#include <string>

#include <nlohmann/json.hpp>

#include "lib/secure_wipe.h"
#include "report/error_report.h"
#include "report/output.h"

namespace olmet::keygen {
namespace {

void wipe(std::string& text) { secure_wipe(text.data(), text.size()); }

std::string dump_compact(const nlohmann::json& value) {
  // Compact output is dump()'s default indent of -1; every other indent adds
  // white space. Strict UTF-8 handling throws on bytes no key can contain.
  try {
    return value.dump(-1, ' ', /*ensure_ascii=*/false,
                      nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    report::fatal_error(std::string("the JSON writer refused a value: ") +
                        e.what());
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
  std::string line = dump_compact(object);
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
  return dump_compact(nlohmann::json(text));
}

}  // namespace olmet::keygen
