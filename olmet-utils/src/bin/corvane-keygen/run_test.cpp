#include "bin/corvane-keygen/run.h"

#include <string>

#include <gtest/gtest.h>

namespace olmet::keygen {
namespace {

TEST(DisplayName, IsTheCapitalisedNetworkName) {
  EXPECT_EQ(display_name(Network::Mainnet), "Mainnet");
  EXPECT_EQ(display_name(Network::Testnet), "Testnet");
  EXPECT_EQ(display_name(Network::Regtest), "Regtest");
}

TEST(GenerateSecret, DrawsValidAndDistinctSecrets) {
  const Secret first = generate_secret();
  const Secret second = generate_secret();
  EXPECT_TRUE(is_valid_secret(first));
  EXPECT_TRUE(is_valid_secret(second));
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace olmet::keygen
