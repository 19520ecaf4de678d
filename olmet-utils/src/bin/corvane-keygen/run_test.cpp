#include "bin/corvane-keygen/run.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace olmet::keygen {
namespace {

TEST(DisplayName, IsTheCapitalisedNetworkName) {
  EXPECT_EQ(display_name(Network::Mainnet), "Mainnet");
  EXPECT_EQ(display_name(Network::Testnet), "Testnet");
  EXPECT_EQ(display_name(Network::Regtest), "Regtest");
}

TEST(GenerateSecret, DrawsValidAndDistinctSecretsPastThePoolsRefills) {
  // The pool holds 32 secrets: 100 draws refill it three times, and a refill
  // that handed out old or unfilled bytes would repeat a secret.
  std::set<Secret> seen;
  for (int i = 0; i < 100; ++i) {
    const Secret secret = generate_secret();
    EXPECT_TRUE(is_valid_secret(secret));
    EXPECT_TRUE(seen.insert(secret).second) << "draw " << i << " repeats";
  }
}

}  // namespace
}  // namespace olmet::keygen
