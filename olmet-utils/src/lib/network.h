#ifndef OLMET_LIB_NETWORK_H_
#define OLMET_LIB_NETWORK_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace olmet {

/// The network a key is made for. Regtest shares Testnet's encodings.
enum class Network { Mainnet, Testnet, Regtest };

/// The bytes that set a network's texts apart, in payload order.
struct NetworkParams {
  std::array<std::uint8_t, 2> pubkey_hash_prefix;
  std::array<std::uint8_t, 2> script_hash_prefix;
  std::uint8_t wif_version;
};

/// Everything that is said or encoded about one network.
struct NetworkInfo {
  Network network;
  /// How the command line names it, such as "mainnet".
  std::string_view value;
  /// How a key's output names it: seven characters each.
  std::string_view display_name;
  /// What the long help says about it.
  std::string_view help;
  NetworkParams params;
};

/// Every network, in enumeration order, which is the order they are listed
/// in everywhere.
inline constexpr std::array<NetworkInfo, 3> networks = {{
    {Network::Mainnet, "mainnet", "Mainnet",
     "The production network. Addresses lead with `N1`",
     {{0x0B, 0xD3}, {0x0B, 0xD8}, 0x80}},
    {Network::Testnet, "testnet", "Testnet",
     "The public test network. Addresses lead with `nm`",
     {{0x19, 0xC4}, {0x19, 0x59}, 0xEF}},
    {Network::Regtest, "regtest", "Regtest",
     "A private network for local testing. It shares Testnet's encodings",
     {{0x19, 0xC4}, {0x19, 0x59}, 0xEF}},
}};

// Looked up by the enumeration's value: a row out of place would give one
// network's prefixes to another.
static_assert([] {
  for (std::size_t i = 0; i < networks.size(); ++i)
    if (networks[i].network != static_cast<Network>(i))
      return false;
  return true;
}());

/// The row of `network`.
constexpr const NetworkInfo& network_info(Network network) {
  return networks[static_cast<std::size_t>(network)];
}

/// The encoding parameters of `network`.
constexpr NetworkParams network_params(Network network) {
  return network_info(network).params;
}

/// "Mainnet", "Testnet" or "Regtest".
constexpr std::string_view display_name(Network network) {
  return network_info(network).display_name;
}

/// The command-line values alone, in table order: what a suggestion is
/// chosen from.
inline constexpr std::array<std::string_view, networks.size()> network_values =
    [] {
      std::array<std::string_view, networks.size()> values;
      for (std::size_t i = 0; i < networks.size(); ++i)
        values[i] = networks[i].value;
      return values;
    }();

}  // namespace olmet

#endif  // OLMET_LIB_NETWORK_H_
