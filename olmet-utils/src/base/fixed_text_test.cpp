/*
 * Checks that a fixed-capacity text takes or refuses an append or a size as a whole, and that a
 * move or a wipe leaves zeros where the bytes were.
 */
#include "base/fixed_text.h"

#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

namespace olmet::base {
namespace {

TEST(FixedText, TakesWhatFitsWholeAndRefusesTheRestWhole) {
  FixedText<8> text;
  ASSERT_TRUE(text.append("abc"));
  ASSERT_TRUE(text.append("defgh"));
  EXPECT_EQ(text.view(), "abcdefgh");
  // Full: nothing more, not even part of a text, and the text stays.
  EXPECT_FALSE(text.append("i"));
  EXPECT_EQ(text.view(), "abcdefgh");
  // Zero bytes fit even a full buffer, as 0 > 8 - 8 is false.
  EXPECT_TRUE(text.append(""));

  FixedText<4> shorter;
  ASSERT_TRUE(shorter.append("ab"));
  EXPECT_FALSE(shorter.append("cde"));
  EXPECT_EQ(shorter.view(), "ab");
  EXPECT_FALSE(shorter.set_size(5));
  EXPECT_EQ(shorter.size(), 2u);
  // Bytes 2 and 3 were never written, so only the size may be checked after this.
  ASSERT_TRUE(shorter.set_size(4));
  EXPECT_EQ(shorter.size(), 4u);
}

TEST(FixedText, AMoveAndAWipeLeaveNoCopyBehind) {
  constexpr std::string_view secret = "5Kw2pYd3avBCyvdzuJT57Nm";
  FixedText<32> first;
  ASSERT_TRUE(first.append(secret));
  // The emptied text's view has length 0 and would show no leftovers, so the old bytes are read
  // through this pointer, valid while the object lives.
  const char* const first_bytes = first.data();

  FixedText<32> second(std::move(first));
  EXPECT_EQ(second.view(), secret);
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(std::string_view(first_bytes, secret.size()), std::string(secret.size(), '\0'));

  FixedText<32> third;
  ASSERT_TRUE(third.append("older text"));
  third = std::move(second);
  EXPECT_EQ(third.view(), secret);
  EXPECT_TRUE(second.empty());

  const char* const third_bytes = third.data();
  third.wipe();
  EXPECT_TRUE(third.empty());
  EXPECT_EQ(std::string_view(third_bytes, secret.size()), std::string(secret.size(), '\0'));
}

}  // namespace
}  // namespace olmet::base
