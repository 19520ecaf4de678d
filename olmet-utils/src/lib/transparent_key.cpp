#include "lib/transparent_key.h"

#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include <secp256k1.h>
#include <secp256k1_preallocated.h>

#include "base/constant_time.h"
#include "base/secure_wipe.h"
#include "lib/base58.h"
#include "report/crash_report.h"

namespace olmet {
namespace {

// SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY. Both are deprecated
// aliases of an ordinary context in current libsecp256k1, and accepted.
constexpr unsigned int context_flags = 0x301;
constexpr std::align_val_t context_alignment{16};

[[noreturn]] void on_illegal_argument(const char* text, void*) {
  report::fatal_error(std::string("[libsecp256k1] illegal argument. ") + text);
}

[[noreturn]] void on_internal_error(const char* text, void*) {
  report::fatal_error(
      std::string("[libsecp256k1] internal consistency check failed ") + text);
}

// Owns one context and the aligned memory it lives in, from creation to
// destruction, on every path.
class Secp256k1Context {
 public:
  explicit Secp256k1Context(unsigned int flags) {
    const std::size_t size = secp256k1_context_preallocated_size(flags);
    report::check_invariant(
        size > 0 && size < std::numeric_limits<std::size_t>::max() / 2,
        "libsecp256k1 asked for a context size no allocation can describe");
    memory_ = ::operator new(size, context_alignment);
    ctx_ = secp256k1_context_preallocated_create(memory_, flags);
    report::check_invariant(ctx_ != nullptr, "libsecp256k1 made no context");
    // The library's own handlers print and abort behind the crash report's
    // back; ours report through it. Set before any call that can report.
    secp256k1_context_set_illegal_callback(
        ctx_, [](const char* text, void* data) { on_illegal_argument(text, data); },
        nullptr);
    secp256k1_context_set_error_callback(
        ctx_, [](const char* text, void* data) { on_internal_error(text, data); },
        nullptr);
  }

  ~Secp256k1Context() {
    const std::size_t size = secp256k1_context_preallocated_clone_size(ctx_);
    secp256k1_context_preallocated_destroy(ctx_);
    base::secure_wipe(memory_, size);
    ::operator delete(memory_, context_alignment);
  }

  Secp256k1Context(const Secp256k1Context&) = delete;
  Secp256k1Context& operator=(const Secp256k1Context&) = delete;

  const secp256k1_context* get() const { return ctx_; }

 private:
  void* memory_ = nullptr;
  secp256k1_context* ctx_ = nullptr;
};

}  // namespace

std::string TransparentAddress::to_string() const {
  const NetworkParams params = network_params(network);
  std::array<std::uint8_t, 22> payload;
  const std::array<std::uint8_t, 2>& prefix =
      kind == AddressKind::PayToPublicKeyHash ? params.pubkey_hash_prefix
                                              : params.script_hash_prefix;
  std::memcpy(payload.data(), prefix.data(), prefix.size());
  std::memcpy(payload.data() + prefix.size(), hash.data(), hash.size());
  return encode_base58check(payload);
}

TransparentKey TransparentKey::from_secret(
    Network network, std::span<const std::uint8_t, 32> secret) {
  secp256k1_pubkey pubkey;
  std::memset(&pubkey, 0, sizeof pubkey);
  {
    const Secp256k1Context ctx(context_flags);
    // Cannot fail: every secret that reaches here passed
    // secp256k1_ec_seckey_verify. GCC ignores a (void) cast on
    // warn_unused_result, hence the named value.
    [[maybe_unused]] const int created =
        secp256k1_ec_pubkey_create(ctx.get(), &pubkey, secret.data());
  }
  // Public: the address is its hash, and libsecp256k1 serialises it with
  // branches of its own.
  base::declassify(&pubkey, sizeof pubkey);
  std::array<std::uint8_t, 33> compressed{};
  std::size_t length = compressed.size();
  // The result and length need no check: a valid public key always
  // serialises to 33 bytes in compressed form.
  [[maybe_unused]] const int serialized = secp256k1_ec_pubkey_serialize(
      secp256k1_context_static, compressed.data(), &length, &pubkey,
      SECP256K1_EC_COMPRESSED);
  const TransparentAddress address{AddressKind::PayToPublicKeyHash, network,
                                   hash160(compressed)};
  return TransparentKey(address, encode_wif(network, secret));
}

WifText encode_wif(Network network, std::span<const std::uint8_t, 32> secret) {
  std::array<std::uint8_t, 34> payload;
  payload[0] = network_params(network).wif_version;
  std::memcpy(payload.data() + 1, secret.data(), secret.size());
  // Marks that the key's public key is used in compressed form.
  payload[33] = 0x01;
  WifText text;
  const bool fits = text.set_size(encode_base58check(payload, text.room()));
  base::secure_wipe(payload.data(), payload.size());
  report::check_invariant(fits, "the WIF text outgrew its bound");
  return text;
}

bool is_valid_secret(std::span<const std::uint8_t, 32> secret) {
  return secp256k1_ec_seckey_verify(secp256k1_context_static, secret.data()) == 1;
}

}  // namespace olmet
