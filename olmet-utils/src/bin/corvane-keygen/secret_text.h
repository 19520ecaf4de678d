#ifndef OLMET_BIN_CORVANE_KEYGEN_SECRET_TEXT_H_
#define OLMET_BIN_CORVANE_KEYGEN_SECRET_TEXT_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/transparent_key.h"
#include "report/result.h"

namespace olmet::keygen {

/// The secret named by the `--secret` text: Unicode white space trimmed, then
/// exactly 64 hex digits of a valid secret key; otherwise a run error.
report::Result<Secret> parse_secret(std::string_view text);

}  // namespace olmet::keygen

#endif  // OLMET_BIN_CORVANE_KEYGEN_SECRET_TEXT_H_
