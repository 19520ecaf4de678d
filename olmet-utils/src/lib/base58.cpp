#include "lib/base58.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "base/constant_time.h"
#include "base/secure_wipe.h"
#include "lib/hash.h"
#include "report/crash_report.h"

namespace olmet {

namespace {

// The conversion runs on limbs of five base-58 digits, fed 32 bits of input at
// a time: limb * 2^32 + 2^32 - 1 stays below 2^64 for every limb below 58^5,
// so one 64-bit step replaces twenty byte-by-digit steps.
constexpr std::uint64_t limb_base = 58ull * 58 * 58 * 58 * 58;  // 656356768
constexpr std::size_t digits_per_limb = 5;
constexpr std::size_t stack_limbs = 64;

// The WIF is the secret itself, so nothing below branches on a byte or a
// digit, or uses one as an index, and nothing divides by the division
// operator (see divide_by). The helpers take values below 2^31.

// 1 when `value` is zero, else 0.
constexpr std::uint32_t is_zero(std::uint32_t value) { return (value - 1) >> 31; }

// 1 when `value` is above `bound`, else 0.
constexpr std::uint32_t above(std::uint32_t value, std::uint32_t bound) {
  return (bound - value) >> 31;
}

// The alphabet's character for `digit` (below 58): runs of consecutive
// characters, with the gaps between them added up.
constexpr char base58_char(std::uint32_t digit) {
  std::uint32_t c = '1' + digit;
  c += 7 * above(digit, 8);   // '9' to 'A'
  c += above(digit, 16);      // no 'I'
  c += above(digit, 21);      // no 'O'
  c += 6 * above(digit, 32);  // 'Z' to 'a'
  c += above(digit, 43);      // no 'l'
  return static_cast<char>(c);
}

// Limbs enough for any value of `size` bytes.
constexpr std::size_t limbs_for(std::size_t size) {
  return base58_max_length(size) / digits_per_limb + 1;
}

}  // namespace

std::string encode_base58(std::span<const std::uint8_t> data) {
  // One buffer of the bounded size; it is cut to the length, never grown.
  std::string text(base58_max_length(data.size()), '\0');
  text.resize(encode_base58(data, text));
  return text;
}

std::size_t encode_base58(std::span<const std::uint8_t> data, std::span<char> out) {
  std::uint32_t zeros = 0;
  std::uint32_t in_zero_run = 1;
  for (const std::uint8_t byte : data) {
    in_zero_run &= is_zero(byte);
    zeros += in_zero_run;
  }

  // Limbs least significant first; addresses and WIFs need 11. Leading zero
  // bytes go through the conversion like any other: they add nothing.
  const std::size_t max_limbs = limbs_for(data.size());
  std::array<std::uint32_t, stack_limbs> small_limbs;
  std::vector<std::uint32_t> large_limbs;
  std::uint32_t* limbs = small_limbs.data();
  if (max_limbs > stack_limbs) {
    large_limbs.resize(max_limbs);
    limbs = large_limbs.data();
  }
  std::fill(limbs, limbs + max_limbs, 0u);
  // The first word takes the bytes that don't fill a whole one, so that the
  // rest fall into four-byte words.
  std::size_t next = 0;
  const std::size_t first_word = data.size() % 4 == 0 ? 4 : data.size() % 4;
  while (next < data.size()) {
    const std::size_t width = next == 0 ? first_word : 4;
    std::uint64_t carry = 0;
    for (std::size_t k = 0; k < width; ++k)
      carry = carry << 8 | data[next + k];
    next += width;
    const unsigned shift = static_cast<unsigned>(8 * width);
    // As far as a value of this many bytes can reach, whatever the bytes
    // are: the carry ends at zero there.
    const std::size_t reach = limbs_for(next);
    for (std::size_t i = 0; i < reach; ++i) {
      carry += static_cast<std::uint64_t>(limbs[i]) << shift;
      const base::QuotientRemainder step = base::divide_by<limb_base>(carry);
      limbs[i] = static_cast<std::uint32_t>(step.remainder);
      carry = step.quotient;
    }
  }

  // Every digit of every limb, least significant first, then the zero digits
  // at the top counted without stopping at the first other one.
  const std::size_t all_digits = max_limbs * digits_per_limb;
  std::array<std::uint8_t, stack_limbs * digits_per_limb> small_digits;
  std::vector<std::uint8_t> large_digits;
  std::uint8_t* digits = small_digits.data();
  if (max_limbs > stack_limbs) {
    large_digits.resize(all_digits);
    digits = large_digits.data();
  }
  for (std::size_t i = 0; i < max_limbs; ++i) {
    std::uint64_t limb = limbs[i];
    for (std::size_t d = 0; d < digits_per_limb; ++d) {
      const base::QuotientRemainder step = base::divide_by<58>(limb);
      digits[i * digits_per_limb + d] = static_cast<std::uint8_t>(step.remainder);
      limb = step.quotient;
    }
  }
  base::secure_wipe(limbs, max_limbs * sizeof *limbs);
  std::uint32_t top_zeros = 0;
  std::uint32_t in_top_run = 1;
  for (std::size_t d = all_digits; d-- > 0;) {
    in_top_run &= is_zero(digits[d]);
    top_zeros += in_top_run;
  }
  // One "1" per leading zero byte, and they are zero digits: the text is the
  // lowest digits, as many as the value has plus one per zero byte.
  std::size_t length = all_digits - top_zeros + zeros;
  // The length says only how many digits at the top are zero: an address is
  // public anyway, and a WIF has 52 characters whatever its secret.
  base::declassify(&length, sizeof length);

  report::check_invariant(length <= out.size(), "Base58 text outgrew its bound");
  for (std::size_t i = 0; i < length; ++i)
    out[i] = base58_char(digits[length - 1 - i]);
  base::secure_wipe(digits, all_digits);
  return length;
}

std::string encode_base58check(std::span<const std::uint8_t> payload) {
  std::string text(base58_max_length(payload.size() + 4), '\0');
  text.resize(encode_base58check(payload, text));
  return text;
}

std::size_t encode_base58check(std::span<const std::uint8_t> payload,
                               std::span<char> out) {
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
  const std::size_t length = encode_base58(data, out);
  // The payload may be a WIF, which is the secret itself.
  base::secure_wipe(data.data(), data.size());
  return length;
}

}  // namespace olmet
