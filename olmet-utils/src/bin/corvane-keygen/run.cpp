#include "bin/corvane-keygen/run.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include <sys/random.h>

#include "bin/corvane-keygen/json_line.h"
#include "lib/secure_wipe.h"
#include "report/error_report.h"
#include "report/output.h"

namespace olmet::keygen {
namespace {

constexpr std::string_view closing_warning =
    "Keep the private key. It is the only way to spend what is paid to the "
    "address, and nothing else in Corvane holds a copy.\n";

void fill_from_os(std::span<std::uint8_t> buffer) {
  while (!buffer.empty()) {
    const ssize_t got = getrandom(buffer.data(), buffer.size(), 0);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      char text[256];
      report::fatal_error(
          std::string("failed to draw random bytes from the operating system: ") +
          std::string(report::os_error_text(errno, text)));
    }
    buffer = buffer.subspan(static_cast<std::size_t>(got));
  }
}

// The thread's random generator: bytes straight from the operating system,
// fetched for several secrets per system call, since the call costs more than
// the copy. Each secret's bytes are wiped from the pool as they are taken.
class RandomPool {
 public:
  void take(std::span<std::uint8_t> out) {
    for (std::size_t done = 0; done < out.size();) {
      if (next_ == pool_.size()) {
        fill_from_os(pool_);
        next_ = 0;
      }
      const std::size_t n = std::min(out.size() - done, pool_.size() - next_);
      std::memcpy(out.data() + done, pool_.data() + next_, n);
      secure_wipe(pool_.data() + next_, n);
      next_ += n;
      done += n;
    }
  }

 private:
  std::array<std::uint8_t, 32 * 32> pool_{};
  std::size_t next_ = pool_.size();
};

thread_local RandomPool random_pool;

}  // namespace

std::string_view display_name(Network network) {
  switch (network) {
  case Network::Mainnet: return "Mainnet";
  case Network::Testnet: return "Testnet";
  case Network::Regtest: return "Regtest";
  }
  report::fatal_error("a network outside its enumeration");
}

Secret generate_secret() {
  Secret secret;
  // A rejection happens with probability below 2^-127; drawing afresh keeps
  // the accepted secret uniform over the valid range.
  do {
    random_pool.take(secret);
  } while (!is_valid_secret(secret));
  return secret;
}

void write_text_key(Network network, const TransparentKey& key,
                    std::span<const std::uint8_t, 32> secret, bool is_first) {
  // Every text is made before the first line goes out, so that a failed
  // allocation cannot leave half a key block behind.
  std::string address = key.address.to_string();
  std::string hex = encode_hex(secret);
  std::string line;
  line.reserve(80);
  if (!is_first)
    report::print_stdout("\n");
  // Each line is one write: a reader that stops part-way sees whole lines.
  const auto put = [&](std::string_view label, std::string_view value) {
    line.assign(label);
    line += value;
    line += '\n';
    report::print_stdout(line);
  };
  put("network:      ", display_name(network));
  put("address:      ", address);
  put("private key:  ", key.wif);
  put("secret (hex): ", hex);
  secure_wipe(hex.data(), hex.size());
  secure_wipe(line.data(), line.capacity());
}

report::Result<void> run(const Args& args) {
  if (args.count == 0)
    return report::RunError::make("--count 0 would generate nothing");
  if (args.secret && args.count != 1)
    return report::RunError::make(
        "--secret derives one key, so --count must be 1");
  bool is_first = true;
  for (std::uint64_t number = 1; number <= args.count; ++number) {
    Secret secret;
    if (args.secret) {
      report::Result<Secret> parsed = parse_secret(*args.secret);
      if (!parsed.has_value())
        return parsed.error();
      secret = parsed.value();
      secure_wipe(parsed.value().data(), parsed.value().size());
    } else {
      secret = generate_secret();
    }
    {
      const TransparentKey key = TransparentKey::from_secret(args.network, secret);
      if (args.json) {
        std::string hex = encode_hex(secret);
        write_json_line(display_name(args.network), key.address.to_string(),
                        key.wif, hex);
        secure_wipe(hex.data(), hex.size());
      } else {
        write_text_key(args.network, key, secret, is_first);
      }
    }
    secure_wipe(secret.data(), secret.size());
    // The calls above leave parts of the key in their dead stack frames.
    burn_stack();
    is_first = false;
  }
  if (!args.json) {
    report::print_stderr("\n");
    report::print_stderr(closing_warning);
  }
  return {};
}

report::Result<void> run_main(int argc, const char* const* argv) {
  if (report::Result<void> installed = report::install_error_report();
      !installed.has_value())
    return installed;
  const Args args = Args::parse(argc, argv);
  return run(args);
}

}  // namespace olmet::keygen
