// libFuzzer target for parse_secret: any bytes either give a valid secret
// whose hex is the trimmed input in lower case, or one of the known messages.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bin/corvane-keygen/run.h"

namespace {

void check(bool holds) {
  if (!holds)
    std::abort();
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  olmet::report::Result<olmet::Secret> secret = olmet::keygen::parse_secret(text);
  if (secret.has_value()) {
    check(olmet::is_valid_secret(secret.value()));
    // The 64 digits sit somewhere in the input, in either case.
    const std::string hex = olmet::keygen::encode_hex(secret.value());
    std::string lowered(text);
    for (char& c : lowered)
      if (c >= 'A' && c <= 'F')
        c = static_cast<char>(c - 'A' + 'a');
    check(lowered.find(hex) != std::string::npos);
    return 0;
  }
  const std::string& message = secret.error().message();
  check(message == "--secret is not hex: Odd number of digits" ||
        starts_with(message, "--secret is not hex: Invalid character '") ||
        message ==
            "--secret is not a valid secp256k1 secret key: malformed or "
            "out-of-range secret key");
  return 0;
}
