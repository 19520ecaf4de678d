#include "bin/corvane-keygen/suggest.h"

#include <algorithm>
#include <compare>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/utf8.h"

namespace olmet::keygen {
namespace {

JaroScore jaro_of(const std::u32string& a, const std::u32string& b) {
  JaroScore score;
  score.length_a = a.size();
  score.length_b = b.size();
  if (a.empty() || b.empty())
    return score;
  const std::size_t half = std::max(a.size(), b.size()) / 2;
  const std::size_t window = half > 0 ? half - 1 : 0;
  std::vector<bool> b_matched(b.size(), false);
  std::u32string a_matches;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t from = i > window ? i - window : 0;
    const std::size_t to = std::min(i + window + 1, b.size());
    for (std::size_t j = from; j < to; ++j) {
      if (!b_matched[j] && b[j] == a[i]) {
        b_matched[j] = true;
        a_matches += a[i];
        break;
      }
    }
  }
  score.matches = a_matches.size();
  std::size_t out_of_order = 0;
  std::size_t k = 0;
  for (std::size_t j = 0; j < b.size(); ++j) {
    if (!b_matched[j])
      continue;
    if (b[j] != a_matches[k])
      ++out_of_order;
    ++k;
  }
  score.transpositions = out_of_order / 2;
  return score;
}

// Wide enough for the fraction of any two texts that fit in memory: its
// denominator is 3 * length_a * length_b * matches. Two 64-bit halves rather
// than the compiler's 128-bit integer, which 32-bit machines lack; the
// scorer's few operations are all it has.
class Wide {
 public:
  constexpr Wide(std::uint64_t value = 0) : low_(value) {}  // NOLINT: widens

  friend constexpr Wide operator+(Wide x, Wide y) {
    Wide sum;
    sum.low_ = x.low_ + y.low_;
    sum.high_ = x.high_ + y.high_ + (sum.low_ < x.low_ ? 1 : 0);
    return sum;
  }
  friend constexpr Wide operator-(Wide x, Wide y) {
    Wide difference;
    difference.low_ = x.low_ - y.low_;
    difference.high_ = x.high_ - y.high_ - (x.low_ < y.low_ ? 1 : 0);
    return difference;
  }
  // Modulo 2^128, like the built-in type: the products here never reach it.
  friend constexpr Wide operator*(Wide x, Wide y) {
    constexpr std::uint64_t half = 0xffffffff;
    const std::uint64_t a0 = x.low_ & half, a1 = x.low_ >> 32;
    const std::uint64_t b0 = y.low_ & half, b1 = y.low_ >> 32;
    const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0;
    const std::uint64_t middle = (p00 >> 32) + (p01 & half) + (p10 & half);
    Wide product;
    product.low_ = (middle << 32) | (p00 & half);
    product.high_ = a1 * b1 + (p01 >> 32) + (p10 >> 32) + (middle >> 32) +
                    x.high_ * y.low_ + x.low_ * y.high_;
    return product;
  }
  friend constexpr std::strong_ordering operator<=>(Wide x, Wide y) {
    return x.high_ != y.high_ ? x.high_ <=> y.high_ : x.low_ <=> y.low_;
  }
  friend constexpr bool operator==(Wide x, Wide y) = default;

  // The quotient and the remainder by `divisor` (not zero), a bit at a time.
  friend constexpr std::pair<Wide, Wide> divide(Wide dividend, Wide divisor) {
    Wide quotient, remainder;
    for (int bit = 127; bit >= 0; --bit) {
      remainder = remainder.shifted_up() + Wide(dividend.bit(bit));
      quotient = quotient.shifted_up();
      if (remainder >= divisor) {
        remainder = remainder - divisor;
        quotient.low_ |= 1;
      }
    }
    return {quotient, remainder};
  }

 private:
  constexpr Wide shifted_up() const {
    Wide shifted;
    shifted.high_ = high_ << 1 | low_ >> 63;
    shifted.low_ = low_ << 1;
    return shifted;
  }
  constexpr std::uint64_t bit(int n) const {
    return (n >= 64 ? high_ >> (n - 64) : low_ >> n) & 1;
  }

  std::uint64_t high_ = 0;
  std::uint64_t low_ = 0;
};

struct Fraction {
  Wide numerator;
  Wide denominator;
};

Fraction value_of(const JaroScore& score) {
  if (score.length_a == 0 && score.length_b == 0)
    return {1, 1};
  if (score.matches == 0)
    return {0, 1};
  const Wide m = score.matches;
  const Wide a = score.length_a;
  const Wide b = score.length_b;
  // m/a + m/b + (m - t)/m over the common denominator a*b*m, then the mean.
  return {m * m * (a + b) + (m - score.transpositions) * a * b, 3 * a * b * m};
}

// Compares the whole parts, then the reciprocals of what is left over, which
// turns the order round: a continued-fraction walk that multiplies nothing,
// so no size of fraction can overflow it.
std::strong_ordering compare_fractions(Fraction x, Fraction y) {
  bool reversed = false;
  const auto oriented = [&](std::strong_ordering order) {
    return reversed ? 0 <=> order : order;
  };
  while (true) {
    const auto [whole_x, rest_x] = divide(x.numerator, x.denominator);
    const auto [whole_y, rest_y] = divide(y.numerator, y.denominator);
    if (whole_x != whole_y)
      return oriented(whole_x <=> whole_y);
    x.numerator = rest_x;
    y.numerator = rest_y;
    if (x.numerator == 0 || y.numerator == 0)
      return oriented(x.numerator <=> y.numerator);
    x = {x.denominator, x.numerator};
    y = {y.denominator, y.numerator};
    reversed = !reversed;
  }
}

}  // namespace

JaroScore jaro_similarity(std::string_view a, std::string_view b) {
  return jaro_of(base::decode_utf8_lossy(a), base::decode_utf8_lossy(b));
}

std::strong_ordering compare_scores(const JaroScore& x, const JaroScore& y) {
  return compare_fractions(value_of(x), value_of(y));
}

std::strong_ordering compare_score(const JaroScore& score,
                                   std::uint64_t numerator,
                                   std::uint64_t denominator) {
  return compare_fractions(value_of(score), {numerator, denominator});
}

std::optional<std::string_view> closest_match(
    std::string_view text, std::span<const std::string_view> candidates) {
  const std::u32string given = base::decode_utf8_lossy(text);
  std::optional<std::string_view> best;
  JaroScore best_score;
  for (const std::string_view candidate : candidates) {
    const JaroScore score = jaro_of(given, base::decode_utf8_lossy(candidate));
    // Exact comparisons: in floating point a score of exactly 7/10 would pass
    // the threshold, and equal scores reached by different terms would not
    // tie. ">=" hands a tie to the later candidate.
    if (compare_score(score, 7, 10) > 0 &&
        (!best || compare_scores(score, best_score) >= 0)) {
      best = candidate;
      best_score = score;
    }
  }
  return best;
}

}  // namespace olmet::keygen
