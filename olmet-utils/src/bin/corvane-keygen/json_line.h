#ifndef OLMET_BIN_CORVANE_KEYGEN_JSON_LINE_H_
#define OLMET_BIN_CORVANE_KEYGEN_JSON_LINE_H_

#include <string>
#include <string_view>

#include "bin/corvane-keygen/key_record.h"

namespace olmet::keygen {

/// The compact JSON object of one key, keys in byte order, no line feed.
std::string render_json_key(std::string_view network, std::string_view address,
                            std::string_view wif, std::string_view secret_hex);

/// Writes one key as one line of JSON to standard output.
void write_json_line(const KeyRecord& key);

/// `text` as a compact JSON string, quotes included: the JSON writer's own
/// escaping, exposed so that it can be checked byte by byte.
std::string json_string(std::string_view text);

}  // namespace olmet::keygen

#endif  // OLMET_BIN_CORVANE_KEYGEN_JSON_LINE_H_
