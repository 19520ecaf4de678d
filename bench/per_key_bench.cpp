// The work the program does for each key, without the output, and its parts:
// the whole-program benchmark compares its rate against BM_PerKey.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "base/hex.h"
#include "base/secure_wipe.h"
#include "bin/corvane-keygen/json_line.h"
#include "bin/corvane-keygen/key_record.h"
#include "bin/corvane-keygen/run.h"
#include "lib/base58.h"
#include "lib/hash.h"
#include "lib/transparent_key.h"

namespace olmet::keygen {
namespace {

void per_key_work() {
  const Secret secret = generate_secret();
  const KeyRecord key = KeyRecord::make(Network::Mainnet, secret);
  // Nothing else reads the key. Handing its data pointers to DoNotOptimize keeps the compiler from
  // dropping the work that filled them.
  benchmark::DoNotOptimize(key.address.data());
  benchmark::DoNotOptimize(key.secret_hex.data());
}

void BM_PerKey(benchmark::State& state) {
  for (auto _ : state)
    per_key_work();
  // One item is one key, so the reported items per second are keys per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PerKey);

// What one system call costs, alone in a tight loop and between two keys as
// the program makes it (one write per line). On a host where every call
// empties the TLB the second costs more: each key then refills it.
enum class Call { getppid, write_line };

// Holds the descriptor for the sink's lifetime. Copying is deleted because the destructor closes
// it, and a copy would close the same number twice.
class NullSink {
 public:
  NullSink() : fd_(::open("/dev/null", O_WRONLY | O_CLOEXEC)) {}
  ~NullSink() { ::close(fd_); }
  NullSink(const NullSink&) = delete;
  NullSink& operator=(const NullSink&) = delete;

  void call(Call call) {
    // getppid does almost no work in the kernel, so its time is close to the bare cost of entering
    // and leaving it.
    if (call == Call::getppid)
      benchmark::DoNotOptimize(::getppid());
    else
      benchmark::DoNotOptimize(::write(fd_, line_.data(), line_.size()));
  }

 private:
  int fd_;
  // 201 bytes with the newline. /dev/null discards them, so no disk or terminal speed enters the
  // figure.
  std::string line_ = std::string(200, 'x') + '\n';
};

void BM_SystemCall(benchmark::State& state, Call call) {
  // Built before the loop, so that open and close stay out of the timing.
  NullSink sink;
  for (auto _ : state)
    sink.call(call);
}
BENCHMARK_CAPTURE(BM_SystemCall, getppid, Call::getppid);
BENCHMARK_CAPTURE(BM_SystemCall, write_line, Call::write_line);

// Read against BM_PerKey plus BM_SystemCall for the same call: if those took 50 and 1 and this
// took 55, the other 4 would be what the call costs the next key.
void BM_PerKeyThenSystemCall(benchmark::State& state, Call call) {
  NullSink sink;
  for (auto _ : state) {
    per_key_work();
    sink.call(call);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_PerKeyThenSystemCall, getppid, Call::getppid);
BENCHMARK_CAPTURE(BM_PerKeyThenSystemCall, write_line, Call::write_line);

void BM_GenerateSecret(benchmark::State& state) {
  for (auto _ : state) {
    Secret secret = generate_secret();
    benchmark::DoNotOptimize(secret.data());
  }
}
BENCHMARK(BM_GenerateSecret);

void BM_FromSecret(benchmark::State& state) {
  // Made once outside the loop, unlike in BM_GenerateSecret, so only the derivation is timed.
  const Secret secret = generate_secret();
  for (auto _ : state) {
    TransparentKey key = TransparentKey::from_secret(Network::Mainnet, secret);
    benchmark::DoNotOptimize(key.wif.data());
  }
}
BENCHMARK(BM_FromSecret);

void BM_Hash160(benchmark::State& state) {
  // The length and first byte of a compressed public key; the other 32 bytes stay zero.
  std::array<std::uint8_t, 33> public_key{};
  public_key[0] = 0x02;
  for (auto _ : state) {
    Hash160 hash = hash160(public_key);
    benchmark::DoNotOptimize(hash.data());
  }
}
BENCHMARK(BM_Hash160);

void BM_EncodeAddress(benchmark::State& state) {
  const TransparentAddress address{AddressKind::PayToPublicKeyHash,
                                   Network::Mainnet, Hash160{{1, 2, 3}}};
  for (auto _ : state) {
    std::string text = address.to_string();
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_EncodeAddress);

void BM_EncodeWif(benchmark::State& state) {
  const Secret secret = generate_secret();
  for (auto _ : state) {
    WifText text = encode_wif(Network::Mainnet, secret);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_EncodeWif);

void BM_RenderJsonKey(benchmark::State& state) {
  // Fixed texts, so no key is derived here; 64 hex digits stand for a 32-byte secret.
  const std::string address = "N1Bm72r9hZ9WvgLEDJiM3gPKNH4Ku4n3BGR";
  const std::string wif = "KwDiBf89QgGbjEhKnhXJuH7LrciVrZi3qYjgd9M7rFU73sVHnoWn";
  const std::string hex(64, 'a');
  for (auto _ : state) {
    std::string line = render_json_key("Mainnet", address, wif, hex);
    benchmark::DoNotOptimize(line.data());
  }
}
BENCHMARK(BM_RenderJsonKey);

void BM_BurnStack(benchmark::State& state) {
  for (auto _ : state)
    base::burn_stack();
}
BENCHMARK(BM_BurnStack);

}  // namespace
}  // namespace olmet::keygen

// Defines main, so it must stay outside the namespaces. --benchmark_filter picks among the
// benchmarks registered above.
BENCHMARK_MAIN();
