#include "base/constant_time.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace olmet::base {
namespace {

constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();

// Every divisor the key path uses, and one power of two, whose reciprocal
// is the one that comes out a whole step short.
template <std::uint64_t divisor>
void expect_divides_like_the_operator() {
  SCOPED_TRACE(divisor);
  // The boundaries where the estimate is one short or exact: next to each
  // multiple, at the top of the carries the Base58 step makes (a limb below
  // the divisor times 2^32, plus a full word), and at the top of the range.
  const std::uint64_t values[] = {
      0,
      1,
      divisor - 1,
      divisor,
      divisor + 1,
      2 * divisor - 1,
      2 * divisor,
      divisor * 0xffffffff,
      (divisor - 1) << 32,
      ((divisor - 1) << 32) | 0xffffffff,
      (divisor << 32) - 1,
      max / divisor * divisor - 1,
      max / divisor * divisor,
      max - 1,
      max,
      std::uint64_t{1} << 63,
      (std::uint64_t{1} << 62) - 1,
  };
  for (const std::uint64_t value : values) {
    SCOPED_TRACE(value);
    const QuotientRemainder result = divide_by<divisor>(value);
    EXPECT_EQ(result.quotient, value / divisor);
    EXPECT_EQ(result.remainder, value % divisor);
  }
  // Multiples and their neighbours across the range, a pseudo-random walk.
  std::uint64_t state = 0x9e3779b97f4a7c15;
  for (int i = 0; i < 20000; ++i) {
    state = state * 6364136223846793005 + 1442695040888963407;
    const std::uint64_t value = state >> (i % 64);
    const std::uint64_t near = value / divisor * divisor + (i % 3) - 1;
    for (const std::uint64_t v : {value, near}) {
      const QuotientRemainder result = divide_by<divisor>(v);
      ASSERT_EQ(result.quotient, v / divisor) << v;
      ASSERT_EQ(result.remainder, v % divisor) << v;
    }
  }
}

TEST(DivideBy, AgreesWithTheOperator) {
  expect_divides_like_the_operator<58>();
  expect_divides_like_the_operator<58ull * 58 * 58 * 58 * 58>();
  expect_divides_like_the_operator<3>();
  expect_divides_like_the_operator<1024>();
  expect_divides_like_the_operator<(std::uint64_t{1} << 61) + 1>();
}

// Usable in constant expressions, as its declaration promises.
static_assert(divide_by<58>(57).quotient == 0);
static_assert(divide_by<58>(58 * 58 + 57).remainder == 57);

}  // namespace
}  // namespace olmet::base
