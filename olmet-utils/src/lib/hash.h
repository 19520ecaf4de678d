#ifndef OLMET_LIB_HASH_H_
#define OLMET_LIB_HASH_H_

#include <array>
#include <cstdint>
#include <span>

namespace olmet {

using Sha256Digest = std::array<std::uint8_t, 32>;
using Hash160 = std::array<std::uint8_t, 20>;

/// SHA-256 of `data`.
Sha256Digest sha256(std::span<const std::uint8_t> data);

/// SHA-256 applied twice, as Base58Check's checksum takes it.
Sha256Digest double_sha256(std::span<const std::uint8_t> data);

/// RIPEMD-160 of the SHA-256 of `data`: the hash an address carries.
Hash160 hash160(std::span<const std::uint8_t> data);

}  // namespace olmet

#endif  // OLMET_LIB_HASH_H_
