#ifndef OLMET_LIB_TRANSPARENT_KEY_H_
#define OLMET_LIB_TRANSPARENT_KEY_H_

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "base/fixed_text.h"
#include "lib/base58.h"
#include "lib/hash.h"
#include "lib/network.h"

namespace olmet {

/// A secp256k1 secret key, big-endian.
using Secret = std::array<std::uint8_t, 32>;

/// What an address's hash is the hash of.
enum class AddressKind { PayToScriptHash, PayToPublicKeyHash };

/// A transparent address; owns no memory.
struct TransparentAddress {
  AddressKind kind;
  Network network;
  Hash160 hash;

  /// The Base58Check text: the network's prefix for `kind`, then `hash`.
  std::string to_string() const;
};

/// A WIF text, held in place: its version byte, the secret, the compressed
/// mark and four check bytes in Base58.
using WifText = base::FixedText<base58_max_length(1 + 32 + 1 + 4)>;

/// The address and WIF derived from one secret. Holds neither the secret nor
/// the public key; the WIF text lies in the key itself, never on the heap,
/// and is wiped when the key is destroyed.
struct TransparentKey {
  TransparentAddress address;
  WifText wif;

  TransparentKey(TransparentAddress address, WifText wif)
      : address(address), wif(std::move(wif)) {}
  // A copy would be one more WIF text to wipe; moves hand the one text on.
  TransparentKey(const TransparentKey&) = delete;
  TransparentKey(TransparentKey&&) = default;
  TransparentKey& operator=(const TransparentKey&) = delete;
  TransparentKey& operator=(TransparentKey&&) = default;

  /// Derives the key of `secret` for `network`. `secret` must have passed
  /// `is_valid_secret`; any failure inside is fatal, so there is no error
  /// result.
  static TransparentKey from_secret(Network network,
                                    std::span<const std::uint8_t, 32> secret);
};

/// The WIF text of `secret` for `network`, marked for the compressed public
/// key: 52 characters.
WifText encode_wif(Network network, std::span<const std::uint8_t, 32> secret);

/// Whether libsecp256k1 accepts `secret`: non-zero and below the group order.
[[nodiscard]] bool is_valid_secret(std::span<const std::uint8_t, 32> secret);

}  // namespace olmet

#endif  // OLMET_LIB_TRANSPARENT_KEY_H_
