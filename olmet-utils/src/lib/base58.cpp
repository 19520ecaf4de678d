#include "lib/base58.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "lib/hash.h"
#include "lib/secure_wipe.h"
#include "report/error_report.h"

namespace olmet {

std::string encode_base58(std::span<const std::uint8_t> data) {
  // One buffer of the bounded size, digits least significant first; it is
  // cut to what the conversion produced, never grown.
  std::string text(base58_max_length(data.size()), '\0');
  std::size_t digits = 0;
  std::size_t zeros = 0;
  while (zeros < data.size() && data[zeros] == 0)
    ++zeros;
  for (std::size_t i = zeros; i < data.size(); ++i) {
    unsigned carry = data[i];
    for (std::size_t d = 0; d < digits; ++d) {
      carry += static_cast<unsigned>(static_cast<std::uint8_t>(text[d])) * 256;
      text[d] = static_cast<char>(carry % 58);
      carry /= 58;
    }
    while (carry != 0) {
      report::check_invariant(digits < text.size(),
                              "Base58 text outgrew its bound");
      text[digits++] = static_cast<char>(carry % 58);
      carry /= 58;
    }
  }
  report::check_invariant(digits + zeros <= text.size(),
                          "Base58 text outgrew its bound");
  // Leading zero bytes contribute no digits of their own: one "1" each.
  for (std::size_t z = 0; z < zeros; ++z)
    text[digits++] = 0;
  for (std::size_t d = 0; d < digits; ++d)
    text[d] = base58_alphabet[static_cast<std::uint8_t>(text[d])];
  std::reverse(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(digits));
  text.resize(digits);
  return text;
}

std::string encode_base58check(std::span<const std::uint8_t> payload) {
  // Addresses and WIFs fit on the stack; only an unusually long payload
  // needs the heap.
  constexpr std::size_t stack_limit = 128;
  std::array<std::uint8_t, stack_limit + 4> small;
  std::vector<std::uint8_t> large;
  std::span<std::uint8_t> data;
  if (payload.size() <= stack_limit) {
    data = std::span<std::uint8_t>(small).first(payload.size() + 4);
  } else {
    large.resize(payload.size() + 4);
    data = large;
  }
  // An empty span may carry a null pointer, which memcpy must not see.
  if (!payload.empty())
    std::memcpy(data.data(), payload.data(), payload.size());
  const Sha256Digest check = double_sha256(payload);
  std::memcpy(data.data() + payload.size(), check.data(), 4);
  std::string text = encode_base58(data);
  // The payload may be a WIF, which is the secret itself.
  secure_wipe(data.data(), data.size());
  return text;
}

}  // namespace olmet
