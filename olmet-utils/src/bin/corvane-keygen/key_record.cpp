#include "bin/corvane-keygen/key_record.h"

#include "base/hex.h"
#include "base/secure_wipe.h"
#include "lib/transparent_key.h"

namespace olmet::keygen {

KeyRecord::~KeyRecord() {
  base::secure_wipe(wif.data(), wif.size());
  base::secure_wipe(secret_hex.data(), secret_hex.size());
}

KeyRecord KeyRecord::make(Network network,
                          std::span<const std::uint8_t, 32> secret) {
  TransparentKey key = TransparentKey::from_secret(network, secret);
  // The WIF's storage is handed on, not copied: the key is left holding an
  // empty text and the record wipes the one copy.
  return KeyRecord(display_name(network), key.address.to_string(),
                   std::move(key.wif), base::encode_hex(secret));
}

}  // namespace olmet::keygen
