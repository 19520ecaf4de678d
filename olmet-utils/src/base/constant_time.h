#ifndef OLMET_BASE_CONSTANT_TIME_H_
#define OLMET_BASE_CONSTANT_TIME_H_

#include <cstddef>
#include <cstdint>

namespace olmet::base {

/// Tells a constant-time check (Valgrind's memcheck, with the random bytes
/// marked undefined) that `size` bytes at `memory` are public from here on,
/// although they were computed from a secret. Only for values that are public
/// by nature, each call saying why; outside Valgrind it is a few no-op
/// instructions, and nothing on Windows.
void declassify(const void* memory, std::size_t size);

/// A quotient and its remainder.
struct QuotientRemainder {
  std::uint64_t quotient;
  std::uint64_t remainder;
};

/// `value` divided by `divisor`, in multiplications, shifts and masks only.
/// The division operator is no such thing: where the machine has no 64-bit
/// division (32-bit x86 and ARM), GCC calls libgcc's helpers, which branch on
/// the operands; and a hardware divider may take a time that depends on them.
template <std::uint64_t divisor>
constexpr QuotientRemainder divide_by(std::uint64_t value) {
  static_assert(divisor > 1 && divisor < (std::uint64_t{1} << 62),
                "the correction below needs a remainder below 2^63");
  // floor((2^64 - 1) / divisor), which is floor(2^64 / divisor) unless the
  // divisor is a power of two.
  constexpr std::uint64_t reciprocal = ~std::uint64_t{0} / divisor;
  constexpr std::uint64_t low_half = 0xffffffff;
  // The high 64 bits of value * reciprocal, from 32-bit halves, each
  // product of which is one multiplication on every machine.
  const std::uint64_t a_low = value & low_half, a_high = value >> 32;
  const std::uint64_t b_low = reciprocal & low_half, b_high = reciprocal >> 32;
  const std::uint64_t low_low = a_low * b_low;
  const std::uint64_t high_low = a_high * b_low;
  const std::uint64_t low_high = a_low * b_high;
  const std::uint64_t middle =
      (low_low >> 32) + (high_low & low_half) + low_high;
  std::uint64_t quotient = a_high * b_high + (high_low >> 32) + (middle >> 32);
  // reciprocal / 2^64 lies within 1 / 2^64 below 1 / divisor, so the
  // estimate is the quotient or one short of it: one masked step, taken or
  // not alike.
  std::uint64_t remainder = value - quotient * divisor;
  const std::uint64_t reached = ((remainder - divisor) >> 63) ^ 1;
  quotient += reached;
  remainder -= divisor & (0 - reached);
  return {quotient, remainder};
}

}  // namespace olmet::base

#endif  // OLMET_BASE_CONSTANT_TIME_H_
