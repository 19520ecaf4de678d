#ifndef OLMET_LIB_NETWORK_H_
#define OLMET_LIB_NETWORK_H_

#include <array>
#include <cstdint>

namespace olmet {

/// The network a key is made for. Regtest shares Testnet's encodings.
enum class Network { Mainnet, Testnet, Regtest };

/// The bytes that set a network's texts apart, in payload order.
struct NetworkParams {
  std::array<std::uint8_t, 2> pubkey_hash_prefix;
  std::array<std::uint8_t, 2> script_hash_prefix;
  std::uint8_t wif_version;
};

/// The encoding parameters of `network`: one set for Mainnet, one for the rest.
constexpr NetworkParams network_params(Network network) {
  if (network == Network::Mainnet)
    return {{0x0B, 0xD3}, {0x0B, 0xD8}, 0x80};
  return {{0x19, 0xC4}, {0x19, 0x59}, 0xEF};
}

}  // namespace olmet

#endif  // OLMET_LIB_NETWORK_H_
