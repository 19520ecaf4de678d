#include "bin/corvane-keygen/key_record.h"

#include "base/hex.h"
#include "lib/transparent_key.h"
#include "report/crash_report.h"

namespace olmet::keygen {

KeyRecord KeyRecord::make(Network network,
                          std::span<const std::uint8_t, 32> secret) {
  TransparentKey key = TransparentKey::from_secret(network, secret);
  SecretHex hex;
  base::encode_hex(secret, hex.room());
  report::check_invariant(hex.set_size(2 * secret.size()),
                          "the secret's hex text outgrew its bound");
  // Each text is handed on with its source wiped, so that the record holds
  // the one copy of each.
  return KeyRecord(display_name(network), key.address.to_string(),
                   std::move(key.wif), std::move(hex));
}

}  // namespace olmet::keygen
