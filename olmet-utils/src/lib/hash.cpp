/*
 * Computes the digests with Nettle, each call on a local context, so calls share no state.
 */
#include "lib/hash.h"

#include <nettle/ripemd160.h>
#include <nettle/sha2.h>

namespace olmet {

Sha256Digest sha256(std::span<const std::uint8_t> data) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  // Nettle takes the length before the pointer.
  sha256_update(&ctx, data.size(), data.data());
  Sha256Digest digest;
  sha256_digest(&ctx, digest.size(), digest.data());
  return digest;
}

Sha256Digest double_sha256(std::span<const std::uint8_t> data) {
  const Sha256Digest once = sha256(data);
  // The second pass hashes the first digest's 32 raw bytes, not hex text.
  return sha256(once);
}

Hash160 hash160(std::span<const std::uint8_t> data) {
  const Sha256Digest inner = sha256(data);
  ripemd160_ctx ctx;
  ripemd160_init(&ctx);
  ripemd160_update(&ctx, inner.size(), inner.data());
  Hash160 hash;
  ripemd160_digest(&ctx, hash.size(), hash.data());
  return hash;
}

}  // namespace olmet
