#include "lib/base58.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "lib/hash.h"
#include "process/secure_wipe.h"
#include "report/error_report.h"

namespace olmet {

namespace {

// The conversion runs on limbs of five base-58 digits, fed 32 bits of input at
// a time: limb * 2^32 + 2^32 - 1 stays below 2^64 for every limb below 58^5,
// so one 64-bit step replaces twenty byte-by-digit steps.
constexpr std::uint64_t limb_base = 58ull * 58 * 58 * 58 * 58;  // 656356768
constexpr std::size_t digits_per_limb = 5;
constexpr std::size_t stack_limbs = 64;

}  // namespace

std::string encode_base58(std::span<const std::uint8_t> data) {
  std::size_t zeros = 0;
  while (zeros < data.size() && data[zeros] == 0)
    ++zeros;
  const std::span<const std::uint8_t> value = data.subspan(zeros);

  // Limbs least significant first; addresses and WIFs need 11.
  const std::size_t max_limbs =
      base58_max_length(value.size()) / digits_per_limb + 1;
  std::array<std::uint32_t, stack_limbs> small_limbs;
  std::vector<std::uint32_t> large_limbs;
  std::uint32_t* limbs = small_limbs.data();
  if (max_limbs > stack_limbs) {
    large_limbs.resize(max_limbs);
    limbs = large_limbs.data();
  }
  std::size_t used = 0;
  // The first word takes the bytes that don't fill a whole one, so that the
  // rest fall into four-byte words.
  std::size_t next = 0;
  const std::size_t first_word = value.size() % 4 == 0 ? 4 : value.size() % 4;
  while (next < value.size()) {
    const std::size_t width = next == 0 ? first_word : 4;
    std::uint64_t carry = 0;
    for (std::size_t k = 0; k < width; ++k)
      carry = carry << 8 | value[next + k];
    next += width;
    const unsigned shift = static_cast<unsigned>(8 * width);
    for (std::size_t i = 0; i < used; ++i) {
      carry += static_cast<std::uint64_t>(limbs[i]) << shift;
      limbs[i] = static_cast<std::uint32_t>(carry % limb_base);
      carry /= limb_base;
    }
    while (carry != 0) {
      report::check_invariant(used < max_limbs, "Base58 text outgrew its bound");
      limbs[used++] = static_cast<std::uint32_t>(carry % limb_base);
      carry /= limb_base;
    }
  }

  // One buffer of the bounded size, digits least significant first; it is
  // cut to what the conversion produced, never grown.
  std::string text(base58_max_length(data.size()), '\0');
  std::size_t digits = 0;
  for (std::size_t i = 0; i < used; ++i) {
    std::uint32_t limb = limbs[i];
    const bool top = i + 1 == used;
    for (std::size_t d = 0; d < digits_per_limb && (!top || limb != 0); ++d) {
      report::check_invariant(digits < text.size(), "Base58 text outgrew its bound");
      text[digits++] = static_cast<char>(limb % 58);
      limb /= 58;
    }
  }
  process::secure_wipe(limbs, used * sizeof *limbs);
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
  process::secure_wipe(data.data(), data.size());
  return text;
}

}  // namespace olmet
