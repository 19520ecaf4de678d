#ifndef OLMET_BIN_CORVANE_KEYGEN_SUGGEST_H_
#define OLMET_BIN_CORVANE_KEYGEN_SUGGEST_H_

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace olmet::keygen {

/// What a Jaro similarity is made of, counted in code points (invalid UTF-8
/// sequences count as one U+FFFD each). Its value is the mean of
/// matches / length_a, matches / length_b and
/// (matches - transpositions) / matches: 1 for two empty texts, 0 when
/// nothing matches.
struct JaroScore {
  std::size_t matches = 0;
  std::size_t transpositions = 0;
  std::size_t length_a = 0;
  std::size_t length_b = 0;
};

/// The Jaro similarity of `a` and `b`.
[[nodiscard]] JaroScore jaro_similarity(std::string_view a, std::string_view b);

/// Orders two scores by their exact values, as fractions, never rounded: a
/// threshold or a tie is decided on the true value.
[[nodiscard]] std::strong_ordering compare_scores(const JaroScore& x,
                                                  const JaroScore& y);

/// Orders a score against the fraction `numerator` / `denominator` (not 0),
/// exactly.
[[nodiscard]] std::strong_ordering compare_score(const JaroScore& score,
                                                 std::uint64_t numerator,
                                                 std::uint64_t denominator);

/// The candidate most similar to `text` scoring above 7/10, the later one on
/// a tie; none if no candidate scores above 7/10.
[[nodiscard]] std::optional<std::string_view> closest_match(
    std::string_view text, std::span<const std::string_view> candidates);

}  // namespace olmet::keygen

#endif  // OLMET_BIN_CORVANE_KEYGEN_SUGGEST_H_
