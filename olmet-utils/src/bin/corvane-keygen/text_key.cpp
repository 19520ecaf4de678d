#include "bin/corvane-keygen/text_key.h"

#include <string>
#include <string_view>

#include "base/secure_wipe.h"
#include "report/output.h"

namespace olmet::keygen {

void write_text_key(const KeyRecord& key, bool is_first) {
  // The record holds every text before the first line goes out, so that a
  // failed allocation cannot leave half a key block behind.
  std::string line;
  line.reserve(80);
  if (!is_first)
    report::print_stdout("\n");
  // Each line is one write: a reader that stops part-way sees whole lines.
  const auto put = [&](std::string_view label, std::string_view value) {
    line.assign(label);
    line += value;
    line += '\n';
    // The finished line is the output: it is written to be read.
    base::declassify(line.data(), line.size());
    report::print_stdout(line);
  };
  put("network:      ", key.network);
  put("address:      ", key.address);
  put("private key:  ", key.wif);
  put("secret (hex): ", key.secret_hex);
  base::secure_wipe(line.data(), line.capacity());
}

}  // namespace olmet::keygen
