/*
 * Checks address and WIF texts and the validity range of secrets. Secrets come from hex or from a
 * single low byte, go through `TransparentKey::from_secret`, and the address fields and texts that
 * come out are compared with fixed vectors, or between networks where no vector is given. The
 * tests share no state, so their order does not matter.
 */
#include "lib/transparent_key.h"

#include <string>

#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace olmet {
namespace {

using test_support::array_from_hex;
using test_support::key_one;
using test_support::key_order_minus_one;

Secret secret_from_hex(std::string_view hex) {
  return array_from_hex<std::tuple_size_v<Secret>>(hex);
}

// Big-endian, so the value lands in the last byte and the result is the number `last` itself: 7
// gives the secret 7. Passing 0 would give a secret that `is_valid_secret` rejects.
Secret small_secret(std::uint8_t last) {
  Secret secret{};
  secret[31] = last;
  return secret;
}


TEST(TransparentAddress, EncodesTheZeroHashPerKindAndNetwork) {
  struct Case {
    AddressKind kind;
    Network network;
    std::string_view text;
  };
  // The hash is the same in each row, so the texts differ by kind and network alone. The Regtest
  // rows repeat the Testnet texts.
  const Case cases[] = {
      {AddressKind::PayToPublicKeyHash, Network::Mainnet,
       "N115qUhG6C5fAY23E5wEirXuP9wtM5r9SXr"},
      {AddressKind::PayToScriptHash, Network::Mainnet,
       "N31mrQEkXjyyYdBjfD2uKHAGKJUB4Zsyr8q"},
      {AddressKind::PayToPublicKeyHash, Network::Testnet,
       "nm6MbdF5LCwUDKxeQSG1BY2LASJQxLVE9rf"},
      {AddressKind::PayToScriptHash, Network::Testnet,
       "n23C4GdBWEdtTpaj8pNN5ecCz6Kr2H3WFbi"},
      {AddressKind::PayToPublicKeyHash, Network::Regtest,
       "nm6MbdF5LCwUDKxeQSG1BY2LASJQxLVE9rf"},
      {AddressKind::PayToScriptHash, Network::Regtest,
       "n23C4GdBWEdtTpaj8pNN5ecCz6Kr2H3WFbi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The outer parentheses are needed: the preprocessor would take the commas within the braces
    // as separators of macro arguments.
    EXPECT_EQ((TransparentAddress{c.kind, c.network, Hash160{}}).to_string(),
              c.text);
  }
}

TEST(TransparentKey, DerivesPublishedKeys) {
  // HASH160 of the compressed public keys of 1 and of n - 1.
  struct Case {
    std::string_view secret_hex;
    Network network;
    std::string_view hash_hex, address, wif;
  };
  // The public keys of 1 and n - 1 are mirror points with the same x, so the rows cover both
  // parity prefixes of a compressed key, 02 and 03.
  const Case cases[] = {
      {key_one.secret_hex, Network::Mainnet, key_one.hash160_hex,
       key_one.mainnet_address, key_one.mainnet_wif},
      {key_one.secret_hex, Network::Testnet, key_one.hash160_hex,
       key_one.testnet_address, key_one.testnet_wif},
      {key_order_minus_one.secret_hex, Network::Mainnet,
       key_order_minus_one.hash160_hex, key_order_minus_one.mainnet_address,
       key_order_minus_one.mainnet_wif},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wif);
    const Secret secret = secret_from_hex(c.secret_hex);
    // Asserted, not expected: `from_secret` requires a valid secret and ends the process on
    // failure, so the test must stop before that call.
    ASSERT_TRUE(is_valid_secret(secret));
    const TransparentKey key = TransparentKey::from_secret(c.network, secret);
    EXPECT_EQ(key.address.kind, AddressKind::PayToPublicKeyHash);
    EXPECT_EQ(key.address.network, c.network);
    EXPECT_EQ(key.address.hash,
              array_from_hex<std::tuple_size_v<Hash160>>(c.hash_hex));
    EXPECT_EQ(key.address.to_string(), c.address);
    EXPECT_EQ(key.wif, c.wif);
    // The free function must agree with the text that `from_secret` stored.
    EXPECT_EQ(encode_wif(c.network, secret), c.wif);
  }
}

TEST(TransparentKey, RegtestSharesTestnetEncodingsAndMainnetSharesTheHash) {
  const Secret secret = small_secret(7);
  const TransparentKey main = TransparentKey::from_secret(Network::Mainnet, secret);
  const TransparentKey test = TransparentKey::from_secret(Network::Testnet, secret);
  const TransparentKey reg = TransparentKey::from_secret(Network::Regtest, secret);
  EXPECT_EQ(test.address.hash, reg.address.hash);
  EXPECT_EQ(test.address.to_string(), reg.address.to_string());
  EXPECT_EQ(test.wif, reg.wif);
  // The hash depends on the public key alone; the network enters only when the texts are encoded.
  EXPECT_EQ(main.address.hash, test.address.hash);
  EXPECT_NE(main.address.to_string(), test.address.to_string());
  EXPECT_NE(main.wif, test.wif);
  // Deterministic: the same inputs give the same key.
  EXPECT_EQ(TransparentKey::from_secret(Network::Mainnet, secret).wif, main.wif);
}

TEST(TransparentKey, TextsHaveTheirLengthsAndLeadingCharacters) {
  // Small values, the largest valid one and one with only the top bit set; all lie below the group
  // order, as `from_secret` requires.
  const Secret secrets[] = {small_secret(1), small_secret(0xFF),
                            secret_from_hex(key_order_minus_one.secret_hex),
                            secret_from_hex("8000000000000000000000000000000000"
                                            "000000000000000000000000000000")};
  for (const Secret& secret : secrets) {
    for (const Network network :
         {Network::Mainnet, Network::Testnet, Network::Regtest}) {
      const TransparentKey key = TransparentKey::from_secret(network, secret);
      const std::string address = key.address.to_string();
      SCOPED_TRACE(address);
      ASSERT_EQ(address.size(), 35u);
      // Asserted so that the reads of `wif[0]` below cannot run on an empty text.
      ASSERT_EQ(key.wif.size(), 52u);
      if (network == Network::Mainnet) {
        EXPECT_EQ(address.substr(0, 2), "N1");
        EXPECT_TRUE(key.wif[0] == 'K' || key.wif[0] == 'L');
      } else {
        EXPECT_EQ(address.substr(0, 2), "nm");
        EXPECT_EQ(key.wif[0], 'c');
      }
    }
  }
}

// Tests both sides of each bound: 0 and 1 at the bottom, n - 1 and n at the top, then the largest
// 32-byte value.
TEST(IsValidSecret, AcceptsExactlyTheRangeBelowTheGroupOrder) {
  EXPECT_FALSE(is_valid_secret(Secret{}));
  EXPECT_TRUE(is_valid_secret(small_secret(1)));
  EXPECT_TRUE(is_valid_secret(secret_from_hex(key_order_minus_one.secret_hex)));
  EXPECT_FALSE(is_valid_secret(secret_from_hex(test_support::group_order_hex)));
  Secret all_ones;
  all_ones.fill(0xFF);
  EXPECT_FALSE(is_valid_secret(all_ones));
}

}  // namespace
}  // namespace olmet
