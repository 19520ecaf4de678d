#include "lib/transparent_key.h"

#include <string>

#include <gtest/gtest.h>

namespace olmet {
namespace {

Secret secret_from_hex(std::string_view hex) {
  Secret secret{};
  for (std::size_t i = 0; i < secret.size(); ++i)
    secret[i] = static_cast<std::uint8_t>(
        std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  return secret;
}

Secret small_secret(std::uint8_t last) {
  Secret secret{};
  secret[31] = last;
  return secret;
}

Hash160 hash_from_hex(std::string_view hex) {
  Hash160 hash{};
  for (std::size_t i = 0; i < hash.size(); ++i)
    hash[i] = static_cast<std::uint8_t>(
        std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  return hash;
}

constexpr std::string_view group_order_minus_one =
    "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140";
constexpr std::string_view group_order =
    "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";

TEST(TransparentAddress, EncodesTheZeroHashPerKindAndNetwork) {
  struct Case {
    AddressKind kind;
    Network network;
    std::string_view text;
  };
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
    EXPECT_EQ((TransparentAddress{c.kind, c.network, Hash160{}}).to_string(),
              c.text);
  }
}

TEST(TransparentKey, DerivesPublishedKeys) {
  // HASH160 of the compressed public keys of 1 and of n - 1 (the generator
  // and its negation) and their WIFs are widely published; the addresses put
  // those hashes behind our prefixes (checked with Python's hashlib).
  struct Case {
    std::string_view secret_hex;
    Network network;
    std::string_view hash_hex, address, wif;
  };
  const Case cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000001",
       Network::Mainnet, "751e76e8199196d454941c45d1b3a323f1433bd6",
       "N1Bm72r9hZ9WvgLEDJiM3gPKNH4Ku4n3BGR",
       "KwDiBf89QgGbjEhKnhXJuH7LrciVrZi3qYjgd9M7rFU73sVHnoWn"},
      {"0000000000000000000000000000000000000000000000000000000000000001",
       Network::Testnet, "751e76e8199196d454941c45d1b3a323f1433bd6",
       "nmH2sBPxwa1KyUGqPf37WMsk9ZQrWM7uZ67",
       "cMahea7zqjxrtgAbB7LSGbcQUr1uX1ojuat9jZodMN87JcbXMTcA"},
      {group_order_minus_one, Network::Mainnet,
       "adde4c73c7b9cee17da6c7b3e2b2eea1a0dcbe67", "",
       "L5oLkpV3aqBjhki6LmvChTCV6odsp4SXM6FfU2Gppt5kFLaHLuZ9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wif);
    const Secret secret = secret_from_hex(c.secret_hex);
    ASSERT_TRUE(is_valid_secret(secret));
    const TransparentKey key = TransparentKey::from_secret(c.network, secret);
    EXPECT_EQ(key.address.kind, AddressKind::PayToPublicKeyHash);
    EXPECT_EQ(key.address.network, c.network);
    EXPECT_EQ(key.address.hash, hash_from_hex(c.hash_hex));
    if (!c.address.empty()) {
      EXPECT_EQ(key.address.to_string(), c.address);
    }
    EXPECT_EQ(key.wif, c.wif);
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
  EXPECT_EQ(main.address.hash, test.address.hash);
  EXPECT_NE(main.address.to_string(), test.address.to_string());
  EXPECT_NE(main.wif, test.wif);
  // Deterministic: the same inputs give the same key.
  EXPECT_EQ(TransparentKey::from_secret(Network::Mainnet, secret).wif, main.wif);
}

TEST(TransparentKey, TextsHaveTheirLengthsAndLeadingCharacters) {
  const Secret secrets[] = {small_secret(1), small_secret(0xFF),
                            secret_from_hex(group_order_minus_one),
                            secret_from_hex("8000000000000000000000000000000000"
                                            "000000000000000000000000000000")};
  for (const Secret& secret : secrets) {
    for (const Network network :
         {Network::Mainnet, Network::Testnet, Network::Regtest}) {
      const TransparentKey key = TransparentKey::from_secret(network, secret);
      const std::string address = key.address.to_string();
      SCOPED_TRACE(address);
      ASSERT_EQ(address.size(), 35u);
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

TEST(IsValidSecret, AcceptsExactlyTheRangeBelowTheGroupOrder) {
  EXPECT_FALSE(is_valid_secret(Secret{}));
  EXPECT_TRUE(is_valid_secret(small_secret(1)));
  EXPECT_TRUE(is_valid_secret(secret_from_hex(group_order_minus_one)));
  EXPECT_FALSE(is_valid_secret(secret_from_hex(group_order)));
  Secret all_ones;
  all_ones.fill(0xFF);
  EXPECT_FALSE(is_valid_secret(all_ones));
}

}  // namespace
}  // namespace olmet
