#ifndef OLMET_BIN_CORVANE_KEYGEN_KEY_RECORD_H_
#define OLMET_BIN_CORVANE_KEYGEN_KEY_RECORD_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/fixed_text.h"
#include "lib/base58.h"
#include "lib/hash.h"
#include "lib/network.h"
#include "lib/transparent_key.h"

namespace olmet::keygen {

/// The hex text of a secret, held in place.
using SecretHex = base::FixedText<64>;

/// The longest network name and address a record holds, for the writers
/// that copy its texts into a line of a fixed size.
inline constexpr std::size_t longest_network_name = [] {
  std::size_t longest = 0;
  for (const NetworkInfo& info : networks)
    longest = std::max(longest, info.display_name.size());
  return longest;
}();
inline constexpr std::size_t longest_address =
    base58_max_length(2 + std::tuple_size_v<Hash160> + 4);

/// The four texts printed for one key, made once and read by whichever
/// writer the run uses. The private key and secret texts lie in the record
/// itself, never on the heap: a record in the run's frame keeps them on the
/// locked stack. Both are wiped when the record is destroyed.
struct KeyRecord {
  /// The network's display name.
  std::string_view network;
  std::string address;
  WifText wif;
  SecretHex secret_hex;

  KeyRecord(std::string_view network, std::string address, WifText&& wif,
            SecretHex&& secret_hex)
      : network(network),
        address(std::move(address)),
        wif(std::move(wif)),
        secret_hex(std::move(secret_hex)) {}
  // A copy would be one more private key to wipe.
  KeyRecord(const KeyRecord&) = delete;
  KeyRecord& operator=(const KeyRecord&) = delete;

  /// The record of `secret`'s key on `network`. `secret` must have passed
  /// `is_valid_secret`.
  static KeyRecord make(Network network,
                        std::span<const std::uint8_t, 32> secret);
};

}  // namespace olmet::keygen

#endif  // OLMET_BIN_CORVANE_KEYGEN_KEY_RECORD_H_
